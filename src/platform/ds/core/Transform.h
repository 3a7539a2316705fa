// Bases for filters with one input and one output: TBCTransformFilter writes each
// input sample into a new output sample, TBCTransInPlaceFilter works on the sample
// itself and passes it on. Pins: 0 the input, 1 the output.
//
// Overrides (thread in brackets; "state thread" is the one that calls Stop/Pause/Run):
//   CheckInputType      required                        [user interface]
//   CheckTransform      required for TBCTransformFilter  [user interface]
//   GetMediaType        required for TBCTransformFilter: the output type at a position
//                       the base has checked (0 ≤ position < GetMediaTypeCount(), input
//                       connected, pmt set)  [user interface]
//   GetMediaTypeCount   optional; 1 by default  [user interface]
//   DecideBufferSize    required for TBCTransformFilter  [user interface]
//   SetMediaType, CheckConnect, BreakConnect, CompleteConnect   optional [user interface]
//   StartStreaming      optional, from stopped to paused with the input connected [state thread]
//   StopStreaming       optional, once no streaming thread is inside [state thread]
//   Transform           required                        [streaming]
//   Receive             optional; the base gets an output sample, copies the sample
//                       properties, calls Transform and delivers. A filter whose output
//                       would equal a sample may hand that sample on with
//                       DeliverUnchanged instead [streaming]
//   EndOfStream, BeginFlush, EndFlush, NewSegment   optional, passed on [streaming]
//   Stop, Pause         optional; call the base's [state thread]
// A Transform that returns S_FALSE drops the sample and Receive still returns S_OK. An
// error ends the stream: EC_ERRORABORT is sent once per run and the error returned.
#pragma once

#include "platform/ds/core/BaseClasses.h"

#include <memory>

namespace ds {

class TBCTransformFilter;

class TBCTransformInputPin : public TBCBaseInputPin {
public:
    TBCTransformInputPin(const std::string& objectName, TBCTransformFilter* filter,
                         const std::string& name = "XForm In");

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

protected:
    TBCTransformFilter* m_transform;
};

class TBCTransformOutputPin : public TBCBaseOutputPin {
public:
    TBCTransformOutputPin(const std::string& objectName, TBCTransformFilter* filter,
                          const std::string& name = "XForm Out");

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;

protected:
    TBCTransformFilter* m_transform;
};

class TBCTransformFilter : public TBCBaseFilter {
public:
    TBCTransformFilter(const std::string& objectName, const CLSID& clsid);
    ~TBCTransformFilter() override;

    int GetPinCount() override { return 2; }
    TBCBasePin* GetPin(int n) override;

    // --- overrides (see the table at the top of this file)
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* mtIn) = 0;
    virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) = 0;
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) = 0;
    virtual int GetMediaTypeCount() { return 1; }
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* pmt) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pPin) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION direction) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) { return S_OK; }
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) { return E_UNEXPECTED; }
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate);

    HRESULT Stop() override;
    HRESULT Pause() override;

    TBCTransformInputPin* Input();
    TBCTransformOutputPin* Output();
    // Sends EC_ERRORABORT once per run, unless the filter is stopping (streaming).
    void AbortStream(HRESULT hr);

protected:
    // A filter with its own pin classes installs them from its constructor; the
    // default pins are made on first use otherwise.
    void SetPins(std::unique_ptr<TBCTransformInputPin> input,
                 std::unique_ptr<TBCTransformOutputPin> output);
    // Output sample for pIn with its times, media times and flags copied (streaming).
    HRESULT InitializeOutputSample(IMediaSample* pIn, ComPtr<IMediaSample>& out);
    // Passes the input sample on as it came (its buffer, times and flags; read-only
    // stays read-only), as Receive's result (streaming).
    HRESULT DeliverUnchanged(IMediaSample* pSample);
    HRESULT OnPaused(bool fromStopped) override;
    void OnStopped() override;

    std::unique_ptr<TBCTransformInputPin> m_pInput;
    std::unique_ptr<TBCTransformOutputPin> m_pOutput;
    bool m_streaming = false;
    std::atomic<bool> m_aborted{false};
};

// Input pin of the in-place filter: while the output is connected, a new input type
// is accepted when the downstream pin takes it too, and the output then reconnects
// in it (so a format fixed upstream travels through the filter).
class TBCTransInPlaceInputPin : public TBCTransformInputPin {
public:
    TBCTransInPlaceInputPin(const std::string& objectName, TBCTransformFilter* filter,
                            const std::string& name = "Input");
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
};

// In-place: the sample is passed on as it came. A filter made with modifiesData that
// receives a read-only sample (shared with another branch) works on a copy taken
// from its output pool. The output connects in the input's type only.
//   Transform(IMediaSample*)  required [streaming]
//   CheckInputType            required [user interface]
//   CheckTransform, GetMediaType, DecideBufferSize: provided.
class TBCTransInPlaceFilter : public TBCTransformFilter {
public:
    TBCTransInPlaceFilter(const std::string& objectName, const CLSID& clsid,
                          bool modifiesData = true);

    virtual HRESULT Transform(IMediaSample* pSample) = 0;

    HRESULT CheckTransform(const AM_MEDIA_TYPE* mtIn, const AM_MEDIA_TYPE* mtOut) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Receive(IMediaSample* pSample) override;

    bool ModifiesData() const { return m_modifiesData; }

private:
    using TBCTransformFilter::Transform;
    bool m_modifiesData;
};

} // namespace ds
