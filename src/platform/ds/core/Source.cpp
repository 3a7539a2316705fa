// The source base: one streaming thread per output pin, pushing while the filter runs.
#include "platform/ds/core/Source.h"

namespace ds {

TBCSourceStream::TBCSourceStream(const std::string& objectName, TBCSource* filter,
                                 const std::string& name)
    : TBCBaseOutputPin(objectName, filter, name) {}

TBCSourceStream::~TBCSourceStream() {
    m_stop = true;
    NotifyStateChange();
    if (m_thread.joinable())
        m_thread.join();
}

HRESULT TBCSourceStream::Active() {
    if (!IsConnected())
        return S_OK;
    const HRESULT hr = TBCBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    m_stop = false;
    m_thread = std::thread([this] { ThreadProc(); });
    return S_OK;
}

HRESULT TBCSourceStream::Inactive() {
    {
        std::lock_guard lock(m_waitMutex);
        m_stop = true;
    }
    OnStopRequested();
    m_wake.notify_all();
    TBCBaseOutputPin::Inactive(); // wakes a GetDeliveryBuffer that waits for a free sample
    if (m_thread.joinable())
        m_thread.join();
    return S_OK;
}

bool TBCSourceStream::SleepUnlessStopped(std::chrono::microseconds time) {
    std::unique_lock lock(m_waitMutex);
    return !m_wake.wait_for(lock, time, [this] { return StopRequested(); });
}

void TBCSourceStream::NotifyStateChange() {
    { std::lock_guard lock(m_waitMutex); }
    m_wake.notify_all();
}

void TBCSourceStream::ThreadProc() {
    OnThreadCreate();
    bool playing = false;
    bool pushing = true;
    while (!StopRequested()) {
        if (!pushing || m_filter->State() != State_Running) {
            playing = false;
            std::unique_lock lock(m_waitMutex);
            m_wake.wait(lock, [&] {
                return StopRequested() || (pushing && m_filter->State() == State_Running);
            });
            continue;
        }
        if (!playing) {
            playing = true;
            OnThreadStartPlay();
        }
        ComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            if (StopRequested())
                break;
            // Disconnected meanwhile (no target, or the pool decommitted with it) is the
            // user's doing; anything else is a failure that ends the stream.
            if (hr != VFW_E_NOT_CONNECTED && hr != VFW_E_NOT_COMMITTED)
                m_filter->NotifyEvent(EC_ERRORABORT, hr, 0);
            pushing = false;
            continue;
        }
        try {
            hr = FillBuffer(sample);
        } catch (...) {
            hr = E_UNEXPECTED; // a driver's exception ends its stream, not the program
        }
        if (StopRequested())
            break;
        if (hr == S_OK) {
            hr = Deliver(sample);
            sample = nullptr;
            // A stopped or missing downstream filter drops the sample; another refusal
            // ends the pushing until the filter is stopped and run again.
            if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_CONNECTED) {
                if (!StopRequested())
                    m_filter->NotifyEvent(EC_ERRORABORT, hr, 0);
                pushing = false;
            }
        } else if (hr == S_FALSE) {
            sample = nullptr;
            DeliverEndOfStream();
            pushing = false;
        } else {
            sample = nullptr;
            m_filter->NotifyEvent(EC_ERRORABORT, hr, 0);
            pushing = false;
        }
    }
    OnThreadDestroy();
}

TBCSource::TBCSource(const std::string& objectName, const CLSID& clsid)
    : TBCBaseFilter(objectName, clsid) {}

TBCSource::~TBCSource() = default;

int TBCSource::GetPinCount() {
    return int(m_streams.size());
}

TBCBasePin* TBCSource::GetPin(int n) {
    return n >= 0 && n < int(m_streams.size()) ? m_streams[size_t(n)].get() : nullptr;
}

TBCSourceStream* TBCSource::AddStream(std::unique_ptr<TBCSourceStream> stream) {
    m_streams.push_back(std::move(stream));
    return m_streams.back().get();
}

HRESULT TBCSource::Run(REFERENCE_TIME tStart) {
    const HRESULT hr = TBCBaseFilter::Run(tStart);
    for (auto& s : m_streams)
        s->NotifyStateChange();
    return hr;
}

HRESULT TBCSource::Pause() {
    const HRESULT hr = TBCBaseFilter::Pause();
    for (auto& s : m_streams)
        s->NotifyStateChange();
    return hr;
}

void TBCSource::OnStopRequested() {
    for (auto& s : m_streams)
        s->NotifyStateChange();
}

} // namespace ds
