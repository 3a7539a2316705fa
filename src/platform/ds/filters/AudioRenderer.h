// Sound renderer: plays PCM on ALSA's "default" device, or, when no sound device
// opens, consumes it at the pace of the system clock. Offers a reference clock that
// runs whether or not a stream plays, and volume through IBasicAudio.
//
// Threads: connections on the user-interface thread; OnStartStreaming and
// OnStopStreaming on the state thread; DoRenderSample on the input's streaming thread;
// the clock (GetTime) and the volume and balance on any thread; SetNullOutput while
// stopped.
#pragma once

#include "platform/ds/core/ds.h"

#include <atomic>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace ds {

class TAudioRenderer : public TBCBaseRenderer, public IReferenceClock, public IBasicAudio {
public:
    TAudioRenderer();
    ~TAudioRenderer() override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT DoRenderSample(IMediaSample* pSample) override;
    HRESULT OnStartStreaming() override;
    HRESULT OnStopStreaming() override;
    bool ScheduleSamples() override { return false; } // paced by the output itself

    // The system's monotonic time: the clock runs with or without a stream.
    HRESULT GetTime(REFERENCE_TIME* pTime) override;

    // -10000 (silence) to 0 (full), hundredths of a decibel: gain = 10^(volume/2000).
    HRESULT put_Volume(int32_t volume) override;
    HRESULT get_Volume(int32_t* pVolume) override;
    HRESULT put_Balance(int32_t balance) override;
    HRESULT get_Balance(int32_t* pBalance) override;

    // True while the stream goes to the null output (no sound device).
    bool UsingNullOutput() const { return m_pcm == nullptr; }
    // Forces the null output (tests, or a program run without sound).
    void SetNullOutput(bool forced) { m_forceNull = forced; }

private:
    HRESULT PlayAlsa(const uint8_t* data, int32_t bytes);
    bool WaitUntil(REFERENCE_TIME due);

    snd_pcm_t* m_pcm = nullptr;
    bool m_forceNull = false;
    WAVEFORMATEX m_wfx;
    std::vector<uint8_t> m_scratch;
    std::atomic<int32_t> m_volume{0};
    std::atomic<int32_t> m_balance{0};
    REFERENCE_TIME m_nullStart = 0;
    int64_t m_nullFrames = 0;
};

} // namespace ds
