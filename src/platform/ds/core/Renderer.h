// Base for renderers: one input pin; each sample is shown when the reference clock
// reaches its start time (at once when it carries none, when it is late, or when
// the filter has no clock). End of stream sends EC_COMPLETE. A DoRenderSample that
// fails (or throws) sends EC_ERRORABORT with its HRESULT, once per run, and its error
// goes back upstream.
//
// Overrides:
//   CheckMediaType    required [user interface]
//   DoRenderSample    required [streaming]
//   SetMediaType      optional [user interface]
//   OnStartStreaming, OnStopStreaming   optional, with the input connected [state thread]
//   ScheduleSamples   optional: false renders each sample as it arrives (a renderer
//                     that paces itself, such as a sound output)
#pragma once

#include "platform/ds/core/BaseClasses.h"

#include <memory>

namespace ds {

class TBCBaseRenderer;

class TBCRendererInputPin : public TBCBaseInputPin {
public:
    TBCRendererInputPin(TBCBaseRenderer* renderer, const std::string& name = "In");

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;

private:
    TBCBaseRenderer* m_renderer;
};

class TBCBaseRenderer : public TBCBaseFilter {
public:
    TBCBaseRenderer(const std::string& objectName, const CLSID& clsid);
    ~TBCBaseRenderer() override;

    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override;

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* pSample) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt) { return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    virtual bool ScheduleSamples() { return true; }

    HRESULT Receive(IMediaSample* pSample);
    HRESULT EndOfStream();
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT Pause() override;

    TBCRendererInputPin* Input();
    // Sends EC_ERRORABORT once per run, unless the filter is stopping (streaming).
    void AbortStream(HRESULT hr);

protected:
    HRESULT OnPaused(bool fromStopped) override;
    void OnStopRequested() override;
    void OnStopped() override;
    // Waits until the stream time reaches t, the filter stops, or (when paused) it
    // runs. False when it stopped meanwhile.
    bool WaitForRenderTime(IMediaSample* pSample);

    std::unique_ptr<TBCRendererInputPin> m_pInput;
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_completeSent = false;
    bool m_streaming = false;
    std::atomic<bool> m_aborted{false};
};

} // namespace ds
