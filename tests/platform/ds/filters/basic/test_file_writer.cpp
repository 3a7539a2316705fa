// File writer: samples at the offsets their times give, a new name between runs, the
// byte stream usable after the stop, and a failing write reported as an event.
#include "BasicFilters.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ds;
using namespace basictest;
using harness::FilterHarness;
using harness::SampleSpec;

namespace {

// A bare byte stream: the major type and subtype are set and there is no format block.
AM_MEDIA_TYPE StreamType() {
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Stream;
    mt.subtype = MEDIASUBTYPE_WAVE;
    return mt;
}

// For a stream the sample times are byte positions, not moments: At("DATA", 4) gives start 4 and
// stop 8. With nullopt both times stay unset.
SampleSpec At(std::string bytes, std::optional<REFERENCE_TIME> offset) {
    SampleSpec s;
    s.data.assign(bytes.begin(), bytes.end());
    s.start = offset;
    if (offset)
        s.stop = *offset + REFERENCE_TIME(bytes.size());
    return s;
}

} // namespace

TEST(FileWriter, WritesAtTheOffsetsOfTheSampleTimes) {
    test::TempHome home;
    ComPtr<TFileWriter> w(new TFileWriter());
    FilterHarness h(w, StreamType());
    const std::string path = home.root() + "/out.wav";
    ASSERT_EQ(w->SetFileName(path, nullptr), S_OK);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    ASSERT_EQ(h.source->Push(At("DATA", 4)), S_OK);
    ASSERT_EQ(h.source->Push(At("MORE", 8)), S_OK);
    ASSERT_EQ(h.source->Push(At("!!", std::nullopt)), S_OK); // no times: after the last
    ASSERT_EQ(h.Stop(), S_OK);
    // Bytes 0 to 3 were never written and read back as zeros. The length 14 (4 + 4 + 4 + 2) is
    // spelled out, as a string built from the literal alone would end at its first zero.
    EXPECT_EQ(test::TempHome::readFile(path), std::string("\0\0\0\0DATAMORE!!", 14));
    // After the stop the file is closed, yet its stream still writes a header in place.
    auto stream = query<IStream>(PinsOf(w)[0]);
    ASSERT_TRUE(stream);
    // A value that the seek cannot give, so the zero below proves that Seek stored the position.
    uint64_t pos = 99;
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos, 0u);
    uint32_t written = 0;
    ASSERT_EQ(stream->Write("RIFF", 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(test::TempHome::readFile(path), "RIFFDATAMORE!!");
    // Still 14: the header replaced the first four bytes, and opening the file again for it did
    // not cut off the rest.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 14u);
    EXPECT_TRUE(h.Events().empty());
}

TEST(FileWriter, ANewNameTakesEffectAtTheNextRun) {
    test::TempHome home;
    ComPtr<TFileWriter> w(new TFileWriter());
    FilterHarness h(w, StreamType());
    const std::string first = home.root() + "/1.bin", second = home.root() + "/2.bin";
    ASSERT_EQ(w->SetFileName(first, nullptr), S_OK);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    ASSERT_EQ(h.source->Push(At("one", 0)), S_OK);
    // Given while the graph runs, so the open file stays in use: the next sample still goes to the
    // first one.
    ASSERT_EQ(w->SetFileName(second, nullptr), S_OK);
    ASSERT_EQ(h.source->Push(At("ONE", 0)), S_OK);
    h.Stop();
    ASSERT_EQ(h.Run(), S_OK);
    ASSERT_EQ(h.source->Push(At("two", 0)), S_OK);
    h.Stop();
    // Both samples of the first run went to offset 0, so the capitals show that the second landed
    // over the first in the same file.
    EXPECT_EQ(test::TempHome::readFile(first), "ONE");
    EXPECT_EQ(test::TempHome::readFile(second), "two");
    std::string name;
    w->GetCurFile(&name, nullptr);
    EXPECT_EQ(name, second);
}

TEST(FileWriter, FailingWritesEndTheStreamWithAnEvent) {
    ComPtr<TFileWriter> w(new TFileWriter());
    FilterHarness h(w, StreamType());
    // A Linux device that opens normally and fails each write as if the disk were full, so the run
    // starts and the error comes with the first sample.
    ASSERT_EQ(w->SetFileName("/dev/full", nullptr), S_OK);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    EXPECT_EQ(h.source->Push(At("lost", std::nullopt)), STG_E_MEDIUMFULL);
    // The error stays: a later sample gets the same answer, but no second event is sent, as the
    // count below shows.
    EXPECT_EQ(h.source->Push(At("lost", std::nullopt)), STG_E_MEDIUMFULL);
    const auto events = h.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_ERRORABORT);
    // The event's first parameter is wider than an HRESULT and carries the failure code, hence the
    // cast.
    EXPECT_EQ(HRESULT(events[0].p1), STG_E_MEDIUMFULL);
}

TEST(FileWriter, RunFailsWithoutAUsableFile) {
    test::TempHome home;
    // The empty string stands for a writer that was never given a name; the other name points into
    // a folder that does not exist.
    for (const std::string& name : {std::string(), home.root() + "/missing/folder/x.wav"}) {
        ComPtr<TFileWriter> w(new TFileWriter());
        FilterHarness h(w, StreamType());
        if (!name.empty())
            w->SetFileName(name, nullptr);
        ASSERT_EQ(h.ConnectInput(), S_OK);
        EXPECT_TRUE(FAILED(h.Run())) << name;
        FILTER_STATE st;
        w->GetState(0, &st);
        // A failed Run must not leave the filter half started.
        EXPECT_EQ(st, State_Stopped);
    }
}

namespace {

// Passes stream bytes on and, at StopStreaming, writes a header at offset 0 through
// the file writer's stream, as the WAV and AVI writers do.
class HeaderWriter : public TBCTransInPlaceFilter {
public:
    // The last argument is false, unlike that of a filter that changes the data: Transform leaves
    // the bytes as they are.
    HeaderWriter() : TBCTransInPlaceFilter("header writer", GUID_NULL, false) {}
    HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT Transform(IMediaSample*) override { return S_OK; }
    // Notes the state of the filter downstream before its own base class stops. The initial
    // State_Running means that an unconnected output leaves the flag false.
    HRESULT Stop() override {
        FILTER_STATE st = State_Running;
        if (IPin* peer = Output()->GetConnected())
            OwnerOf(peer)->GetState(0, &st);
        writerStoppedFirst = st == State_Stopped;
        return TBCTransInPlaceFilter::Stop();
    }
    // The base class calls this while it stops. The stream is asked of the connected input pin,
    // not of the filter, and it must still accept a write although the file writer has already
    // stopped.
    HRESULT StopStreaming() override {
        auto stream = query<IStream>(Output()->GetConnected());
        if (!stream)
            return E_FAIL;
        uint32_t n;
        stream->Seek(0, STREAM_SEEK_SET, nullptr);
        return stream->Write("HDR!", 4, &n);
    }
    bool writerStoppedFirst = false;
};

} // namespace

TEST(FileWriter, TheFileIsCompleteBeforeTheUpstreamStopAndTakesItsHeader) {
    test::TempHome home;
    const std::string path = home.root() + "/rec.wav";
    ComPtr<HeaderWriter> upstream(new HeaderWriter());
    FilterHarness h(upstream, StreamType());
    // The file writer takes the place of the harness's sink behind the filter under test, so it is
    // added and connected by hand. Its name has to be set before the run, which opens the file.
    ComPtr<TFileWriter> w(new TFileWriter());
    w->SetFileName(path, nullptr);
    h.graph->AddFilter(w, "File Writer");
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.graph->ConnectDirect(PinsOf(upstream)[1], PinsOf(w)[0], nullptr), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    // Starting at offset 4 leaves just the room for the four header bytes that the stop writes.
    ASSERT_EQ(h.source->Push(At("body", 4)), S_OK);
    ASSERT_EQ(h.Stop(), S_OK);
    EXPECT_TRUE(upstream->writerStoppedFirst);
    EXPECT_EQ(test::TempHome::readFile(path), "HDR!body");
}
