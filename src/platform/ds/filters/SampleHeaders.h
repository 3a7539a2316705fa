// Sample headers over another sample's data: a filter that passes a sample on unchanged
// (a tee's output, the DV splitter's video) delivers a header of its own, with its own
// times, flags and media type, over the data it received, which the header keeps
// referenced. The pool is the connection's allocator, offered read-only.
// Threads: Commit and Decommit on the state thread, Wrap on the streaming thread (it
// waits for a header when all are held downstream), headers released on any thread.
#pragma once

#include "platform/ds/core/ds.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace ds {

class SampleHeader;

class THeaderPool : public IMemAllocator {
public:
    // source: the allocator of the samples wrapped (null while there is none), whose
    // properties the pool reports as its own.
    explicit THeaderPool(std::function<IMemAllocator*()> source) : m_source(std::move(source)) {}
    ~THeaderPool() override;
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* p) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(ComPtr<IMediaSample>&, const REFERENCE_TIME*, const REFERENCE_TIME*,
                      uint32_t) override;

    // A header over src, its properties copied from it, in out.
    HRESULT Wrap(IMediaSample* src, ComPtr<IMediaSample>& out);
    void Return(SampleHeader* h);

private:
    std::function<IMemAllocator*()> m_source;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<SampleHeader*> m_all, m_free;
    bool m_committed = false;
};

} // namespace ds
