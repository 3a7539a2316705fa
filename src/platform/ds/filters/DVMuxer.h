// The DV Muxer: 'dvsd' video and 16-bit stereo PCM in, interleaved DV out. Each frame
// leaves with the sound shuffled into its audio blocks with their AAUX packs; the header,
// subcode and VAUX blocks go out exactly as they came. Pins: 0 the video input; then the
// audio input once the video is connected; the output last.
//
// Threads: pins and connections on the user-interface thread; OnPaused on the state
// thread; ReceiveVideo on the video input's streaming thread, ReceiveAudio on the audio
// input's, which may be another one: the sound waiting between them is under m_ringLock.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/DVAudio.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ds {

class TDVMuxer : public TBCBaseFilter {
public:
    TDVMuxer();
    ~TDVMuxer() override;

    int GetPinCount() override;
    TBCBasePin* GetPin(int n) override;

    class VideoPin;
    class AudioPin;
    class OutputPin;

    // --- for the pins
    HRESULT CheckVideo(const AM_MEDIA_TYPE* pmt);
    HRESULT CheckAudio(const AM_MEDIA_TYPE* pmt);
    void VideoConnected();
    HRESULT ReceiveVideo(IMediaSample* sample);
    HRESULT ReceiveAudio(IMediaSample* sample);
    AM_MEDIA_TYPE OutputType() const;

protected:
    HRESULT OnPaused(bool fromStopped) override;

private:
    bool pal() const;
    int audioRate() const;

    std::unique_ptr<VideoPin> m_video;
    std::unique_ptr<AudioPin> m_audioPin;
    std::unique_ptr<OutputPin> m_output;

    // Sound waiting for its frame: a ring of interleaved stereo samples, filled by the
    // audio thread and drained by the video thread.
    std::mutex m_ringLock;
    std::vector<int16_t> m_ring;
    size_t m_ringRead = 0, m_ringCount = 0; // in stereo samples
    std::vector<int16_t> m_frameAudio;
    dv::AudioEncoder m_encoder;
    int64_t m_frameIndex = 0;
};

void RegisterDVMuxer();

} // namespace ds
