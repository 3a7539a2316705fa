// Pool allocator: granted properties, exhaustion, a blocking GetBuffer released by
// Decommit, samples coming back to the pool.
#include "platform/ds/core/ds.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace ds;

// Returns the pool configured but not committed, so each test decides when buffers become
// available. The 16-byte alignment is fixed here, and the exhaustion test checks a buffer address
// against it. A failed SetProperties marks the test as failed but still hands back the allocator.
static ComPtr<IMemAllocator> Pool(int count, int size, ALLOCATOR_PROPERTIES* granted = nullptr) {
    ComPtr<IMemAllocator> a(new TBCMemAllocator());
    ALLOCATOR_PROPERTIES req, actual;
    req.cBuffers = count;
    req.cbBuffer = size;
    req.cbAlign = 16;
    EXPECT_EQ(a->SetProperties(&req, &actual), S_OK);
    if (granted)
        *granted = actual;
    return a;
}

TEST(Allocator, GrantsPropertiesAndRefusesBadOnes) {
    ALLOCATOR_PROPERTIES granted;
    auto a = Pool(3, 1000, &granted);
    EXPECT_EQ(granted.cBuffers, 3);
    EXPECT_EQ(granted.cbBuffer, 1000);
    ALLOCATOR_PROPERTIES req, actual;
    req.cBuffers = 1;
    req.cbBuffer = 10;
    req.cbAlign = 3;
    // The count of 1 and the size of 10 are ordinary values, so the refusal answers the alignment
    // of 3, which is not a power of two. The pool keeps its earlier properties, since Commit
    // succeeds below.
    EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_BADALIGN);
    ComPtr<IMediaSample> s;
    EXPECT_EQ(a->GetBuffer(s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(a->Commit(), S_OK);
    // The alignment is made valid again, so the next refusal can only come from the pool being
    // committed.
    req.cbAlign = 1;
    EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);
    ComPtr<IMemAllocator> unset(new TBCMemAllocator());
    EXPECT_EQ(unset->Commit(), VFW_E_SIZENOTSET);
}

TEST(Allocator, ExhaustedPoolWaitsAndReleasedSampleComesBack) {
    auto a = Pool(2, 64);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> s1, s2, s3;
    ASSERT_EQ(a->GetBuffer(s1, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(a->GetBuffer(s2, nullptr, nullptr, 0), S_OK);
    // s1 and s2 hold both buffers. AM_GBF_NOWAIT turns what would be a wait into an immediate
    // VFW_E_TIMEOUT.
    EXPECT_EQ(a->GetBuffer(s3, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    uint8_t* p1;
    s1->GetPointer(&p1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p1) % 16, 0u);
    // A waiting GetBuffer gets the sample released by another thread.
    auto waiter =
        std::async(std::launch::async, [&] { return a->GetBuffer(s3, nullptr, nullptr, 0); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Dropping the only reference returns the buffer to the pool and wakes the waiter. p1 is kept
    // only as an address to compare with p3.
    s1 = nullptr;
    ASSERT_EQ(waiter.get(), S_OK);
    uint8_t* p3;
    s3->GetPointer(&p3);
    EXPECT_EQ(p3, p1);
    // Properties of a recycled sample are reset.
    const REFERENCE_TIME t = 5;
    s3->SetTime(&t, nullptr);
    s3->SetSyncPoint(true);
    s3 = nullptr;
    // s2 still holds the other buffer, so this call must hand out the sample just released, the
    // one that was given a time and a sync point.
    ASSERT_EQ(a->GetBuffer(s3, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s3->GetTime(nullptr, nullptr), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s3->IsSyncPoint(), S_FALSE);
}

TEST(Allocator, DecommitReleasesAWaitingGetBuffer) {
    auto a = Pool(1, 64);
    ASSERT_EQ(a->Commit(), S_OK);
    ComPtr<IMediaSample> held, other;
    ASSERT_EQ(a->GetBuffer(held, nullptr, nullptr, 0), S_OK);
    auto waiter =
        std::async(std::launch::async, [&] { return a->GetBuffer(other, nullptr, nullptr, 0); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // held keeps the only buffer throughout, so the waiter cannot succeed through a release. Only
    // Decommit can end its wait.
    a->Decommit();
    EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);
    // The sample still held stays usable until released; committing again works.
    uint8_t* p;
    EXPECT_EQ(held->GetPointer(&p), S_OK);
    p[0] = 1;
    // The pool has one buffer and the GetBuffer below passes no AM_GBF_NOWAIT, so it would block
    // if this sample were still out.
    held = nullptr;
    ASSERT_EQ(a->Commit(), S_OK);
    EXPECT_EQ(a->GetBuffer(other, nullptr, nullptr, 0), S_OK);
}

TEST(Allocator, SampleTimesAndFlags) {
    auto a = Pool(1, 8);
    a->Commit();
    ComPtr<IMediaSample> s;
    a->GetBuffer(s, nullptr, nullptr, 0);
    REFERENCE_TIME start = 10, stop = 20, gs, ge;
    s->SetTime(&start, &stop);
    EXPECT_EQ(s->GetTime(&gs, &ge), S_OK);
    EXPECT_EQ(gs, 10);
    EXPECT_EQ(ge, 20);
    s->SetTime(&start, nullptr);
    EXPECT_EQ(s->GetTime(&gs, &ge), VFW_S_NO_STOP_TIME);
    // With only a start time, the reported end is start plus one: 10 gives 11.
    EXPECT_EQ(ge, 11);
    s->SetTime(nullptr, nullptr);
    EXPECT_EQ(s->GetTime(&gs, &ge), VFW_E_SAMPLE_TIME_NOT_SET);
    // The buffer is 8 bytes, so 9 is the smallest length that does not fit.
    EXPECT_EQ(s->SetActualDataLength(9), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->GetMediaTime(&gs, &ge), VFW_E_MEDIA_TIME_NOT_SET);
    const AM_MEDIA_TYPE mt = MakePcmType(8000, 1, 8);
    s->SetMediaType(&mt);
    const AM_MEDIA_TYPE* got = nullptr;
    EXPECT_EQ(s->GetMediaType(&got), S_OK);
    EXPECT_TRUE(*got == mt);
}
