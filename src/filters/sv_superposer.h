// The overlay filter every live picture passes through: it flips, deinterlaces and
// mirrors 24-bit RGB frames, draws two outlined text lines (the computer's clock, the
// DV recording date or the DV time code), and takes the still-image snapshots into a
// ring of bitmaps that the main window empties.
//
// Threads: the setters run on the user-interface thread at any time and take effect from
// the next frame (scalars are atomic; strings and font are swapped whole under a lock the
// streaming thread only tries); StartStreaming, Receive and Transform run on the streaming side
// and never wait for the user-interface thread; the settings "Activer Superposition",
// "Deinterlacer On", "Border Size" and "No Datecode" are read at each frame. A snapshot
// slot belongs to the filter while its full flag is false, to the main window after.
#pragma once

#include "filters/deinter.h"
#include "filters/sv_scenedetect.h"
#include "platform/ds/core/ds.h"
#include "platform/rtl/DateTime.h"
#include "platform/win/Messages.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// A snapshot slot is ready: wParam 0, lParam the slot index (0..19).
constexpr win::UINT WM_IMAGEPRETE = win::WM_USER + 1;
// Countdown before the next interval snapshot: wParam the whole seconds left.
constexpr win::UINT WM_DECOMPTE = win::WM_USER + 2;

class Tsv_Superposer : public ds::TBCTransformFilter {
public:
    static constexpr ds::CLSID CLSID_Superposer{
        0xE97F14A9, 0x9EB5, 0x486F, {0x82, 0x35, 0xB2, 0x9F, 0x93, 0x98, 0x34, 0x33}};
    static constexpr int SnapshotSlots = 20;
    static constexpr int MaxBorderSize = 4;

    explicit Tsv_Superposer(Tsv_SceneDetect* sceneDetect = nullptr);
    ~Tsv_Superposer() override;

    // --- setters (user-interface thread, any time)
    void SetTextEnabled(bool v) { TextEnabled = v; }
    void SetTextMode(uint8_t v) { TextMode = v; }
    void SetTrigger(uint8_t v) { Trigger = v; }
    void SetTimedDisplay(bool v) { TimedDisplay = v; }
    // DisplayFrames := seconds times the connected video's frame rate, rounded half to
    // even; the text then shows from the next frame.
    void SetDisplaySeconds(int32_t seconds);
    // The connected video's frame rate, taken from the input connection and settable
    // by whoever knows it better (25 until either happens).
    void SetFrameRate(double fps);
    void SetDateOffset(rtl::TDateTime span) { DateOffset = span; }
    void SetFormats(const std::string& dateFormat, const std::string& timeFormat);
    void SetPosition(int32_t x, int32_t y, uint8_t anchor);
    void SetAnchor(uint8_t v) { Anchor = v; }
    void SetFlipVertical(bool v) { FlipVertical = v; }
    void SetMirror(bool v) { Mirror = v; }
    void SetAutoFontSize(bool v) { AutoFontSize = v; }
    void SetFontSize(int32_t n) { FontSize = -n; }
    void SetFontName(const std::string& face);
    void SetTextColor(uint32_t bgr) { TextColor = bgr; }
    void SetBold(bool v);
    void SetItalic(bool v);
    void SetUnderline(bool v);
    void SetStrikeOut(bool v);
    // --- snapshots
    void RequestGrab() { GrabRequested = true; }
    // Interval in 100 µs units (10000 a second); the next frame takes a snapshot.
    void SetGrabInterval(uint32_t interval);

    // --- base-class overrides
    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mtIn) override;
    ds::HRESULT CheckTransform(const ds::AM_MEDIA_TYPE* mtIn,
                               const ds::AM_MEDIA_TYPE* mtOut) override;
    ds::HRESULT GetMediaType(int position, ds::AM_MEDIA_TYPE* pmt) override;
    ds::HRESULT DecideBufferSize(ds::IMemAllocator* pAllocator,
                                 ds::ALLOCATOR_PROPERTIES* pProps) override;
    ds::HRESULT SetMediaType(ds::PIN_DIRECTION direction, const ds::AM_MEDIA_TYPE* pmt) override;
    ds::HRESULT StartStreaming() override;
    // A frame whose picture the settings leave as it is (no flip, deinterlacing, mirror
    // or text) goes on downstream in its own sample, uncopied; the others are written
    // into a new sample by Transform, which reads the settings again.
    ds::HRESULT Receive(ds::IMediaSample* pIn) override;
    ds::HRESULT Transform(ds::IMediaSample* pIn, ds::IMediaSample* pOut) override;

    // The work of StartStreaming and Transform on a format and plain buffers (the
    // benchmarks drive the filter this way). hasStart false: a frame without times.
    ds::HRESULT PrepareStreaming(const ds::AM_MEDIA_TYPE& input);
    ds::HRESULT ProcessFrame(const uint8_t* in, int32_t inLength, uint8_t* out, int32_t outSize,
                             bool hasStart, int64_t start);

    // Where the last frame's lines were placed (for the tests of the layout).
    struct TLineBox {
        int Left = 0, Top = 0, Width = 0, Height = 0;
        bool Drawn = false;
    };
    TLineBox LastDateBox() const { return m_dateBox; }
    TLineBox LastTimeBox() const { return m_timeBox; }

    // --- state (public: the source layer, the plug-in host and the main window use
    // some of these directly)
    std::atomic<bool> TextEnabled{true};
    std::atomic<Tsv_SceneDetect*> SceneDetect{nullptr};
    // The frame being worked on: a view over the output sample's buffer, during a frame only.
    deinter::TBitmap WorkBitmap;
    std::atomic<bool> SourceFlipped{false};
    std::atomic<rtl::TDateTime> DateOffset{0};
    std::atomic<bool> AutoFontSize{true};
    std::atomic<uint32_t> TextColor{0};
    std::atomic<bool> FlipVertical{false};
    std::atomic<bool> Mirror{false};
    std::atomic<int32_t> FontSize{-21};
    std::atomic<int32_t> PosX{900};
    std::atomic<int32_t> PosY{900};
    std::atomic<uint8_t> Anchor{2};
    std::string DateLine, TimeLine; // streaming thread only
    std::atomic<uint8_t> Trigger{2};
    std::atomic<uint8_t> TextMode{0};
    std::atomic<bool> TimedDisplay{false};
    ds::BITMAPINFOHEADER FrameHeader{};
    ds::VIDEOINFOHEADER InputFormat{};
    int32_t FrameWidth = 0, FrameHeight = 0;
    std::atomic<int32_t> DisplayFrames{125};
    std::atomic<int32_t> DisplayCountdown{0};
    rtl::TDateTime PrevRingDate = 0, RingDate = 0;
    rtl::TDateTime LastDisplayDate = 0, DisplayDate = 0;

    // Snapshot ring: the filter fills a slot only while its full flag is false and sets
    // the flag before posting WM_IMAGEPRETE; the main window reads the bitmap after the
    // message and then clears the flag. Slot 20 is never used.
    std::atomic<bool> GrabRequested{false};
    std::array<deinter::TBitmap, SnapshotSlots + 1> SnapshotBitmaps;
    std::array<std::atomic<bool>, SnapshotSlots + 1> SnapshotFull{};
    std::atomic<int32_t> SnapshotSlot{0};
    std::atomic<int64_t> NextSnapshotTime{0};
    std::atomic<int64_t> SnapshotInterval{0};
    int32_t LastCountdown = 0;
    std::atomic<bool> IntervalTimerOn{false};

private:
    class TextPainter;
    struct Shared; // strings and font, swapped whole under m_sharedLock

    template <class F>
    void UpdateShared(bool font, F change);
    void PickUpShared();
    // The settings one frame is processed with, read once at its start.
    struct FrameSettings {
        bool Overlaid = true;
        bool Flipped = false;
        bool Deinterlace = false;
        bool Mirror = false;
        bool Text = false;
        bool ChangesPicture() const { return Flipped || Deinterlace || Mirror || Text; }
    };
    FrameSettings ReadFrameSettings() const;
    // ProcessFrame's work with the settings given; out null: the picture passes on as
    // it came, only the frame's bookkeeping and snapshots are done.
    ds::HRESULT DoFrame(const FrameSettings& f, const uint8_t* in, int32_t inLength, uint8_t* out,
                        int32_t outSize, bool hasStart, int64_t start);
    using CopyBytes = void (*)(void* dst, const void* src, size_t n);
    void ReadInto(const uint8_t* in, bool flipped, deinter::TBitmap& bitmap, CopyBytes copy);
    int32_t LookupRing(Tsv_SceneDetect* sd, bool hasStart, int64_t start);
    bool TimedDisplayAllows();
    int CellHeight() const;
    void ComposeLines(Tsv_SceneDetect* sd, int32_t ringIndex);
    // worked: the picture as the frame step left it, null when it passed on as it came.
    void SnapshotStep(const uint8_t* in, bool hasStart, int64_t start,
                      const deinter::TBitmap* worked);
    void TakeSnapshot(const uint8_t* in, int slot, const deinter::TBitmap* worked);
    int32_t AdvanceSlot();

    int32_t m_stride = 0;
    int32_t m_imageSize = 0;
    bool m_prepared = false;
    std::atomic<double> m_frameRate{25.0};

    std::mutex m_sharedLock;
    std::unique_ptr<Shared> m_shared; // written by the setters
    std::atomic<uint32_t> m_sharedVersion{1};
    uint32_t m_seenVersion = 0;
    std::unique_ptr<Shared> m_streaming; // the streaming thread's copy
    std::unique_ptr<TextPainter> m_painter;
    int64_t m_formattedKey = INT64_MIN;
    std::shared_ptr<const std::string> m_noDatecode; // the text the time line holds
    uint8_t m_formattedMode = 255;
    TLineBox m_dateBox, m_timeBox;
};
