// A push source and a collecting sink around the filters under test: the test thread
// pushes chosen samples from the source's output pin, the sink keeps what arrives.
// Shared by the encoder and Windows Media writer tests.
#pragma once

#include "platform/ds/core/ds.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace enc {

using namespace ds;

// Lets a test stand at both ends of a filter graph: it pushes bytes in through a source pin and
// inspects copies of what comes out at a sink pin. Push takes a buffer from the connection's
// allocator, fills it and delivers it, and the sink's Receive stores the content under a lock that
// the reading methods also take. The graph has to be connected and running before samples are
// pushed.
inline const CLSID kSourceClsid{0x1A2B3C4D, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from the source's identifier in the third field, which keeps the two filters distinct.
inline const CLSID kSinkClsid{0x1A2B3C4D, 0x0001, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}};

class TPushSource final : public TBCBaseFilter {
public:
    TPushSource(AM_MEDIA_TYPE type, int32_t bufferSize)
        : TBCBaseFilter("Push source", kSourceClsid), m_pin(this, std::move(type), bufferSize) {}

    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* Out() { return &m_pin; }
    // The type the pin offers from now on (a reconnection picks it up).
    void SetType(AM_MEDIA_TYPE type) { m_pin.type = std::move(type); }

    // One sample of `size` bytes with the given times (none when start is empty).
    HRESULT Push(const void* data, size_t size, std::optional<REFERENCE_TIME> start = {},
                 std::optional<REFERENCE_TIME> stop = {}) {
        ComPtr<IMediaSample> s;
        HRESULT hr = m_pin.GetDeliveryBuffer(s, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        // Checked before the copy, because the allocator settled the buffer's size at connection
        // and memcpy would write past it.
        if (size > size_t(s->GetSize()))
            return E_INVALIDARG;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, data, size);
        // The buffer can be larger than the data; the sink copies as many bytes as this length
        // says.
        s->SetActualDataLength(int32_t(size));
        if (start) {
            // Without a stop time the sample lasts one unit: a start of 400000 gives a stop of
            // 400001. Without a start no time is set at all.
            const REFERENCE_TIME e = stop ? *stop : *start + 1;
            s->SetTime(&*start, &e);
        }
        s->SetSyncPoint(true);
        return m_pin.Deliver(s);
    }
    HRESULT EndOfStream() { return m_pin.DeliverEndOfStream(); }

private:
    class Pin final : public TBCBaseOutputPin {
    public:
        Pin(TBCBaseFilter* f, AM_MEDIA_TYPE t, int32_t size)
            : TBCBaseOutputPin("Push pin", f, "Out"), type(std::move(t)), bufferSize(size) {}
        // Accepts exactly the type it offers, so a connection cannot settle on a variant proposed
        // by the other side.
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
            return pmt && *pmt == type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* pmt) override {
            if (position < 0)
                return E_INVALIDARG;
            // This is a success code that ends the enumeration; position 0 is the single type on
            // offer.
            if (position > 0)
                return VFW_S_NO_MORE_ITEMS;
            *pmt = type;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
            ALLOCATOR_PROPERTIES want = *props, got;
            // Starts from what the receiving side asked for and raises it where needed. A request
            // of all zeros becomes 4 buffers of bufferSize bytes with alignment 1, as an allocator
            // does not take an alignment of 0.
            want.cBuffers = std::max(want.cBuffers, 4);
            want.cbBuffer = std::max(want.cbBuffer, bufferSize);
            want.cbAlign = std::max(want.cbAlign, 1);
            return a->SetProperties(&want, &got);
        }
        AM_MEDIA_TYPE type;
        int32_t bufferSize;
    };
    Pin m_pin;
};

// A copy of one delivered sample. start and stop mean something only when timed is true.
struct TReceived {
    std::vector<uint8_t> data;
    bool timed = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false;
};

class TCollectSink final : public TBCBaseFilter {
public:
    using Accept = std::function<bool(const AM_MEDIA_TYPE&)>;
    // An empty function accepts any type; a test passes its own to restrict what the sink connects
    // to.
    explicit TCollectSink(Accept accept = {})
        : TBCBaseFilter("Collect sink", kSinkClsid), m_pin(this, std::move(accept)) {}

    int GetPinCount() override { return 1; }
    TBCBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* In() { return &m_pin; }
    // The reference points into the pin, so its content changes if the pin is connected again.
    const AM_MEDIA_TYPE& Type() const { return m_pin.CurrentMediaType(); }

    // Returns a copy made under the lock, so it can be called while samples are still arriving.
    std::vector<TReceived> Samples() {
        std::lock_guard<std::mutex> l(m_pin.lock);
        return m_pin.samples;
    }
    std::vector<uint8_t> Bytes() {
        std::vector<uint8_t> all;
        // Samples() takes the lock once and returns a copy, so the bytes come from one moment and
        // stay in order of arrival.
        for (const TReceived& r : Samples())
            all.insert(all.end(), r.data.begin(), r.data.end());
        return all;
    }
    bool EndOfStreamSeen() {
        std::lock_guard<std::mutex> l(m_pin.lock);
        return m_pin.eos;
    }

private:
    class Pin final : public TBCBaseInputPin {
    public:
        Pin(TBCBaseFilter* f, Accept a)
            : TBCBaseInputPin("Collect pin", f, "In"), accept(std::move(a)) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
            return pmt && (!accept || accept(*pmt)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT Receive(IMediaSample* s) override {
            // Held until Receive returns. A sample arriving when the filter does not grant the
            // scope is refused and not stored.
            TBCBaseFilter::StreamingScope scope(Filter());
            if (!scope)
                return VFW_E_WRONG_STATE;
            TReceived r;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            // The bytes are copied because the buffer goes back to its allocator for reuse after
            // delivery.
            r.data.assign(p, p + s->GetActualDataLength());
            r.timed = SUCCEEDED(s->GetTime(&r.start, &r.stop));
            // Compared with S_OK because S_FALSE, the answer for an ordinary sample, also counts
            // as success.
            r.sync = s->IsSyncPoint() == S_OK;
            // Taken after the copy is finished, so a reading test waits only for the insertion.
            std::lock_guard<std::mutex> l(lock);
            samples.push_back(std::move(r));
            return S_OK;
        }
        HRESULT EndOfStream() override {
            std::lock_guard<std::mutex> l(lock);
            eos = true;
            return S_OK;
        }
        Accept accept;
        // Guards samples and eos, which the delivering thread writes and the test reads.
        std::mutex lock;
        std::vector<TReceived> samples;
        // Nothing here clears eos or samples, so a second run adds to the first.
        bool eos = false;
    };
    Pin m_pin;
};

// The n-th pin of a filter.
inline ComPtr<IPin> Pin(IBaseFilter* f, int n) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    // Null when the filter has n pins or fewer.
    return n < int(pins.size()) ? pins[size_t(n)] : nullptr;
}

inline HRESULT Run(IGraphBuilder* g) {
    return query<IMediaControl>(g)->Run();
}
inline HRESULT Stop(IGraphBuilder* g) {
    return query<IMediaControl>(g)->Stop();
}

} // namespace enc
