// The DV scene detector: an in-place filter on a camcorder's interleaved DV stream that
// reads each frame's metadata into a ring of per-frame records, keeps the frame's header,
// subcode and VAUX blocks in a second ring for the overlay and the DV header restorer,
// tells the main window when the picture switches between 4:3 and 16:9, and cuts the
// stream into scenes from the recording date the camcorder wrote on tape.
//
// Threads: Transform runs on the streaming thread and is the rings' only writer; the
// overlay and the DV header restorer read them on the same stream; the scene procedure
// is set from the user-interface thread at any time; the main window reads the published
// copy of the current frame from its own thread.
#pragma once

#include "filters/dvcodes.h"
#include "platform/ds/core/ds.h"
#include "platform/rtl/DateTime.h"
#include "platform/win/Messages.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The DV picture switched between 4:3 and 16:9: wParam 1, lParam 1 for 16:9, 0 for 4:3.
constexpr win::UINT WM_RATIO169 = win::WM_USER + 3;

struct TDVFrameInfo {
    uint32_t FrameNumber = 0;
    bool HasRecDate = false;
    bool HasTimecode = false;
    // Time code, video source control pack and audio source pack all present.
    bool Complete = false;
    rtl::TDateTime RecDateTime = 0;
    // Without a time code on this frame: the last frame's that had one.
    dvcodes::TDVTimecode Timecode{0, 0, 0, 0};
    bool Is16x9 = false;
    uint8_t DVSystem = 0;
    int32_t AudioRate = 0;
    int32_t AudioBits = 0;
    // The frame's own number (FrameNumber of a ring entry is already advanced).
    int64_t FrameNumber64 = 0;
    bool Filled = false;
};

// The first 480 bytes (header, two subcode and three VAUX blocks) of DIF sequences 0 to 9
// of one frame, and the start time of the sample that carried it.
struct TDVFrameHeaders {
    static constexpr size_t BlockBytes = 480;
    std::array<std::array<uint8_t, BlockBytes>, 10> Sequences{};
    int64_t SampleStart = 0;
};

// Called with the first frame of a scene and the frame that ends it (at a break, the
// first frame of the next scene; at the stop, the last frame processed). It must not
// keep the references. Runs on the streaming thread, and on the stopping thread for the
// last scene.
using TSceneProc = void (*)(const TDVFrameInfo& SceneStart, const TDVFrameInfo& SceneEnd);

// What the filters on a camcorder's raw DV stream (this detector, the DV header
// restorer) accept: the interleaved stream, or DV video.
ds::HRESULT CheckDVStreamType(const ds::AM_MEDIA_TYPE* mtIn);

class Tsv_SceneDetect : public ds::TBCTransInPlaceFilter {
public:
    static constexpr int RingSize = 100;
    static constexpr ds::CLSID CLSID_SceneDetect{
        0xE87CC8D6, 0x571D, 0x4927, {0xAC, 0x63, 0xAE, 0xE0, 0x89, 0xDF, 0x6B, 0x39}};

    Tsv_SceneDetect();

    // User-interface thread, at any time; nullptr removes the procedure.
    void SetSceneProc(TSceneProc proc) { SceneProc.store(proc, std::memory_order_release); }

    // A consistent copy of CurrentFrame for readers on other threads (the main window's
    // timer display): the streaming thread publishes one after each frame.
    TDVFrameInfo LastFrameInfo() const;

    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override;
    ds::HRESULT Transform(ds::IMediaSample* pSample) override;
    ds::HRESULT Stop() override;

    // The rings and indexes are read directly by the overlay filter and the DV header
    // restorer, which run on the same streaming thread as this filter.
    std::array<TDVFrameInfo, RingSize> FrameInfoRing{};
    std::atomic<int32_t> RingWriteIndex{0};
    std::atomic<int32_t> RingReadIndex{0};
    std::array<TDVFrameHeaders, RingSize> FrameHeadersRing{};
    TDVFrameInfo SceneStart;
    rtl::TDateTime DateJumpLimit = 2.0 / 86400;
    int32_t UndatedFramesLimit = 12;
    rtl::TDateTime LastRecDate = 0;
    std::atomic<bool> StampMediaTimes{false};
    bool FirstFrame = true;
    TDVFrameInfo CurrentFrame;
    TDVFrameInfo PreviousFrame;
    std::atomic<TSceneProc> SceneProc{nullptr};
    bool DateSeen = false;

private:
    void ProcessFrame(const uint8_t* frame, int64_t sampleStart);
    void SceneBreak();
    void ResetState();
    void Publish();

    int64_t m_lastStart = 0;
    mutable std::mutex m_publishLock;
    TDVFrameInfo m_published;
};
