// The Windows Media writer: the filter SetOutputFileName adds for the ASF subtype. Pin 0
// takes the sound, pin 1 the picture; a profile sets what the file holds, and the file
// sink interface names the file of the next run.
//
// Threads: ConfigureFilterUsingProfile, GetCurrentProfile, SetFileName, GetCurFile and
// Settings on the user-interface thread (profile, settings and name under m_configLock);
// OnPaused and OnStopped on the state thread; ReceiveSample on the audio and the video
// inputs' streaming threads, which may write at once (TAsfFile keeps its muxer for one);
// the frame counts on any thread.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/AsfFile.h"
#include "platform/ds/filters/AsfProfile.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ds {

class IConfigAsfWriter : public virtual IUnknown {
public:
    // Sets the streams of the file. Allowed while the pins are connected: the
    // connections of streams the profile keeps stay, a pin whose stream it drops is
    // disconnected. VFW_E_NOT_STOPPED while the filter runs, NS_E_INVALID_PROFILE for
    // a profile without a usable stream.
    virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) = 0;
    // S_OK and the profile last configured, or S_FALSE and nullptr while the writer
    // keeps the streams it was made with.
    virtual HRESULT GetCurrentProfile(ComPtr<IWMProfile>& profile) = 0;
};

class TAsfWriter final : public TBCBaseFilter, public IConfigAsfWriter, public IFileSinkFilter {
public:
    TAsfWriter();
    ~TAsfWriter() override;

    int GetPinCount() override { return 2; }
    TBCBasePin* GetPin(int n) override;

    HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override;
    HRESULT GetCurrentProfile(ComPtr<IWMProfile>& profile) override;

    HRESULT SetFileName(const std::string& fileName, const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetCurFile(std::string* fileName, AM_MEDIA_TYPE* pmt) override;

    // The streams the next file gets (tests and the capture statistics).
    TAsfSettings Settings();
    // What the writer made of the last run: pictures and sample frames written.
    int64_t VideoFramesWritten() const { return m_videoFrames.load(); }
    int64_t AudioFramesWritten() const { return m_audioFrames.load(); }

    // --- for the pins
    bool HasStream(bool video);
    HRESULT ReceiveSample(bool video, IMediaSample* sample);

protected:
    HRESULT OnPaused(bool fromStopped) override;
    void OnStopped() override;

private:
    class TInputPin;
    // Raises EC_ERRORABORT once per run.
    void Fail(HRESULT hr);
    // What a failed write of the file says: a full disk, another write fault, or E_FAIL
    // when the encoders or the muxer failed without a write.
    HRESULT FileError() const;

    std::unique_ptr<TInputPin> m_audio;
    std::unique_ptr<TInputPin> m_video;
    std::mutex m_configLock; // profile, settings and file name against the pins' checks
    ComPtr<IWMProfile> m_profile;
    TAsfSettings m_settings;
    std::string m_fileName;
    TAsfFile m_file;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int64_t> m_videoFrames{0};
    std::atomic<int64_t> m_audioFrames{0};
    REFERENCE_TIME m_frameDuration = 400000;
    REFERENCE_TIME m_nextVideoTime = 0; // for pictures that come without a time
    int m_stride = 0;
    int m_height = 0;
    int m_blockAlign = 4;
};

// Registers the writer for SetOutputFileName with MEDIASUBTYPE_Asf, and as a filter.
void RegisterAsfWriter();

} // namespace ds
