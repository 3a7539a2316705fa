// The AVI multiplexer in a graph, in front of a file sink that offers its byte stream the
// way the file writer does: pin order, DV type 1 and type 2 files read by ffprobe,
// dropped frames, interleaving settings, RIFF rollover, a failing disk.
#include "platform/ds/filters/AviMux.h"
#include "DvTestTools.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/ds/filters/FileWriter.h"
#include "support/FilterHarness.h"
#include "support/StreamSink.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ds;
using namespace dvtest;
using harness::SampleSpec;
using harness::SourceFilter;
using harness::StreamSink;

namespace {

// Puts the AVI multiplexer in a filter graph, pushes DV frames and blocks of silence into it, and
// checks the resulting file, the returned codes and the graph's events. Tests that use MuxGraph
// get the multiplexer already joined to a StreamSink; they add sources with input() before run(),
// push samples, and call stop() before they open the file, because the multiplexer still writes at
// the stop. The tests about removing the file and about /dev/full build their own graph around
// TFileWriter instead, since the outcome depends on the real writer.
struct MuxGraph {
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<harness::ManualClock> clock{new harness::ManualClock};
    ComPtr<TAviMux> mux{new TAviMux};
    ComPtr<StreamSink> sink;
    std::vector<int32_t> events;
    std::vector<HRESULT> aborts; // what each EC_ERRORABORT carried

    explicit MuxGraph(const std::string& path) : sink(new StreamSink(path)) {
        query<IMediaFilter>(g)->SetSyncSource(clock);
        g->AddFilter(mux.get(), "AVI Mux");
        g->AddFilter(sink.get(), "sink");
        // The handler holds a raw this and fills both vectors, so the object must stay at one
        // address for as long as the graph can deliver events.
        query<IMediaEventEx>(g)->SetEventHandler([this](int32_t c, intptr_t p1, intptr_t) {
            events.push_back(c);
            if (c == EC_ERRORABORT)
                aborts.push_back(HRESULT(p1));
        });
        EXPECT_EQ(g->ConnectDirect(pin(mux.get(), 0), pin(sink.get(), 0), nullptr), S_OK);
    }
    // Stops the graph even when a failed ASSERT leaves the test early, while the filters and the
    // event vectors still exist.
    ~MuxGraph() { query<IMediaControl>(g)->Stop(); }
    // An index out of range, negative ones included since they turn into huge size_t values, gives
    // a null pin.
    static ComPtr<IPin> pin(IBaseFilter* f, int n) {
        std::vector<ComPtr<IPin>> pins;
        f->EnumPins(&pins);
        return size_t(n) < pins.size() ? pins[size_t(n)] : nullptr;
    }
    // Call it while the graph is stopped, once per stream. The pin count grows with each
    // connection, so it also keeps the source names distinct: src2 for the first, src3 for the
    // second.
    ComPtr<SourceFilter> input(AM_MEDIA_TYPE type, int bufferSize) {
        ComPtr<SourceFilter> src(new SourceFilter(std::move(type), 4, bufferSize));
        g->AddFilter(src.get(), "src" + std::to_string(mux->GetPinCount()));
        // The free input is always the last pin.
        EXPECT_EQ(
            g->ConnectDirect(pin(src.get(), 0), pin(mux.get(), mux->GetPinCount() - 1), nullptr),
            S_OK);
        return src;
    }
    HRESULT run() { return query<IMediaControl>(g)->Run(); }
    // The order matters: stopping the graph makes the multiplexer write its indexes, so the sink
    // can be closed only afterwards.
    void stop() {
        query<IMediaControl>(g)->Stop();
        sink->close();
    }
};

// Times are in units of 100 ns, so 400000 is 40 ms, one PAL frame: frame 3 runs from 1200000 to
// 1600000. The media times carry the plain frame number, 3 to 4.
SampleSpec frameSample(const std::vector<uint8_t>& f, int64_t n) {
    SampleSpec s;
    s.data = f;
    s.start = n * 400000;
    s.stop = (n + 1) * 400000;
    s.mediaStart = n;
    s.mediaStop = n + 1;
    s.sync = true;
    return s;
}

// Silence in 16-bit stereo, four bytes per sample. 1920 samples make 7680 bytes, exactly the
// buffer size the sound sources are given, and last 40 ms at 48 kHz, as long as one picture.
SampleSpec pcmSample(int samples, int64_t n) {
    SampleSpec s;
    s.data.assign(size_t(samples) * 4, 0);
    s.start = n * 400000;
    s.stop = (n + 1) * 400000;
    return s;
}

using AviMuxTest = DvFramesTest<50, 0>;

TEST_F(AviMuxTest, PinZeroIsTheOutputAndAFreeInputIsAlwaysLast) {
    MuxGraph m(dir_->file("pins.avi"));
    EXPECT_EQ(m.mux->GetPinCount(), 2);
    PIN_DIRECTION d;
    MuxGraph::pin(m.mux.get(), 0)->QueryDirection(&d);
    EXPECT_EQ(d, PINDIR_OUTPUT);
    m.input(MakeDvVideoType(true), 144000);
    // Connecting the free input makes a new one appear, so the count goes from 2 to 3, and then to
    // 4 with the sound connected.
    EXPECT_EQ(m.mux->GetPinCount(), 3);
    m.input(MakePcmType(48000, 2, 16), 7680);
    EXPECT_EQ(m.mux->GetPinCount(), 4);
    MuxGraph::pin(m.mux.get(), 3)->QueryDirection(&d);
    EXPECT_EQ(d, PINDIR_INPUT);
}

TEST_F(AviMuxTest, DvType1FileIsOneInterleavedStreamThatFfprobeReads) {
    const std::string f = dir_->file("type1.avi");
    {
        MuxGraph m(f);
        auto src = m.input(MakeDvInterleavedType(true), 144000);
        ASSERT_EQ(m.run(), S_OK);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(src->Push(frameSample((*pal_)[size_t(i)], i)), S_OK);
        m.stop();
        EXPECT_TRUE(m.events.empty());
    }
    std::string out;
    run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
         "stream=codec_name,nb_read_packets", "-of", "csv=p=0", f},
        &out);
    EXPECT_NE(out.find("dvvideo,50"), std::string::npos) << out;
    EXPECT_NE(out.find("pcm_s16le"), std::string::npos) << out;
    const auto bytes = readFile(f);
    const int64_t strh = findFourCC(bytes, "strh");
    // In the file the four letters strh are followed by a four-byte size, so the stream type
    // starts 8 bytes in. One iavs stream carries both picture and sound.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[size_t(strh) + 8]), 4), "iavs");
    // The search resumes just past the first match; -1 means there is no second stream header.
    EXPECT_EQ(findFourCC(bytes, "strh", size_t(strh) + 4), -1);
    // The DVINFO is the first frame's, not the declared one.
    const int64_t strf = findFourCC(bytes, "strf");
    // Skipping the chunk's name and size lands on the first field of the DVINFO. It must equal the
    // four data bytes of the frame's audio pack, whose first byte is only its identifier, hence
    // the + 1.
    EXPECT_EQ(le32(&bytes[size_t(strf) + 8]),
              le32(dv::findAauxPack((*pal_)[0].data(), 0, 0x50) + 1));
}

TEST_F(AviMuxTest, DvType2WithDroppedFramesKeepsItsDuration) {
    const std::string f = dir_->file("type2.avi");
    {
        MuxGraph m(f);
        auto v = m.input(MakeDvVideoType(true), 144000);
        auto a = m.input(MakePcmType(48000, 2, 16), 7680);
        ASSERT_EQ(m.run(), S_OK);
        for (int i = 0; i < 50; ++i) {
            // Frames 20 to 24 never reach the multiplexer; their sound does.
            if (i < 20 || i >= 25) {
                // The offset of 1000 frames puts the pictures 40 s later than the sound, in both
                // stream and media times. It must not show up in the file as a gap of its own;
                // only the jump from 19 to 25 counts.
                ASSERT_EQ(v->Push(frameSample((*pal_)[size_t(i)], i + 1000)), S_OK);
            }
            ASSERT_EQ(a->Push(pcmSample(1920, i)), S_OK);
        }
        m.stop();
    }
    const std::string vs = probeStream(f, "v:0");
    EXPECT_EQ(value(vs, "codec_name"), "dvvideo");
    EXPECT_EQ(value(vs, "width"), "720");
    // 50 frames at 25 per second make 2.0 s, although only 45 were pushed; without the five
    // missing places it would be 1.8 s. The tolerance is far below the 0.04 s of a single frame.
    EXPECT_NEAR(std::stod(value(vs, "duration")), 2.0, 0.002);
    EXPECT_EQ(value(probeStream(f, "a:0"), "codec_name"), "pcm_s16le");
    // Counts 16-bit values, two per stereo sample: 192000, so no sound is lost around the dropped
    // pictures.
    EXPECT_EQ(decodeAudio(f).size(), 50u * 1920 * 2);
}

// A run stopped before its first picture (a camcorder lost at once) leaves no file that
// readers would refuse, through the file writer as the recordings write; a run with one
// picture keeps its file.
TEST_F(AviMuxTest, ARunStoppedBeforeItsFirstPictureRemovesItsFile) {
    struct Case {
        const char* name;
        bool type1;
        int pictures; // DV frames pushed before the stop, each with its sound
        int sound;    // blocks of sound pushed without a picture
    };
    // Sound alone does not save a file: type2-sound pushes three blocks and its file must still
    // go. type2-picture is the counterpart that must survive.
    for (const Case& c :
         {Case{"type1", true, 0, 0}, Case{"type2", false, 0, 0}, Case{"type2-sound", false, 0, 3},
          Case{"type2-picture", false, 1, 0}, Case{"pipe", true, 0, 0}}) {
        SCOPED_TRACE(c.name);
        const std::string f = dir_->file(std::string("empty-") + c.name + ".avi");
        // Only a file of the recording's own goes: a pipe named as the file stays.
        const bool pipe = std::string(c.name) == "pipe";
        if (pipe) {
            ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
        }
        {
            ComPtr<IGraphBuilder> g = CreateFilterGraph();
            ComPtr<TAviMux> mux(new TAviMux);
            ComPtr<TFileWriter> writer(new TFileWriter);
            std::vector<int32_t> events;
            query<IMediaEventEx>(g)->SetEventHandler(
                [&events](int32_t code, intptr_t, intptr_t) { events.push_back(code); });
            ASSERT_EQ(writer->SetFileName(f, nullptr), S_OK);
            ASSERT_EQ(g->AddFilter(mux, "mux"), S_OK);
            ASSERT_EQ(g->AddFilter(writer, "file"), S_OK);
            ASSERT_EQ(g->ConnectDirect(MuxGraph::pin(mux, 0), MuxGraph::pin(writer, 0), nullptr),
                      S_OK);
            // Pictures come from sources[0]. sources[1], the sound, exists for type 2 only, so a
            // type 1 case must keep both of its counts at 0 or the loops below would index past
            // the end.
            std::vector<ComPtr<SourceFilter>> sources;
            sources.emplace_back(new SourceFilter(
                c.type1 ? MakeDvInterleavedType(true) : MakeDvVideoType(true), 4, 144000));
            if (!c.type1)
                sources.emplace_back(new SourceFilter(MakePcmType(48000, 2, 16), 4, 7680));
            for (size_t i = 0; i < sources.size(); ++i) {
                ASSERT_EQ(g->AddFilter(sources[i], "src" + std::to_string(i)), S_OK);
                ASSERT_EQ(g->ConnectDirect(sources[i]->Output(),
                                           MuxGraph::pin(mux, mux->GetPinCount() - 1), nullptr),
                          S_OK);
            }
            ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
            for (int i = 0; i < c.pictures; ++i) {
                ASSERT_EQ(sources[0]->Push(frameSample((*pal_)[size_t(i)], i)), S_OK);
                ASSERT_EQ(sources[1]->Push(pcmSample(1920, i)), S_OK);
            }
            for (int i = 0; i < c.sound; ++i)
                ASSERT_EQ(sources[1]->Push(pcmSample(1920, i)), S_OK);
            EXPECT_EQ(query<IMediaControl>(g)->Stop(), S_OK);
            // Gives events still queued a chance to arrive before the check: removing an empty
            // recording is not reported as an error.
            harness::ProcessEvents();
            EXPECT_TRUE(events.empty());
        }
        if (pipe) {
            EXPECT_EQ(std::filesystem::status(f).type(), std::filesystem::file_type::fifo);
        } else if (c.pictures == 0) {
            EXPECT_FALSE(std::filesystem::exists(f));
        } else {
            EXPECT_EQ(value(probeStream(f, "v:0"), "nb_read_packets"), "1");
        }
    }
}

TEST_F(AviMuxTest, InterleavingIsSetWhileStoppedOnly) {
    MuxGraph m(dir_->file("mode.avi"));
    ComPtr<IConfigInterleaving> cfg =
        query<IConfigInterleaving>(static_cast<IBaseFilter*>(m.mux.get()));
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->put_Mode(INTERLEAVE_NONE), S_OK);
    InterleavingMode mode;
    cfg->get_Mode(&mode);
    EXPECT_EQ(mode, INTERLEAVE_NONE);
    // Lies outside the InterleavingMode enumeration, so it must be refused by value, while the
    // graph is still stopped.
    EXPECT_EQ(cfg->put_Mode(InterleavingMode(7)), E_INVALIDARG);
    auto src = m.input(MakeDvVideoType(true), 144000);
    ASSERT_EQ(m.run(), S_OK);
    EXPECT_EQ(cfg->put_Mode(INTERLEAVE_FULL), VFW_E_NOT_STOPPED);
    // A picture is written so that the file can be probed at the end, which shows that
    // INTERLEAVE_NONE also gives a readable file.
    ASSERT_EQ(src->Push(frameSample((*pal_)[0], 0)), S_OK);
    m.stop();
    EXPECT_EQ(value(probeStream(dir_->file("mode.avi"), "v:0"), "nb_read_packets"), "1");
}

TEST_F(AviMuxTest, SmallRiffLimitRollsOverIntoAvixParts) {
    const std::string f = dir_->file("rollover.avi");
    {
        MuxGraph m(f);
        // 50 frames of 144000 bytes are 7.2 MB, while a part of 1.6 MB has room for about 11 of
        // them, so the file has to roll over several times.
        m.mux->SetRiffLimit(1600 * 1000);
        auto src = m.input(MakeDvInterleavedType(true), 144000);
        ASSERT_EQ(m.run(), S_OK);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(src->Push(frameSample((*pal_)[size_t(i)], i)), S_OK);
        m.stop();
    }
    // AVIX is the form type of the RIFF parts after the first. Finding it proves the rollover; the
    // packet count below proves that a reader follows the frames across all parts.
    EXPECT_GT(findFourCC(readFile(f), "AVIX"), 0);
    std::string out;
    run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_packets", "-of", "csv=p=0", f},
        &out);
    EXPECT_EQ(out, "50\n");
}

TEST_F(AviMuxTest, AFullDiskEndsTheStreamWithAnError) {
    MuxGraph m(dir_->file("full.avi"));
    // Seven frames of 144000 bytes already make 1008000, so the failure comes well within the 20
    // pushes allowed below. The loop ends at the first failing push, whose code stays in last.
    m.sink->failAfter = 1000000;
    auto src = m.input(MakeDvInterleavedType(true), 144000);
    ASSERT_EQ(m.run(), S_OK);
    HRESULT last = S_OK;
    for (int i = 0; i < 20 && SUCCEEDED(last); ++i)
        last = src->Push(frameSample((*pal_)[size_t(i)], i));
    EXPECT_EQ(last, STG_E_MEDIUMFULL) << "the write error is returned upstream as it is";
    m.stop();
    harness::ProcessEvents();
    EXPECT_EQ(m.aborts, std::vector<HRESULT>{STG_E_MEDIUMFULL}) << "once, with the disk's error";
}

TEST_F(AviMuxTest, ThroughTheFileWriterAFullDiskIsToldOnce) {
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<TAviMux> mux(new TAviMux);
    ComPtr<TFileWriter> writer(new TFileWriter);
    ComPtr<SourceFilter> src(new SourceFilter(MakeDvInterleavedType(true), 4, 144000));
    std::vector<std::pair<int32_t, HRESULT>> events;
    query<IMediaEventEx>(g)->SetEventHandler([&events](int32_t c, intptr_t p1, intptr_t) {
        events.push_back({c, HRESULT(p1)});
    });
    // On Linux /dev/full opens normally but fails writes with "no space left", which gives a full
    // disk without filling one.
    ASSERT_EQ(writer->SetFileName("/dev/full", nullptr), S_OK);
    for (auto [f, name] :
         {std::pair<IBaseFilter*, const char*>{src, "src"}, {mux, "mux"}, {writer, "file"}})
        ASSERT_EQ(g->AddFilter(f, name), S_OK);
    ASSERT_EQ(g->ConnectDirect(MuxGraph::pin(mux, 0), MuxGraph::pin(writer, 0), nullptr), S_OK);
    // With no source connected yet, pin 1 is the one free input.
    ASSERT_EQ(g->ConnectDirect(src->Output(), MuxGraph::pin(mux, 1), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
    EXPECT_EQ(src->Push(frameSample((*pal_)[0], 0)), STG_E_MEDIUMFULL);
    // The second push must fail with the same code, yet add no second event; nor may the stop.
    EXPECT_EQ(src->Push(frameSample((*pal_)[1], 1)), STG_E_MEDIUMFULL);
    EXPECT_EQ(query<IMediaControl>(g)->Stop(), S_OK);
    harness::ProcessEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<int32_t, HRESULT>{EC_ERRORABORT, STG_E_MEDIUMFULL}));
}

TEST_F(AviMuxTest, IndexesThatCannotBeWrittenAtTheStopAreReported) {
    MuxGraph m(dir_->file("full-at-stop.avi"));
    auto src = m.input(MakeDvInterleavedType(true), 144000);
    ASSERT_EQ(m.run(), S_OK);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(src->Push(frameSample((*pal_)[size_t(i)], i)), S_OK);
    // Sets the limit to what has been written so far, so the five frames are in and the next write
    // fails. That write comes from the stop, where no Push can return the error, so the event is
    // what tells of it.
    m.sink->failAfter = int64_t(m.sink->bytes);
    m.stop();
    harness::ProcessEvents();
    EXPECT_EQ(m.aborts, std::vector<HRESULT>{STG_E_MEDIUMFULL});
}

} // namespace
