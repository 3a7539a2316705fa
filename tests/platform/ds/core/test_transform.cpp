// The transform bases: dropping on S_FALSE, the copy of a shared buffer in a
// modifying in-place filter, sample properties carried over, errors as one event.
#include "TestFilters.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ds;
using namespace coretest;
using harness::FilterHarness;
using harness::SampleSpec;

TEST(Transform, SFalseDropsTheSampleAndReceiveStillSucceeds) {
    ComPtr<InPlace> f(new InPlace("gate", false));
    int n = 0;
    // The old value of n decides: 0 and 2 pass, 1 and 3 return S_FALSE. As each push fills its
    // sample with its own index, the sink must hold the values 0 and 2.
    f->transform = [&](IMediaSample*) { return (n++ % 2) ? S_FALSE : S_OK; };
    FilterHarness h(f, Rgb24());
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h.source->PushBytes(24, uint8_t(i)), S_OK);
    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data[0], 0);
    EXPECT_EQ(got[1].data[0], 2);
    // A dropped sample is not an error, so it must raise no event either.
    EXPECT_TRUE(h.Events().empty());
}

TEST(Transform, InPlacePassesTheSameBufferOn) {
    // The second argument says whether the filter changes the samples it is given. Here it does,
    // and the pushed times and sync flag must survive the change.
    ComPtr<InPlace> f(new InPlace("mark", true));
    f->transform = [](IMediaSample* s) {
        uint8_t* p;
        s->GetPointer(&p);
        p[0] = 0xAB;
        return S_OK;
    };
    FilterHarness h(f, Rgb24());
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    SampleSpec pushed;
    pushed.data.assign(24, 1);
    pushed.start = 100;
    pushed.stop = 200;
    pushed.mediaStart = 7;
    pushed.mediaStop = 8;
    pushed.sync = true;
    ASSERT_EQ(h.source->Push(pushed), S_OK);
    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data[0], 0xAB);
    EXPECT_EQ(got[0].start, 100);
    EXPECT_EQ(got[0].mediaStart, 7);
    EXPECT_TRUE(got[0].sync);
}

TEST(Transform, ModifyingInPlaceFilterWorksOnACopyOfASharedBuffer) {
    // A read-only view of a pool sample, as the tee hands out.
    struct ReadOnly : public IMediaSample {
        // Everything except IsReadOnly goes to this sample, so a time set on the wrapper lands on
        // the pool sample and both expose the same buffer.
        ComPtr<IMediaSample> inner;
        HRESULT GetPointer(uint8_t** p) override { return inner->GetPointer(p); }
        int32_t GetSize() override { return inner->GetSize(); }
        HRESULT GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override {
            return inner->GetTime(a, b);
        }
        HRESULT SetTime(const REFERENCE_TIME* a, const REFERENCE_TIME* b) override {
            return inner->SetTime(a, b);
        }
        HRESULT IsSyncPoint() override { return inner->IsSyncPoint(); }
        HRESULT SetSyncPoint(bool v) override { return inner->SetSyncPoint(v); }
        HRESULT IsPreroll() override { return inner->IsPreroll(); }
        HRESULT SetPreroll(bool v) override { return inner->SetPreroll(v); }
        HRESULT IsDiscontinuity() override { return inner->IsDiscontinuity(); }
        HRESULT SetDiscontinuity(bool v) override { return inner->SetDiscontinuity(v); }
        int32_t GetActualDataLength() override { return inner->GetActualDataLength(); }
        HRESULT SetActualDataLength(int32_t l) override { return inner->SetActualDataLength(l); }
        HRESULT GetMediaType(const AM_MEDIA_TYPE** t) override { return inner->GetMediaType(t); }
        HRESULT SetMediaType(const AM_MEDIA_TYPE* t) override { return inner->SetMediaType(t); }
        HRESULT GetMediaTime(int64_t* a, int64_t* b) override { return inner->GetMediaTime(a, b); }
        HRESULT SetMediaTime(const int64_t* a, const int64_t* b) override {
            return inner->SetMediaTime(a, b);
        }
        // This answer alone tells the filter that others may be reading the buffer and that it
        // must copy before it writes.
        bool IsReadOnly() override { return true; }
    };
    // A filter that modifies must write to a copy, while one that only looks may pass the shared
    // buffer on without the cost of copying.
    for (bool modifies : {true, false}) {
        ComPtr<InPlace> f(new InPlace("mark", modifies));
        f->transform = [&](IMediaSample* s) {
            if (modifies) {
                uint8_t* p;
                s->GetPointer(&p);
                p[0] = 0xCD;
            }
            return S_OK;
        };
        FilterHarness h(f, Rgb24());
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        // The pool belongs to the test, so the test can hold the buffer's address and look at it
        // after the delivery. The size must be set before Commit, and GetBuffer yields a buffer
        // only after Commit.
        ComPtr<IMemAllocator> pool(new TBCMemAllocator());
        ALLOCATOR_PROPERTIES req, act;
        req.cBuffers = 1;
        req.cbBuffer = 24;
        pool->SetProperties(&req, &act);
        pool->Commit();
        ComPtr<ReadOnly> ro(new ReadOnly());
        pool->GetBuffer(ro->inner, nullptr, nullptr, 0);
        uint8_t* original;
        ro->inner->GetPointer(&original);
        std::memset(original, 1, 24);
        const REFERENCE_TIME t0 = 5, t1 = 6;
        ro->SetTime(&t0, &t1);
        // The sample goes straight to the input pin, bypassing the harness source, so that the
        // filter receives the read-only wrapper itself.
        ASSERT_EQ(query<IMemInputPin>(f->Input())->Receive(ro), S_OK);
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(original[0], 1) << "the shared buffer must stay untouched";
        EXPECT_EQ(got[0].data[0], modifies ? 0xCD : 1);
        // Comparing addresses shows whether a copy was made, which equal contents could not prove
        // for the filter that changes nothing.
        EXPECT_EQ(got[0].buffer == original, !modifies);
        // The start time must arrive in both cases, so it has to be carried over to the copy as
        // well.
        EXPECT_EQ(got[0].start, 5);
    }
}

TEST(Transform, ErrorEndsTheStreamWithOneEvent) {
    // An error result, and an exception, which never crosses the pin.
    for (bool throws : {false, true}) {
        ComPtr<InPlace> f(new InPlace("fail", false));
        f->transform = [&](IMediaSample*) -> HRESULT {
            if (throws)
                throw std::runtime_error("filter bug");
            return E_FAIL;
        };
        FilterHarness h(f, Rgb24());
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        // An exception from the transform is turned into E_UNEXPECTED as the result of the
        // delivery; an error code comes back unchanged.
        const HRESULT expected = throws ? E_UNEXPECTED : E_FAIL;
        EXPECT_EQ(h.source->PushBytes(24), expected);
        // The second push still reports the failure to the caller, yet it must not add a second
        // event.
        EXPECT_EQ(h.source->PushBytes(24), expected);
        auto events = h.Events();
        ASSERT_EQ(events.size(), 1u) << "once per run";
        EXPECT_EQ(events[0].code, EC_ERRORABORT);
        EXPECT_EQ(HRESULT(events[0].p1), expected);
        EXPECT_TRUE(h.sink->Samples().empty());
    }
}

TEST(Transform, CopyingTransformGetsANewSampleWithTheInputProperties) {
    ComPtr<Copy> f(new Copy());
    FilterHarness h(f, Rgb24());
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    SampleSpec pushed;
    // Three bytes, fewer than the 24 of a full frame, show that the new sample takes over the
    // actual data length and not the buffer size.
    pushed.data = {1, 2, 3};
    pushed.start = 10;
    pushed.discontinuity = true;
    ASSERT_EQ(h.source->Push(pushed), S_OK);
    const auto got = h.sink->Samples();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, (std::vector<uint8_t>{1, 2, 3}));
    // Only a start time was pushed. The new sample must keep the stop time unset, which GetTime
    // reports with this success code, rather than make one up.
    EXPECT_EQ(got[0].timeResult, VFW_S_NO_STOP_TIME);
    EXPECT_EQ(got[0].start, 10);
    EXPECT_TRUE(got[0].discontinuity);
}

TEST(Transform, StoppedFilterRefusesSamples) {
    ComPtr<InPlace> f(new InPlace());
    FilterHarness h(f, Rgb24());
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    // Only the filter is stopped, not the whole harness, so the refusal comes from its own input
    // pin, before the transform is called.
    ASSERT_EQ(f->Stop(), S_OK);
    EXPECT_EQ(h.source->PushBytes(24), VFW_E_WRONG_STATE);
    EXPECT_EQ(f->calls.load(), 0);
}

TEST(Transform, TheBaseAnswersForPositionsAndConnectionTheFilterOnlyForItsTypes) {
    // A filter that answers any position it is asked for, and notes what it was asked.
    struct Offers : public Copy {
        HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* mt) override {
            // Noted before answering, so `asked` shows exactly which requests the base class let
            // through.
            asked.push_back(pos);
            *mt = MakeVideoType(pos == 0 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32, 4, 2);
            return S_OK;
        }
        int GetMediaTypeCount() override { return count; }
        std::vector<int> asked;
        int count = 1;
    };
    ComPtr<Offers> f(new Offers());
    // Fetched before the connection and used for the enumeration at the end, so the pin must stay
    // the same object throughout.
    IPin* out = f->GetPin(1);
    AM_MEDIA_TYPE mt;
    // The output types depend on the input, so even a valid position is refused until the input is
    // connected.
    EXPECT_EQ(f->GetPin(1)->GetMediaType(0, &mt), E_UNEXPECTED) << "input not connected";
    FilterHarness h(f, Rgb24());
    ASSERT_EQ(h.ConnectInput(), S_OK);
    // Valid positions run from 0 to count - 1. With a count of 2, position 1 succeeds and position
    // 2 ends the list; a negative position is an invalid argument, not the end.
    const struct {
        int count, position;
        HRESULT result;
    } cases[] = {{1, -1, E_INVALIDARG},
                 {1, 0, S_OK},
                 {1, 1, VFW_S_NO_MORE_ITEMS},
                 {2, 1, S_OK},
                 {2, 2, VFW_S_NO_MORE_ITEMS}};
    for (const auto& c : cases) {
        f->count = c.count;
        f->asked.clear();
        EXPECT_EQ(f->GetPin(1)->GetMediaType(c.position, &mt), c.result)
            << c.count << " types, position " << c.position;
        // A valid position is passed on exactly once, and any other is settled by the base without
        // asking the filter.
        EXPECT_EQ(f->asked, c.result == S_OK ? std::vector<int>{c.position} : std::vector<int>{});
    }
    // This filter never says that it has run out of types, so only the count can end the
    // enumeration, here after two.
    f->count = 2;
    std::vector<AM_MEDIA_TYPE> types;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    EXPECT_EQ(types.size(), 2u);
}
