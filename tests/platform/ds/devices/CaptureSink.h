// A sink filter for driver tests: takes any type of one major type and keeps what arrives
// (times, flags, length, the leading bytes), so tests can wait for a number of samples.
#pragma once

#include "platform/ds/core/ds.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace devtest {

// `length` is the full data length of the sample, while `data` may hold fewer bytes because the
// sink keeps only the beginning.
struct Received {
    ds::REFERENCE_TIME start = -1, stop = -1;
    bool hasTime = false, discontinuity = false;
    int32_t length = 0;
    std::vector<uint8_t> data;
};

class CaptureSink;

class SinkPin : public ds::TBCBaseInputPin {
public:
    SinkPin(ds::TBCBaseFilter* f, CaptureSink* sink, const ds::GUID& major)
        : ds::TBCBaseInputPin("sink", f, "In"), m_sink(sink), m_major(major) {}
    // Only the major type is compared, so any subtype and format passes; a null type is refused.
    ds::HRESULT CheckMediaType(const ds::AM_MEDIA_TYPE* pmt) override {
        return pmt && pmt->majortype == m_major ? ds::S_OK : ds::VFW_E_TYPE_NOT_ACCEPTED;
    }
    ds::HRESULT Receive(ds::IMediaSample* s) override;

private:
    // Not owned: the pin is a member of this sink, so the pointer is valid for as long as the pin
    // exists.
    CaptureSink* m_sink;
    ds::GUID m_major;
};

class CaptureSink : public ds::TBCBaseFilter {
public:
    // The pin gets `this` twice, as its filter and as the sink to which it hands samples.
    explicit CaptureSink(const ds::GUID& major, size_t keepBytes = 64)
        : ds::TBCBaseFilter("sink", ds::GUID{0x7e57, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}),
          m_pin(this, this, major), m_keep(keepBytes) {}
    int GetPinCount() override { return 1; }
    ds::TBCBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    SinkPin* Pin() { return &m_pin; }

    // Returns true at once if enough samples are already there and false on timeout. The count
    // covers samples since the last Clear.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_samples.size() >= count; });
    }
    // Returns a copy taken under the lock, so a test can examine it while samples keep arriving.
    std::vector<Received> Samples() {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
    }
    // Runs on the delivering thread and copies what it needs before taking the lock, because the
    // sample's buffer may be reused after Receive returns.
    void Add(ds::IMediaSample* s) {
        Received r;
        // Success codes other than S_OK count as well, so a sample with a start but no stop time
        // has hasTime set.
        r.hasTime = s->GetTime(&r.start, &r.stop) >= 0;
        r.discontinuity = s->IsDiscontinuity() == ds::S_OK;
        r.length = s->GetActualDataLength();
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        // With the default limit of 64, a sample of 1000 bytes keeps 64 of them and still reports
        // a length of 1000.
        size_t n = std::min<size_t>(size_t(r.length), m_keep);
        r.data.assign(p, p + n);
        std::lock_guard lock(m_mutex);
        m_samples.push_back(std::move(r));
        m_cv.notify_all();
    }

private:
    SinkPin m_pin;
    size_t m_keep;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Received> m_samples;
};

// Defined after CaptureSink because it calls Add. When CheckStreaming gives anything but S_OK,
// that result is returned and the sample is not recorded.
inline ds::HRESULT SinkPin::Receive(ds::IMediaSample* s) {
    ds::HRESULT hr = CheckStreaming();
    if (hr != ds::S_OK)
        return hr;
    m_sink->Add(s);
    return ds::S_OK;
}

} // namespace devtest
