// Small filters for the framework's tests: an in-place filter and a copying transform
// driven by lambdas, a threaded source, and a log shared by filters to record order.
#pragma once

#include "support/FilterHarness.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

using namespace ds;

struct OrderLog {
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(const std::string& e) {
        std::lock_guard lock(mutex);
        entries.push_back(e);
    }
    std::vector<std::string> Get() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

inline const CLSID kInPlaceClsid{0x7E570001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline const CLSID kTransformClsid{0x7E570002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
inline const CLSID kSourceClsid{0x7E570003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

class InPlace : public TBCTransInPlaceFilter {
public:
    explicit InPlace(std::string tag = "inplace", bool modifies = true, OrderLog* log = nullptr)
        : TBCTransInPlaceFilter("Test in-place", kInPlaceClsid, modifies), tag(std::move(tag)),
          log(log) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override { return accept ? accept(mt) : S_OK; }
    HRESULT Transform(IMediaSample* s) override {
        ++calls;
        return transform ? transform(s) : S_OK;
    }
    HRESULT StartStreaming() override {
        if (log)
            log->Add(tag + ".start");
        return S_OK;
    }
    HRESULT StopStreaming() override {
        if (log)
            log->Add(tag + ".stopstreaming");
        return S_OK;
    }
    HRESULT Stop() override {
        if (log)
            log->Add(tag + ".stop");
        return TBCTransInPlaceFilter::Stop();
    }
    std::string tag;
    OrderLog* log;
    std::function<HRESULT(const AM_MEDIA_TYPE*)> accept;
    std::function<HRESULT(IMediaSample*)> transform;
    std::atomic<int> calls{0};
};

// Copies input to output; outputs outType (default: the input's type).
class Copy : public TBCTransformFilter {
public:
    Copy() : TBCTransformFilter("Test transform", kTransformClsid) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override { return accept ? accept(mt) : S_OK; }
    HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
        return out->subtype == OutType().subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        if (pos > 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = OutType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES req = *p, actual;
        req.cBuffers = std::max(req.cBuffers, 2);
        req.cbBuffer = std::max<int32_t>(req.cbBuffer, 1 << 16);
        return a->SetProperties(&req, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        if (transform)
            return transform(in, out);
        uint8_t *a, *b;
        in->GetPointer(&a);
        out->GetPointer(&b);
        std::memcpy(b, a, size_t(in->GetActualDataLength()));
        out->SetActualDataLength(in->GetActualDataLength());
        return S_OK;
    }
    AM_MEDIA_TYPE OutType() { return outType ? *outType : Input()->CurrentMediaType(); }
    std::optional<AM_MEDIA_TYPE> outType;
    std::function<HRESULT(const AM_MEDIA_TYPE*)> accept;
    std::function<HRESULT(IMediaSample*, IMediaSample*)> transform;
};

// A source whose one stream pushes `count` samples (0: until stopped), `size` bytes each.
class Source : public TBCSource {
public:
    class Stream : public TBCSourceStream {
    public:
        Stream(Source* s) : TBCSourceStream("Test stream", s, "Out"), m_source(s) {}
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
            return mt->majortype == m_source->type.majortype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* mt) override {
            if (pos != 0)
                return pos < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
            *mt = m_source->type;
            return S_OK;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
            ALLOCATOR_PROPERTIES req = *p, actual;
            req.cBuffers = std::max(req.cBuffers, 3);
            req.cbBuffer = std::max(req.cbBuffer, m_source->size);
            return a->SetProperties(&req, &actual);
        }
        HRESULT FillBuffer(IMediaSample* s) override {
            if (m_source->count > 0 && m_source->produced >= m_source->count)
                return S_FALSE;
            const REFERENCE_TIME start = m_source->produced * 400000, stop = start + 400000;
            s->SetTime(&start, &stop);
            s->SetActualDataLength(m_source->size);
            ++m_source->produced;
            if (m_source->pace.count())
                std::this_thread::sleep_for(m_source->pace);
            return m_source->fill ? m_source->fill(s) : S_OK;
        }

    private:
        Source* m_source;
    };
    Source(AM_MEDIA_TYPE t, int n, int32_t bytes = 16)
        : TBCSource("Test source", kSourceClsid), type(std::move(t)), count(n), size(bytes) {
        AddStream(std::make_unique<Stream>(this));
    }
    AM_MEDIA_TYPE type;
    int count;
    int32_t size;
    std::atomic<int> produced{0};
    std::chrono::milliseconds pace{0};
    std::function<HRESULT(IMediaSample*)> fill;
};

inline AM_MEDIA_TYPE Rgb24(int w = 4, int h = 2) {
    return MakeVideoType(MEDIASUBTYPE_RGB24, w, h);
}

// Waits up to two seconds for pred.
template <class P>
bool WaitFor(P pred) {
    for (int i = 0; i < 400 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
}

} // namespace coretest
