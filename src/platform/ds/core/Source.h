// Base for source filters: each output pin (TBCSourceStream) runs its own streaming
// thread, started when the filter pauses and joined when it stops. The thread fills
// pool samples and pushes them downstream while the filter runs.
//
// Overrides of TBCSourceStream:
//   FillBuffer        required [streaming]: S_OK delivers the sample, S_FALSE ends the
//                     stream (end of stream sent downstream), an error (or an exception)
//                     sends EC_ERRORABORT
//   CheckMediaType, GetMediaType, DecideBufferSize   required [user interface]
//   OnThreadCreate, OnThreadDestroy   optional [streaming], around the loop
//   OnThreadStartPlay optional [streaming], each time the filter starts running
//   OnStopRequested   optional [state thread]: wake a FillBuffer waiting on its device
// A delivery refused because downstream is stopped or unconnected drops the sample; any
// other refusal ends the thread's pushing until the next run and sends EC_ERRORABORT with
// it (the graph passes on one report of a failure, whoever else reported it). An output
// disconnected while running stops pushing without an error.
#pragma once

#include "platform/ds/core/BaseClasses.h"

#include <chrono>
#include <memory>
#include <thread>

namespace ds {

class TBCSource;

class TBCSourceStream : public TBCBaseOutputPin {
public:
    TBCSourceStream(const std::string& objectName, TBCSource* filter, const std::string& name);
    ~TBCSourceStream() override;

    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual void OnStopRequested() {}

    HRESULT Active() override;
    HRESULT Inactive() override;

    // True once the filter is stopping: FillBuffer should return soon.
    bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }
    // Sleeps for the time given, or less when the filter is stopping; false then
    // (streaming: a FillBuffer that paces its samples).
    bool SleepUnlessStopped(std::chrono::microseconds time);
    // Wakes the thread when the filter goes from paused to running (state thread).
    void NotifyStateChange();

private:
    void ThreadProc();

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
};

class TBCSource : public TBCBaseFilter {
public:
    TBCSource(const std::string& objectName, const CLSID& clsid);
    ~TBCSource() override;

    int GetPinCount() override;
    TBCBasePin* GetPin(int n) override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT Pause() override;

protected:
    // Adds an output; the filter owns it. Usually from the derived constructor.
    TBCSourceStream* AddStream(std::unique_ptr<TBCSourceStream> stream);
    void OnStopRequested() override;

    std::vector<std::unique_ptr<TBCSourceStream>> m_streams;
};

} // namespace ds
