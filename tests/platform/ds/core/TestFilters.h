// Small filters for the framework's tests: an in-place filter and a copying transform
// driven by lambdas, the harness's threaded source, and a log shared by filters to record order.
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

// Collects events from several filters in one sequence. The mutex keeps the entries whole when
// filters log from different threads.
struct OrderLog {
    std::mutex mutex;
    std::vector<std::string> entries;
    void Add(const std::string& e) {
        std::lock_guard lock(mutex);
        entries.push_back(e);
    }
    // Returns a copy made under the lock, so a test can examine it while filters go on adding.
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
    // The log is borrowed and may be null, in which case nothing is recorded; otherwise it must
    // outlive the filter. The tag tells apart filters that share a log, as in "inplace.start".
    explicit InPlace(std::string tag = "inplace", bool modifies = true, OrderLog* log = nullptr)
        : TBCTransInPlaceFilter("Test in-place", kInPlaceClsid, modifies), tag(std::move(tag)),
          log(log) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override { return accept ? accept(mt) : S_OK; }
    HRESULT Transform(IMediaSample* s) override {
        // Counted before the lambda runs, so a sample whose transform fails counts too.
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
    // Logs before calling the base, so this entry precedes the one StopStreaming adds when the
    // base stops the stream.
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
    // Compares subtypes only: a different picture size passes.
    HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
        return out->subtype == OutType().subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int, AM_MEDIA_TYPE* mt) override {
        *mt = OutType();
        return S_OK;
    }
    // Raises the request to at least 2 buffers of 65536 bytes and keeps larger values: 1 buffer of
    // 24 bytes becomes 2 of 65536.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        ALLOCATOR_PROPERTIES req = *p, actual;
        req.cBuffers = std::max(req.cBuffers, 2);
        req.cbBuffer = std::max<int32_t>(req.cbBuffer, 1 << 16);
        return a->SetProperties(&req, &actual);
    }
    // By default copies the valid bytes unchanged, even when outType names another format. The
    // output's length is set to match, and its buffer must be at least that large.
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
    // Without outType this follows the input's current type, so the input has to be connected
    // first.
    AM_MEDIA_TYPE OutType() { return outType ? *outType : Input()->CurrentMediaType(); }
    std::optional<AM_MEDIA_TYPE> outType;
    std::function<HRESULT(const AM_MEDIA_TYPE*)> accept;
    std::function<HRESULT(IMediaSample*, IMediaSample*)> transform;
};

// The harness's threaded source: `count` samples (0: until stopped), `size` bytes each.
using Source = harness::ThreadedSource;

// The default picture has rows of 12 bytes, already a multiple of 4, so it takes 24 bytes without
// padding.
inline AM_MEDIA_TYPE Rgb24(int w = 4, int h = 2) {
    return MakeVideoType(MEDIASUBTYPE_RGB24, w, h);
}

using harness::WaitFor;

} // namespace coretest
