// The DV filters in small graphs: splitter outputs and pass-through, the muxer keeping
// every block but the sound and giving the sound back through the splitter, decoder
// sizes, encoder standards and scaling.
#include "DvTestTools.h"
#include "platform/ds/filters/DVAudio.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVMuxer.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/ds/filters/DVVideoDecoder.h"
#include "platform/ds/filters/DVVideoEncoder.h"
#include "support/ErrorStream.h"
#include "support/FilterHarness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ds;
using namespace dvtest;
using harness::SampleSpec;
using harness::SinkFilter;
using harness::SourceFilter;

namespace {

// A graph of our own with a manual clock, run and stopped by the test.
struct Graph {
    // Declared before the filters in each test that uses it, so it is destroyed after their
    // pointers. The filters stay alive through the graph's own references until the destructor has
    // stopped it.
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<harness::ManualClock> clock{new harness::ManualClock};
    // Set before the first run, since a graph with no clock chosen would pick one itself and tie
    // the test to real time. No test in this file moves the manual clock.
    Graph() { query<IMediaFilter>(g)->SetSyncSource(clock); }
    // Covers a test that leaves early through a failed ASSERT while the graph is still running.
    // After a normal stop this is a second, harmless call.
    ~Graph() { stop(); }
    // A failed ASSERT returns from this function but not from the calling test. The failure is
    // recorded and the test goes on to its connect calls.
    void add(IBaseFilter* f, const std::string& name) { ASSERT_EQ(g->AddFilter(f, name), S_OK); }
    // Pins are given by their position in EnumPins and listed afresh on each call, because the
    // splitter and the muxer gain pins as they are connected. An index taken before a connection
    // may name another pin after it.
    HRESULT connect(IBaseFilter* from, int outPin, IBaseFilter* to, int inPin) {
        std::vector<ComPtr<IPin>> a, b;
        from->EnumPins(&a);
        to->EnumPins(&b);
        // The casts turn a negative index into a huge one, so this one comparison refuses both
        // ends of the range.
        if (size_t(outPin) >= a.size() || size_t(inPin) >= b.size())
            return E_INVALIDARG;
        // ConnectDirect puts no converter between the two pins, so a success means that the
        // filters agree by themselves. The null type leaves the choice of format to them.
        return g->ConnectDirect(a[size_t(outPin)], b[size_t(inPin)], nullptr);
    }
    HRESULT run() { return query<IMediaControl>(g)->Run(); }
    void stop() { query<IMediaControl>(g)->Stop(); }
};

// Counts inputs and outputs together: a connected splitter with one sound pair gives 3, for its
// input, the video and the sound.
int pinCount(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    return int(pins.size());
}

// Times are in units of 100 ns, and each frame stops where the next one starts. With n = 3 and a
// duration of 333667 the sample runs from 1001001 to 1334668, and its media times are 3 to 4.
SampleSpec frameSample(const std::vector<uint8_t>& f, int n, REFERENCE_TIME duration) {
    SampleSpec s;
    s.data = f;
    s.start = n * duration;
    s.stop = (n + 1) * duration;
    s.mediaStart = n;
    s.mediaStop = n + 1;
    s.sync = true;
    return s;
}

using DVFiltersTest = DvFramesTest<10, 10>;

// No frame is pushed and the graph never runs here: the outputs and their rates must come from the
// connection type alone.
TEST_F(DVFiltersTest, SplitterOutputsFollowTheDeclaredFormat) {
    struct Case {
        const char* name;
        AM_MEDIA_TYPE type;
        // Pins expected once connected: the input, the video output and one output per stereo
        // pair, so two pairs make 4.
        int pins;
        int rate;
    };
    // A type with no format block, so nothing in it tells the rate or the number of pairs. The
    // last case expects one pair at 48 kHz from it.
    AM_MEDIA_TYPE bare;
    bare.majortype = MEDIATYPE_Interleaved;
    bare.subtype = MEDIASUBTYPE_dvsd;
    bare.lSampleSize = uint32_t(dv::FrameSize625);
    for (const Case& c : {Case{"two channels", MakeDvInterleavedType(true, 48000), 3, 48000},
                          Case{"32 kHz", MakeDvInterleavedType(false, 32000), 3, 32000},
                          Case{"four channels", MakeDvInterleavedType(true, 32000, 2), 4, 32000},
                          Case{"no DVINFO", bare, 3, 48000}}) {
        SCOPED_TRACE(c.name);
        Graph g;
        ComPtr<SourceFilter> src(new SourceFilter(c.type));
        ComPtr<IBaseFilter> split(new TDVSplitter);
        g.add(src, "src");
        g.add(split, "split");
        EXPECT_EQ(pinCount(split), 1) << "outputs appear with the input connection";
        ASSERT_EQ(g.connect(src, 0, split, 0), S_OK);
        // An ASSERT rather than an EXPECT, because the code below indexes the pins up to this
        // count.
        ASSERT_EQ(pinCount(split), c.pins);
        std::vector<ComPtr<IPin>> pins;
        split->EnumPins(&pins);
        std::vector<AM_MEDIA_TYPE> types;
        pins[1]->EnumMediaTypes(&types);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types[0].majortype, MEDIATYPE_Video);
        EXPECT_EQ(types[0].subtype, MEDIASUBTYPE_dvsd);
        for (int p = 2; p < c.pins; ++p) {
            // Emptied for each pin, so that an output offering no type fails the check below
            // instead of passing on the previous pin's list.
            types.clear();
            pins[size_t(p)]->EnumMediaTypes(&types);
            ASSERT_FALSE(types.empty());
            // WaveFormat() is checked for null first, as the next lines read through it.
            ASSERT_NE(types[0].WaveFormat(), nullptr);
            EXPECT_EQ(types[0].WaveFormat()->nSamplesPerSec, uint32_t(c.rate));
            EXPECT_EQ(types[0].WaveFormat()->nChannels, 2);
            EXPECT_EQ(types[0].WaveFormat()->wBitsPerSample, 16);
        }
    }
}

// Video and sound are taken from the same run, so the test also shows that both outputs keep the
// same timeline.
TEST_F(DVFiltersTest, SplitterPassesFramesWithTheirTimesAndDecodesTheSound) {
    Graph g;
    ComPtr<SourceFilter> src(new SourceFilter(MakeDvInterleavedType(true), 4, 144000));
    ComPtr<IBaseFilter> split(new TDVSplitter);
    ComPtr<SinkFilter> video(new SinkFilter), audio(new SinkFilter);
    g.add(src, "src");
    g.add(split, "split");
    g.add(video, "video");
    g.add(audio, "audio");
    ASSERT_EQ(g.connect(src, 0, split, 0), S_OK);
    ASSERT_EQ(g.connect(split, 1, video, 0), S_OK);
    ASSERT_EQ(g.connect(split, 2, audio, 0), S_OK);
    ASSERT_EQ(g.run(), S_OK);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(src->Push(frameSample((*pal_)[size_t(i)], i, 400000)), S_OK);
    // Stopped before the sinks are read, so that no sample can arrive in the meantime.
    g.stop();

    const auto v = video->Samples();
    // The loop below indexes both lists up to 9, so a missing sample has to end the test here.
    ASSERT_EQ(v.size(), 10u);
    const auto a = audio->Samples();
    ASSERT_EQ(a.size(), 10u);
    std::vector<int16_t> pcm;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(v[size_t(i)].data, (*pal_)[size_t(i)]);
        EXPECT_EQ(v[size_t(i)].start, i * 400000);
        EXPECT_EQ(v[size_t(i)].mediaStart, i);
        EXPECT_EQ(a[size_t(i)].start, i * 400000) << "the sound keeps the frame's start";
        // At 25 frames a second, 48000 / 25 = 1920 samples, each of two channels of 2 bytes: 7680
        // bytes per frame.
        EXPECT_EQ(a[size_t(i)].data.size(), 1920u * 4);
        const auto* s = reinterpret_cast<const int16_t*>(a[size_t(i)].data.data());
        // The size is in bytes and the pointer steps over 16-bit values, hence the half: 3840
        // values per frame.
        pcm.insert(pcm.end(), s, s + a[size_t(i)].data.size() / 2);
    }
    // The same samples as ffmpeg's DV reader gets from these frames.
    const auto ref = decodeAudio(dir_->file("fixture-pal.dv"));
    // std::equal reads as many values from ref as pcm holds, 10 x 3840 = 38400 here. A longer
    // reference is accepted, a shorter one would be read past its end.
    ASSERT_GE(ref.size(), pcm.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ref.begin()));
}

TEST_F(DVFiltersTest, SplitterPassesTheFrameItselfReadOnly) {
    // The video output hands on the frame it received, not a copy of it: its data is one
    // of the source's buffers, marked read-only for whoever would write on it.
    Graph g;
    ComPtr<SourceFilter> src(new SourceFilter(MakeDvInterleavedType(true), 4, 144000));
    // Held by its own class rather than as IBaseFilter, since GetPin is called on it below.
    ComPtr<TDVSplitter> split(new TDVSplitter);
    ComPtr<SinkFilter> video(new SinkFilter);
    g.add(src, "src");
    g.add(split, "split");
    g.add(video, "video");
    ASSERT_EQ(g.connect(src, 0, split, 0), S_OK);
    ASSERT_EQ(g.connect(split, 1, video, 0), S_OK);
    ASSERT_EQ(g.run(), S_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(src->Push(frameSample((*pal_)[size_t(i)], i, 400000)), S_OK);
    // The addresses of the source's buffers, to be compared with those the sink saw. They serve as
    // identities and are not read through.
    std::vector<const uint8_t*> sourceBuffers;
    std::vector<ComPtr<IMediaSample>> held;
    // Pin 0 is the input, and its allocator is the one agreed with the source. It has to be asked
    // while the graph runs, because GetBuffer fails once a stop has decommitted the allocator.
    IMemAllocator* pool = static_cast<TBCBaseInputPin*>(split->GetPin(0))->Allocator();
    ASSERT_NE(pool, nullptr);
    // Takes free buffers until none is left; without AM_GBF_NOWAIT the last call would block for
    // ever. A buffer still in use elsewhere would not be listed.
    for (ComPtr<IMediaSample> s; pool->GetBuffer(s, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK;) {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        sourceBuffers.push_back(p);
        // Keeping each sample stops the pool from giving the same buffer again, which would make
        // this loop endless.
        held.push_back(std::move(s));
    }
    // Gives the buffers back to the pool before the graph stops.
    held.clear();
    g.stop();
    const auto v = video->Samples();
    ASSERT_EQ(v.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[size_t(i)].data, (*pal_)[size_t(i)]);
        EXPECT_EQ(v[size_t(i)].start, i * 400000);
        EXPECT_TRUE(v[size_t(i)].readOnly);
        // Equal bytes would also come from a copy. Finding the address among the source's buffers
        // is what shows that the frame itself was passed on.
        EXPECT_NE(std::find(sourceBuffers.begin(), sourceBuffers.end(), v[size_t(i)].buffer),
                  sourceBuffers.end());
    }
}

// Five frames go in and four sound samples come out. The two with unusable packs become silence of
// the right length, while the one of the other system disappears without using up a place.
TEST_F(DVFiltersTest, DamagedFramesKeepTheirPlaceInTheSoundAsSilence) {
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "625" : "525");
        const auto& good = pal ? *pal_ : *ntsc_;
        // A 525-line frame lasts 1001/30000 s, which is 333666.67 units of 100 ns, rounded up
        // here.
        const REFERENCE_TIME duration = pal ? 400000 : 333667;
        Graph g;
        ComPtr<SourceFilter> src(new SourceFilter(MakeDvInterleavedType(pal), 4, 144000));
        ComPtr<TDVSplitter> split(new TDVSplitter);
        ComPtr<SinkFilter> audio(new SinkFilter);
        g.add(src, "src");
        g.add(split, "split");
        g.add(audio, "audio");
        ASSERT_EQ(g.connect(src, 0, split, 0), S_OK);
        ASSERT_EQ(g.connect(split, 2, audio, 0), S_OK);
        ASSERT_EQ(g.run(), S_OK);
        // good, damaged of its own size, good: the damaged one as libdv would misread it;
        // then a frame of the other system, which no output can carry, and one whose
        // audio packs are zeroed, which keeps its place as silence too.
        auto zeroed = good[3];
        // Clears the 5-byte pack that follows the 3-byte ID in each of the 9 sound blocks of a
        // sequence. The IDs and the samples stay, so the frame still has its shape but no longer
        // says what sound it holds.
        for (int s = 0; s < dv::sequences(zeroed.data()); ++s)
            for (int j = 0; j < 9; ++j)
                std::fill_n(&zeroed[dv::audioBlockOffset(s, j) + 3], 5, 0);
        ASSERT_EQ(src->Push(frameSample(good[0], 0, duration)), S_OK);
        ASSERT_EQ(src->Push(frameSample(contradictoryFrame(pal), 1, duration)), S_OK);
        ASSERT_EQ(src->Push(frameSample(good[2], 2, duration)), S_OK);
        // The push still returns S_OK: a frame that cannot be carried is dropped and counted, and
        // does not end the stream.
        ASSERT_EQ(src->Push(frameSample((pal ? *ntsc_ : *pal_)[0], 3, duration)), S_OK);
        // Sent with number 3 again, as the dropped frame before it leaves that place free. This
        // becomes a[3] below.
        ASSERT_EQ(src->Push(frameSample(zeroed, 3, duration)), S_OK);
        g.stop();
        // The contradictory frame and the zeroed one. The frame of the other system counts as
        // dropped, not as damaged.
        EXPECT_EQ(split->DamagedAudioFrames(), 2);
        EXPECT_EQ(split->DroppedFrames(), 1);
        const auto a = audio->Samples();
        ASSERT_EQ(a.size(), 4u);
        EXPECT_TRUE(
            std::all_of(a[3].data.begin(), a[3].data.end(), [](uint8_t b) { return b == 0; }));
        for (int i = 0; i < 4; ++i) {
            // Silence must have the length the frame would have carried, or later sound would
            // drift against the picture. At 525 lines the four sizes are 1600, 1602, 1602 and 1602
            // samples, times 4 bytes.
            EXPECT_EQ(a[size_t(i)].data.size(), size_t(dv::samplesForFrame(pal, 48000, i)) * 4);
            EXPECT_EQ(a[size_t(i)].start, i * duration);
            EXPECT_FALSE(a[size_t(i)].hasType) << "the format stays";
        }
        EXPECT_TRUE(
            std::all_of(a[1].data.begin(), a[1].data.end(), [](uint8_t b) { return b == 0; }));
        // The good frame after the damaged one must carry real sound, otherwise a splitter that
        // gave nothing but silence would pass.
        EXPECT_FALSE(
            std::all_of(a[2].data.begin(), a[2].data.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(DVFiltersTest, FourChannelTapesComeOutOfTwoAudioOutputs) {
    // A 32 kHz 12-bit frame: the sound blocks of a 16-bit encode, marked 12-bit.
    auto frame = (*pal_)[0];
    dv::AudioEncoder enc;
    // 1280 samples are one 625-line frame at 32 kHz, 32000 / 25. Their value does not come back,
    // since the bytes are read as 12-bit sound afterwards, so only sizes and times are checked
    // below.
    std::vector<int16_t> pcm(1280 * 2, 1000);
    ASSERT_TRUE(enc.encode(frame.data(), pcm.data(), 1280, 32000));
    for (int s = 0; s < 12; ++s) {
        for (int j = 0; j < 9; ++j) {
            uint8_t* p = &frame[dv::audioBlockOffset(s, j) + 3];
            // 0x50 marks the audio source pack; other packs must keep their bytes. The low three
            // bits of its last byte give the sample width, where 1 means 12 bits, and the upper
            // bits with the rate code stay: 0x10 would become 0x11.
            if (p[0] == 0x50)
                p[4] = uint8_t((p[4] & ~7) | 1);
        }
    }
    Graph g;
    ComPtr<SourceFilter> src(new SourceFilter(MakeDvInterleavedType(true, 32000, 2), 4, 144000));
    ComPtr<IBaseFilter> split(new TDVSplitter);
    ComPtr<SinkFilter> first(new SinkFilter), second(new SinkFilter);
    g.add(src, "src");
    g.add(split, "split");
    g.add(first, "first");
    g.add(second, "second");
    ASSERT_EQ(g.connect(src, 0, split, 0), S_OK);
    ASSERT_EQ(g.connect(split, 2, first, 0), S_OK);
    ASSERT_EQ(g.connect(split, 3, second, 0), S_OK);
    ASSERT_EQ(g.run(), S_OK);
    ASSERT_EQ(src->Push(frameSample(frame, 0, 400000)), S_OK);
    g.stop();
    for (SinkFilter* sink : {first.get(), second.get()}) {
        const auto got = sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        // Each output carries a stereo pair of its own, widened to 16 bits: 1280 x 2 channels x 2
        // bytes = 5120.
        EXPECT_EQ(got[0].data.size(), 1280u * 4);
        EXPECT_EQ(got[0].start, 0);
    }
}

// The source declares 48 kHz, then sends three frames at 32 kHz and one at 48 kHz. A sample must
// carry a new type exactly where the rate changes, so that what follows can read the new size
// correctly.
TEST_F(DVFiltersTest, SplitterFollowsTheTapeWhenItsRateDiffersFromTheDeclaredOne) {
    const auto frames32 = makeDvFrames(*dir_, true, 3, 32000);
    ASSERT_EQ(frames32.size(), 3u);
    Graph g;
    ComPtr<SourceFilter> src(new SourceFilter(MakeDvInterleavedType(true, 48000), 4, 144000));
    ComPtr<IBaseFilter> split(new TDVSplitter);
    ComPtr<SinkFilter> audio(new SinkFilter);
    g.add(src, "src");
    g.add(split, "split");
    g.add(audio, "audio");
    ASSERT_EQ(g.connect(src, 0, split, 0), S_OK);
    ASSERT_EQ(g.connect(split, 2, audio, 0), S_OK);
    ASSERT_EQ(g.run(), S_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(src->Push(frameSample(frames32[size_t(i)], i, 400000)), S_OK);
    // One of the suite's own 48 kHz frames, to force a second change of rate.
    ASSERT_EQ(src->Push(frameSample((*pal_)[3], 3, 400000)), S_OK);
    g.stop();
    const auto a = audio->Samples();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_TRUE(a[0].hasType) << "the first sample says 32 kHz";
    EXPECT_FALSE(a[1].hasType);
    // 32000 / 25 = 1280 samples against 1920 at the declared rate: the size follows the frame, not
    // the connection.
    EXPECT_EQ(a[0].data.size(), 1280u * 4);
    EXPECT_TRUE(a[3].hasType) << "and back to 48 kHz";
    EXPECT_EQ(a[3].data.size(), 1920u * 4);
}

// The splitter undoes the muxer's work, so the sound that comes back can be compared with what was
// sent, value for value.
TEST_F(DVFiltersTest, MuxerKeepsEveryOtherBlockAndTheSoundComesBackSampleForSample) {
    for (bool pal : {true, false}) {
        SCOPED_TRACE(pal ? "625" : "525");
        const auto& frames = pal ? *pal_ : *ntsc_;
        const REFERENCE_TIME duration = pal ? 400000 : 333667;
        Graph g;
        ComPtr<SourceFilter> vsrc(new SourceFilter(MakeDvVideoType(pal), 4, 144000));
        // Each sound buffer has room for 1944 stereo samples of 4 bytes, above the 1920 that the
        // fullest frame here needs.
        ComPtr<SourceFilter> asrc(new SourceFilter(MakePcmType(48000, 2, 16), 4, 1944 * 4));
        ComPtr<IBaseFilter> mux(new TDVMuxer);
        ComPtr<IBaseFilter> split(new TDVSplitter);
        ComPtr<SinkFilter> video(new SinkFilter), audio(new SinkFilter);
        // The first pair spells out its type so that the others can be plain braces, each
        // converting its own kind of pointer to IBaseFilter.
        for (auto [f, n] : {std::pair<IBaseFilter*, const char*>{vsrc, "v"},
                            {asrc, "a"},
                            {mux, "mux"},
                            {split, "split"},
                            {video, "vo"},
                            {audio, "ao"}})
            g.add(f, n);
        EXPECT_EQ(pinCount(mux), 2);
        // The video has to be connected first, because the audio input appears with that
        // connection and moves the output from index 1 to 2.
        ASSERT_EQ(g.connect(vsrc, 0, mux, 0), S_OK);
        ASSERT_EQ(pinCount(mux), 3) << "pin 1 becomes the audio input, the output pin 2";
        ASSERT_EQ(g.connect(asrc, 0, mux, 1), S_OK);
        ASSERT_EQ(g.connect(mux, 2, split, 0), S_OK);
        ASSERT_EQ(g.connect(split, 1, video, 0), S_OK);
        ASSERT_EQ(g.connect(split, 2, audio, 0), S_OK);
        ASSERT_EQ(g.run(), S_OK);
        std::vector<int16_t> sent;
        for (int i = 0; i < 10; ++i) {
            // The sound is cut as the frames carry it: 1920 samples each at 625 lines, or 1600 and
            // then four times 1602 at 525 lines.
            const int n = dv::samplesForFrame(pal, 48000, i);
            SampleSpec s;
            s.data.resize(size_t(n) * 4);
            auto* pcm = reinterpret_cast<int16_t*>(s.data.data());
            // The values stay between -15000 and 14999, so none is 0x8000, the DV error code,
            // which would not come back as sound. The term in i makes each frame start at another
            // value: -15000, then -11000.
            for (int k = 0; k < 2 * n; ++k)
                pcm[k] = int16_t((i * 4000 + k * 13) % 30000 - 15000);
            sent.insert(sent.end(), pcm, pcm + 2 * n);
            // The sound goes in before its picture, so that the muxer already has it when the
            // frame arrives. A frame without sound would get silence and the comparison would
            // fail.
            ASSERT_EQ(asrc->Push(s), S_OK);
            ASSERT_EQ(vsrc->Push(frameSample(frames[size_t(i)], i, duration)), S_OK);
        }
        g.stop();

        const auto v = video->Samples();
        ASSERT_EQ(v.size(), 10u);
        for (int i = 0; i < 10; ++i) {
            const auto& in = frames[size_t(i)];
            const auto& out = v[size_t(i)].data;
            ASSERT_EQ(out.size(), in.size());
            for (int s = 0; s < dv::sequences(in.data()); ++s) {
                // Every sequence opens with 6 blocks of 80 bytes that hold neither sound nor
                // picture. The sequence number gives their offset, with 12 sequences in a 625-line
                // frame and 10 in a 525-line one.
                const size_t at = size_t(s) * dv::SequenceSize;
                // Header, two subcode and three VAUX blocks: the first 480 bytes.
                ASSERT_EQ(std::memcmp(&in[at], &out[at], 480), 0) << "frame " << i << " seq " << s;
            }
            EXPECT_EQ(v[size_t(i)].start, i * duration);
        }
        // The samples are joined before they are compared, so the lengths count as well: ten
        // 525-line frames must give 16016 stereo samples, or 32032 values.
        std::vector<int16_t> back;
        for (const auto& r : audio->Samples()) {
            const auto* s = reinterpret_cast<const int16_t*>(r.data.data());
            back.insert(back.end(), s, s + r.data.size() / 2);
        }
        EXPECT_EQ(back, sent);
    }
}

// The sound input is connected but nothing is pushed to it. A muxer that kept waiting for sound
// would leave fewer than three samples at the sink.
TEST_F(DVFiltersTest, MuxerFillsMissingSoundWithSilence) {
    Graph g;
    ComPtr<SourceFilter> vsrc(new SourceFilter(MakeDvVideoType(true), 4, 144000));
    ComPtr<SourceFilter> asrc(new SourceFilter(MakePcmType(48000, 2, 16), 4, 1944 * 4));
    ComPtr<IBaseFilter> mux(new TDVMuxer);
    ComPtr<IBaseFilter> split(new TDVSplitter);
    ComPtr<SinkFilter> video(new SinkFilter), audio(new SinkFilter);
    for (auto [f, n] : {std::pair<IBaseFilter*, const char*>{vsrc, "v"},
                        {asrc, "a"},
                        {mux, "mux"},
                        {split, "split"},
                        {video, "vo"},
                        {audio, "ao"}})
        g.add(f, n);
    ASSERT_EQ(g.connect(vsrc, 0, mux, 0), S_OK);
    ASSERT_EQ(g.connect(asrc, 0, mux, 1), S_OK);
    ASSERT_EQ(g.connect(mux, 2, split, 0), S_OK);
    ASSERT_EQ(g.connect(split, 1, video, 0), S_OK);
    ASSERT_EQ(g.connect(split, 2, audio, 0), S_OK);
    ASSERT_EQ(g.run(), S_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(vsrc->Push(frameSample((*pal_)[size_t(i)], i, 400000)), S_OK);
    g.stop();
    const auto a = audio->Samples();
    ASSERT_EQ(a.size(), 3u);
    for (const auto& r : a) {
        // The silence has the full length of a frame and is not an empty sample, so the sound
        // lasts as long as the picture.
        EXPECT_EQ(r.data.size(), 1920u * 4);
        EXPECT_TRUE(std::all_of(r.data.begin(), r.data.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(DVFiltersTest, DecoderGivesRgb24AtFullOrHalfSizeWithTheTimes) {
    struct Case {
        bool pal;
        int32_t resolution;
        int w, h;
    };
    for (const Case& c :
         {Case{true, DVRESOLUTION_FULL, 720, 576}, Case{true, DVRESOLUTION_HALF, 360, 288},
          Case{false, DVRESOLUTION_FULL, 720, 480}, Case{false, DVRESOLUTION_HALF, 360, 240}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ComPtr<TDVVideoDecoder> dec(new TDVVideoDecoder);
        // Chosen before the pins connect, since the type agreed on the output already carries the
        // picture size.
        ASSERT_EQ(
            query<IIPDVDec>(static_cast<IBaseFilter*>(dec.get()))->put_IPDisplay(c.resolution),
            S_OK);
        // The harness gets a reference of its own, so dec stays usable beside it.
        harness::FilterHarness h(ComPtr<IBaseFilter>(dec.get()), MakeDvVideoType(c.pal), 4, 144000);
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        const AM_MEDIA_TYPE out = h.sink->ConnectedType();
        ASSERT_EQ(out.subtype, MEDIASUBTYPE_RGB24);
        ASSERT_NE(out.VideoInfo(), nullptr);
        EXPECT_EQ(out.VideoInfo()->bmiHeader.biWidth, c.w);
        // In a DIB header a positive height means that the bottom row comes first; a top-down
        // picture would have a negative one.
        EXPECT_EQ(out.VideoInfo()->bmiHeader.biHeight, c.h) << "bottom-up rows";
        ASSERT_EQ(h.Run(), S_OK);
        const auto& frames = c.pal ? *pal_ : *ntsc_;
        // The 525-line cases use the same 400000 units too: the times are just checked to come
        // through unchanged, here as 1200000.
        ASSERT_EQ(h.source->Push(frameSample(frames[3], 3, 400000)), S_OK);
        h.Stop();
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 1u);
        // DIB rows are rounded up to 4 bytes. 720 x 3 = 2160 and 360 x 3 = 1080 already are
        // multiples, so these rows have no padding.
        EXPECT_EQ(got[0].data.size(), size_t(DibStride(c.w, 24) * c.h));
        EXPECT_EQ(got[0].start, 3 * 400000);
        EXPECT_EQ(got[0].mediaStart, 3);

        // Half size is left out, because ffmpeg's decode below is at full size and could not be
        // compared byte for byte.
        if (c.resolution == DVRESOLUTION_FULL) {
            // The picture is ffmpeg's own decode of the frame (flipped to bottom-up).
            const std::string raw = dir_->file("one.dv");
            FILE* f = fopen(raw.c_str(), "wb");
            fwrite(frames[3].data(), 1, frames[3].size(), f);
            fclose(f);
            std::string ref;
            // RGB24 stores blue first, hence bgr24, and vflip gives the bottom row first like the
            // DIB. The exit status is not looked at: a failed run shows as a wrong size in the
            // next check.
            run({"ffmpeg", "-v", "error", "-i", raw, "-vf", "vflip", "-f", "rawvideo", "-pix_fmt",
                 "bgr24", "-"},
                &ref);
            ASSERT_EQ(ref.size(), got[0].data.size());
            double diff = 0;
            // The string's char may be signed, so it goes through uint8_t first; otherwise 200
            // would count as -56.
            for (size_t i = 0; i < ref.size(); ++i)
                diff += std::abs(int(uint8_t(ref[i])) - int(got[0].data[i]));
            // The mean difference per byte, out of 255. Exact equality is not asked for, since two
            // ways of converting the colours may round differently.
            EXPECT_LT(diff / double(ref.size()), 3.0);
        }
    }
    ComPtr<TDVVideoDecoder> dec(new TDVVideoDecoder);
    // An unsupported size is refused when it is set, not later when the pins connect.
    EXPECT_EQ(dec->put_IPDisplay(DVRESOLUTION_QUARTER), E_INVALIDARG);
}

// A frame whose header, subcode and VAUX blocks are whole and whose picture blocks hold
// noise, as a tape's drop-outs give.
std::vector<uint8_t> garbledPicture(std::vector<uint8_t> frame, unsigned seed) {
    // The frame came in by value, so the suite's shared fixture is left as it was for the other
    // tests.
    for (size_t block = 0; block + 80 <= frame.size(); block += 80) {
        if ((frame[block] & 0xE0) != 0x80) // the picture's blocks are of section type 4
            continue;
        // Starts after the 3-byte ID, so each block still counts as a picture block in its right
        // place and just its content is wrong.
        for (size_t i = 3; i < 80; ++i) {
            // A linear congruential generator: the unsigned product wraps by definition, and the
            // same seed gives the same noise on every run. The byte comes from bits 16 to 23, as
            // the lowest bits repeat after few steps.
            seed = seed * 1103515245u + 12345u;
            frame[block + i] = uint8_t(seed >> 16);
        }
    }
    return frame;
}

// A damaged tape keeps the terminal quiet: libavcodec's lines on each damaged block are
// counted as damaged frames, and the frames still come out for the picture.
TEST_F(DVFiltersTest, DecoderCountsDamagedFramesWithoutPrintingFfmpegsLines) {
    ComPtr<TDVVideoDecoder> dec(new TDVVideoDecoder);
    harness::FilterHarness h(ComPtr<IBaseFilter>(dec.get()), MakeDvVideoType(true), 4, 144000);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    // The pushes run inside the capture, so whatever the decoder prints for these frames ends up
    // in said. An ASSERT that fails in the lambda leaves the lambda, not the test.
    const std::string said = test::errorStreamDuring([&] {
        for (int i = 0; i < 10; ++i) {
            // True for frames 1, 4 and 7, so good frames come before, between and after the
            // damaged ones.
            const bool damaged = i % 3 == 1;
            const auto frame =
                damaged ? garbledPicture((*pal_)[size_t(i)], unsigned(i)) : (*pal_)[size_t(i)];
            ASSERT_EQ(h.source->Push(frameSample(frame, i, 400000)), S_OK);
        }
    });
    EXPECT_TRUE(said.empty()) << said.substr(0, 400);
    // Counted per frame and not per message: one garbled frame has many bad blocks but adds one.
    EXPECT_EQ(dec->DamagedFrames(), 3);
    h.Stop();
    // All ten come out, the three damaged ones included, so the picture keeps its timing.
    EXPECT_EQ(h.sink->Samples().size(), 10u);
    // A new run counts again from zero.
    ASSERT_EQ(h.Run(), S_OK);
    EXPECT_EQ(dec->DamagedFrames(), 0);
}

TEST_F(DVFiltersTest, EncoderMakesTheChosenStandardAndScalesOtherSizes) {
    struct Case {
        int32_t standard;
        int w, h;
        GUID subtype;
        // The size depends on the standard alone, 144000 bytes for PAL and 120000 for NTSC,
        // whatever the size of the picture that comes in.
        size_t frameSize;
    };
    // The first two pictures already have the size of their standard; the last two must be scaled,
    // one of them from YUY2.
    for (const Case& c : {Case{DVENCODERVIDEOFORMAT_PAL, 720, 576, MEDIASUBTYPE_RGB24, 144000},
                          Case{DVENCODERVIDEOFORMAT_NTSC, 720, 480, MEDIASUBTYPE_RGB24, 120000},
                          Case{DVENCODERVIDEOFORMAT_PAL, 320, 240, MEDIASUBTYPE_RGB24, 144000},
                          Case{DVENCODERVIDEOFORMAT_NTSC, 640, 360, MEDIASUBTYPE_YUY2, 120000}}) {
        SCOPED_TRACE(std::to_string(c.standard) + " from " + std::to_string(c.w));
        ComPtr<TDVVideoEncoder> enc(new TDVVideoEncoder);
        // The 720x480 constant stands for full width under both standards: with PAL the height
        // checked at the end is still 576.
        ASSERT_EQ(enc->put_IFormatResolution(c.standard, DVENCODERFORMAT_DVSD,
                                             DVENCODERRESOLUTION_720x480, false, nullptr),
                  S_OK);
        AM_MEDIA_TYPE in = MakeVideoType(c.subtype, c.w, c.h);
        harness::FilterHarness h(ComPtr<IBaseFilter>(enc.get()), in, 4, int(in.lSampleSize));
        ASSERT_EQ(h.ConnectInput(), S_OK);
        ASSERT_EQ(h.ConnectOutput(), S_OK);
        ASSERT_EQ(h.Run(), S_OK);
        // YUY2 takes 2 bytes per pixel with no padding here, 640 x 360 x 2 = 460800, while RGB24
        // rows go through DibStride.
        const size_t picture = c.subtype == MEDIASUBTYPE_YUY2 ? size_t(c.w * c.h * 2)
                                                              : size_t(DibStride(c.w, 24) * c.h);
        for (int i = 0; i < 3; ++i) {
            SampleSpec s;
            // Flat pictures filled with the bytes 60, 100 and 140. In YUY2 the same byte fills
            // luma and chroma alike.
            s.data.assign(picture, uint8_t(60 + 40 * i));
            s.start = i * 400000;
            s.stop = (i + 1) * 400000;
            ASSERT_EQ(h.source->Push(s), S_OK);
        }
        h.Stop();
        const auto got = h.sink->Samples();
        ASSERT_EQ(got.size(), 3u) << "one frame out per frame in, none held back";
        // Raw DV frames put end to end make a stream that ffprobe can open. Each case writes the
        // file anew.
        const std::string f = dir_->file("encoded.dv");
        FILE* fp = fopen(f.c_str(), "wb");
        for (const auto& r : got) {
            EXPECT_EQ(r.data.size(), c.frameSize);
            fwrite(r.data.data(), 1, r.data.size(), fp);
        }
        fclose(fp);
        EXPECT_EQ(got[2].start, 2 * 400000);
        // Asks ffprobe for the height, so the standard is read from the stream itself and not just
        // inferred from the frame size.
        EXPECT_EQ(value(probeStream(f, "v:0"), "height"), c.frameSize == 144000 ? "576" : "480");
    }
    ComPtr<TDVVideoEncoder> enc(new TDVVideoEncoder);
    EXPECT_EQ(enc->put_IFormatResolution(DVENCODERVIDEOFORMAT_PAL, DVENCODERFORMAT_DVSD,
                                         DVENCODERRESOLUTION_360x240, false, nullptr),
              E_INVALIDARG);
    // Start at zero, so the getter has to write vf for the last check to pass. The same encoder
    // must still answer after refusing a resolution.
    int32_t vf = 0, df = 0, res = 0;
    EXPECT_EQ(enc->get_IFormatResolution(&vf, &df, &res, false, nullptr), S_OK);
    EXPECT_EQ(vf, DVENCODERVIDEOFORMAT_PAL);
}

} // namespace
