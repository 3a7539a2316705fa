// The virtual DV camcorder as a device: listed only when asked for, its declared format,
// transport modes with the time code following the tape, camera or VCR, unplugging, and
// whole paths from it to a DV type 1 file and through the splitter and decoder.
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "DvcamTools.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVTape.h"
#include "platform/ds/filters/AviMux.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/ds/filters/DVVideoDecoder.h"
#include "platform/ds/filters/DVVideoEncoder.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/win/Notices.h"
#include "support/FilterHarness.h"
#include "support/StreamSink.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace ds;
using ds::virt::DVScript;

namespace {

// Runs the virtual DV camcorder as a capture device in filter graphs and checks what reaches
// sinks, files read back by ffprobe, and its transport and time code interfaces. Tests steer the
// device through the script that DVScript() returns; it is shared state, so the fixture resets it
// before and after each test. The usual path is to set the script, create the filter through the
// device enumerator, connect pins by index, run, poll until the stream ends, stop, and then read
// the results. A second fixture builds on this one and adds an environment variable that names a
// raw DV file to play as the tape.
class VirtualDVCamcorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The camcorder is listed only while this variable is set, so it is set before a test
        // looks for the device.
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        virt::RegisterVirtualDVCamcorder();
        DVScript().Reset();
        virt::DVTapeScript tape;
        tape.pictureLoop = 3;
        // Later checks count from this start: tape frame 24 is frame number 28, which at 25 frames
        // per second reads 01:02:04:03.
        tape.startTimecode = {1, 2, 3, 4};
        DVScript().SetTape(tape);
    }
    void TearDown() override { DVScript().Reset(); }

    static ComPtr<IMoniker> find() {
        // The device is recognised by its friendly name in the video input category. A null result
        // means that it is not listed, which the presence tests rely on.
        std::vector<ComPtr<IMoniker>> monikers;
        CreateSystemDeviceEnum()->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers,
                                                        0);
        for (auto& m : monikers) {
            if (FriendlyNameOf(m) == virt::VirtualDVName)
                return m;
        }
        return nullptr;
    }
    static ComPtr<IBaseFilter> create() {
        // The filter comes from the enumerated moniker, as an application would get it. It stays
        // null when the device is not listed, so callers check it before use.
        ComPtr<IMoniker> m = find();
        ComPtr<IBaseFilter> f;
        if (m)
            m->BindToObject(f);
        return f;
    }
    static ComPtr<IPin> pin(IBaseFilter* f, int n) {
        // The index is the place in the filter's own pin order, so the tests depend on that order.
        // An index past the end gives null, and so does a negative one, because it turns into a
        // huge size_t. The filter itself must not be null.
        std::vector<ComPtr<IPin>> pins;
        f->EnumPins(&pins);
        return size_t(n) < pins.size() ? pins[size_t(n)] : nullptr;
    }
};

// A file in the temporary folder for one test's recording.
std::string tempAvi(const std::string& tag) {
    // The process id keeps test processes running at the same time apart, and the tag keeps the
    // tests within one process apart.
    return (std::filesystem::temp_directory_path() /
            ("strovia-dvcam-" + tag + "-" + std::to_string(getpid()) + ".avi"))
        .string();
}

// ffprobe's answer for a file, one line per stream and the format's, as comma-separated values.
std::string probe(const std::string& file, const std::string& entries) {
    // The command goes through a shell, hence the quotes round the file name, which must itself
    // hold no single quote. Counting packets makes ffprobe read the streams through, so the counts
    // come from the data and not from a header.
    const std::string cmd =
        "ffprobe -v error -count_packets -show_entries " + entries + " -of csv=p=0 '" + file + "'";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    // When the command could not be started p is null and the answer stays empty, which then fails
    // the caller's comparison. Error text is not part of the answer.
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

TEST_F(VirtualDVCamcorderTest, ListedOnlyWhenVirtualDevicesAreWantedAndPresent) {
    EXPECT_TRUE(find());
    // The device was registered once in SetUp. Presence is looked at when the category is
    // enumerated, so the same registration can hide and show it.
    DVScript().present = false;
    EXPECT_FALSE(find());
    DVScript().present = true;
    unsetenv("STROVIA_VIRTUAL_DEVICES");
    EXPECT_FALSE(find());
    setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
}

TEST_F(VirtualDVCamcorderTest, CapturePinDeclaresInterleavedDvOfTheTape) {
    // A new script replaces the fixture's tape altogether: NTSC with 32 kHz sound, so that both
    // the frame size and the declared rate differ from those of the default PAL tape.
    virt::DVTapeScript tape;
    tape.pal = false;
    tape.audioRate = 32000;
    DVScript().SetTape(tape);
    ComPtr<IBaseFilter> f = create();
    ASSERT_TRUE(f);
    ComPtr<IPin> out = pin(f, 0);
    GUID category;
    ASSERT_EQ(out->QueryCategory(&category), S_OK);
    EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
    std::vector<AM_MEDIA_TYPE> types;
    out->EnumMediaTypes(&types);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0].majortype, MEDIATYPE_Interleaved);
    EXPECT_EQ(types[0].lSampleSize, dv::FrameSize525);
    ASSERT_NE(types[0].DvInfo(), nullptr);
    // The sound rate is a three-bit field that starts at bit 27 of the audio source pack. The
    // value 2 stands for 32 kHz, while 0 stands for 48 kHz.
    EXPECT_EQ((types[0].DvInfo()->dwDVAAuxSrc >> 27) & 7, 2u) << "32 kHz";
}

TEST_F(VirtualDVCamcorderTest, TransportModesMoveTheTapeAndTheTimecodeFollows) {
    // The transport is driven here on its own, without a graph or a filter, one Advance for each
    // frame shown.
    virt::VirtualDVTransport t;
    EXPECT_EQ(t.Mode(), ED_MODE_STOP);
    struct Step {
        int32_t mode;
        int frames;
        int64_t position; // after the frames
    };
    // The steps share one transport, so each starts where the one before ended. Fast forward moves
    // ten frames per call (10 + 3 * 10 = 40) and rewind ten back (40 - 2 * 10 = 20). Fastest play
    // moves two per call (20 + 5 * 2 = 30) and slowest a fifth (30 + 10 / 5 = 32). The last rewind
    // would reach -80 but has to stop at the start of the tape, 0.
    for (const Step& s :
         {Step{ED_MODE_PLAY, 10, 10}, Step{ED_MODE_FREEZE, 5, 10}, Step{ED_MODE_FF, 3, 40},
          Step{ED_MODE_REW, 2, 20}, Step{ED_MODE_PLAY_FASTEST_FWD, 5, 30},
          Step{ED_MODE_PLAY_SLOWEST_FWD, 10, 32}, Step{ED_MODE_PLAY_FASTEST_REV, 5, 22},
          Step{ED_MODE_PLAY_SLOWEST_REV, 10, 20}, Step{ED_MODE_STOP, 4, 20},
          Step{ED_MODE_REW, 10, 0}}) {
        SCOPED_TRACE(s.mode);
        t.SetMode(s.mode);
        for (int i = 0; i < s.frames; ++i)
            t.Advance();
        // Where the tape stands now: the frame a stopped transport shows next.
        t.SetMode(ED_MODE_STOP);
        // Slow play moves by fifths of a frame, so a whole frame number may lie one off the figure
        // in the table.
        EXPECT_NEAR(double(t.Advance()), double(s.position), 1.0);
    }

    // Through a deck: the time code reader follows what the pin shows.
    DVScript().camera = false;
    // Without pacing the run takes no longer than the graph needs, and the limit ends the stream
    // after tape frames 0 to 24, so the last frame under the head is known.
    DVScript().realTime = false;
    DVScript().frameLimit = 25;
    ComPtr<IBaseFilter> cam = create();
    ASSERT_TRUE(cam);
    ComPtr<IAMExtTransport> transport = query<IAMExtTransport>(cam);
    ComPtr<IAMTimecodeReader> reader = query<IAMTimecodeReader>(cam);
    ASSERT_TRUE(transport && reader);
    // An unknown mode has to be refused with an error.
    EXPECT_EQ(transport->put_Mode(12345), E_INVALIDARG);
    // A transport starts out stopped, as checked at the top of this test, so a deck has to be told
    // to play before its tape moves.
    ASSERT_EQ(transport->put_Mode(ED_MODE_PLAY), S_OK);
    int32_t mode = 0;
    transport->get_Mode(&mode);
    EXPECT_EQ(mode, ED_MODE_PLAY);

    harness::FilterHarness h(ComPtr<IBaseFilter>(new TDVSplitter), MakeDvInterleavedType(true));
    h.graph->AddFilter(cam, "cam");
    ASSERT_EQ(h.graph->ConnectDirect(pin(cam, 0), pin(h.filter, 0), nullptr), S_OK);
    ASSERT_EQ(h.ConnectOutput(0), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    // End of stream normally ends this wait early. The count caps it at two seconds, so a stalled
    // graph fails the size check below and does not hang.
    for (int i = 0; i < 200 && h.sink->EndOfStreams() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    h.Stop();
    const auto frames = h.sink->Samples();
    ASSERT_EQ(frames.size(), 25u);
    // The last frame shown is tape frame 24 after 01:02:03:04.
    TIMECODE_SAMPLE tc;
    ASSERT_EQ(reader->GetTimecode(&tc), S_OK);
    // The value holds hours, minutes, seconds and frames as one byte each, two decimal digits to a
    // byte. Frame number 4 + 24 = 28 passes the 25 frames of a second, which leaves second 4 and
    // frame 3.
    EXPECT_EQ(tc.timecode.dwFrames, 0x01020403u);
    // The picture data must carry the same time as the reader. Within the frame the order is
    // reversed: frames at byte 111, then seconds, minutes and hours up to byte 114. The mask
    // removes the two upper bits of the frames byte, which are not digits.
    EXPECT_EQ(frames[24].data[114], 0x01);
    EXPECT_EQ(frames[24].data[112], 0x04);
    EXPECT_EQ(frames[24].data[111] & 0x3F, 0x03);
    // Times are in units of 100 ns, so a PAL frame of 40 ms lasts 400000 and frame 3 starts at 120
    // ms.
    EXPECT_EQ(frames[3].start, 3 * 400000);
}

TEST_F(VirtualDVCamcorderTest, ReportsVcrOrCamera) {
    for (bool camera : {false, true}) {
        DVScript().camera = camera;
        // The filter is created anew after each change of the script, so each pass asks a device
        // made for that kind.
        ComPtr<IAMExtDevice> ext = query<IAMExtDevice>(create());
        ASSERT_TRUE(ext);
        int32_t v = 0;
        double d = 0;
        ASSERT_EQ(ext->GetCapability(ED_DEVTYPE, &v, &d), S_OK);
        EXPECT_EQ(v, camera ? ED_DEVTYPE_CAMERA : ED_DEVTYPE_VCR);
    }
}

TEST_F(VirtualDVCamcorderTest, UnpluggingWhileStreamingSendsDeviceLostOnce) {
    ComPtr<IBaseFilter> cam = create();
    ASSERT_TRUE(cam);
    harness::FilterHarness h(ComPtr<IBaseFilter>(new TDVSplitter), MakeDvInterleavedType(true));
    h.graph->AddFilter(cam, "cam");
    ASSERT_EQ(h.graph->ConnectDirect(pin(cam, 0), pin(h.filter, 0), nullptr), S_OK);
    ASSERT_EQ(h.ConnectOutput(0), S_OK);
    ASSERT_EQ(h.Run(), S_OK);
    // At the live pace a frame takes 40 ms, so this leaves time for about three frames before the
    // device goes away. The last check needs at least one of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    DVScript().present = false;
    int lost = 0;
    // The poll ends at the first look that finds the event and gives up after about a second. A
    // count above one therefore means that a single look listed the event more than once.
    for (int i = 0; i < 100 && lost == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& e : h.Events())
            lost += e.code == EC_DEVICE_LOST;
    }
    h.Stop();
    EXPECT_EQ(lost, 1);
    // An unplugged device must also be gone from the enumerator, not just from the running graph.
    EXPECT_FALSE(find());
    EXPECT_GE(h.sink->Samples().size(), 1u) << "frames flowed before the unplug";
}

TEST_F(VirtualDVCamcorderTest, AsFastAsTheGraphTakesIntoADvType1File) {
    DVScript().realTime = false;
    DVScript().frameLimit = 75;
    const std::string file = tempAvi("type1");
    {
        // The graph and its filters live in this block, so the references held here are released
        // before ffprobe opens the file.
        ComPtr<IGraphBuilder> g = CreateFilterGraph();
        ComPtr<IBaseFilter> cam = create();
        ComPtr<TAviMux> mux(new TAviMux);
        ComPtr<harness::StreamSink> sink(new harness::StreamSink(file));
        g->AddFilter(cam, "cam");
        g->AddFilter(mux.get(), "mux");
        g->AddFilter(sink.get(), "sink");
        // Pin 0 of this multiplexer is its output and pin 1 its first input. The interleaved
        // stream goes straight into that input, with no splitter between.
        ASSERT_EQ(g->ConnectDirect(pin(mux.get(), 0), pin(sink.get(), 0), nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(pin(cam, 0), pin(mux.get(), 1), nullptr), S_OK);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
        // End of stream reaches nobody here: wait for the frames to be written.
        for (int i = 0; i < 500; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A PAL frame of 144000 bytes is stored as an AVI chunk with an eight-byte header.
            // More than 75 * 144008 = 10800600 bytes written means that the headers and chunks of
            // the 75 frames have gone to the sink, save for at most the tail of the last.
            if (sink->bytes > 75u * 144008)
                break;
        }
        const auto elapsed = std::chrono::steady_clock::now() - t0;
        query<IMediaControl>(g)->Stop();
        // Stopping lets the multiplexer finish the file, and closing the sink comes after it, so
        // that ffprobe reads the complete file.
        sink->close();
        // 75 frames are three seconds at 25 per second, so a paced run could not come in under
        // this limit by a clear margin.
        EXPECT_LT(elapsed, std::chrono::seconds(3)) << "three seconds of tape, not paced";
    }
    const std::string out = probe(file, "stream=codec_name,nb_read_packets");
    // The file has one interleaved stream, yet ffprobe takes the sound out of the DV frames and
    // lists it as a stream of its own, with one packet per frame.
    EXPECT_NE(out.find("dvvideo,75"), std::string::npos) << out;
    EXPECT_NE(out.find("pcm_s16le,75"), std::string::npos) << out;
    std::filesystem::remove(file);
}

TEST_F(VirtualDVCamcorderTest, PreviewPathDecodesTheCamcorderPicture) {
    DVScript().realTime = false;
    DVScript().frameLimit = 10;
    DVScript().camera = true; // a camera records: its picture always moves
    ComPtr<IBaseFilter> cam = create();
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<IBaseFilter> split(new TDVSplitter), dec(new TDVVideoDecoder);
    ComPtr<harness::SinkFilter> sink(new harness::SinkFilter);
    g->AddFilter(cam, "cam");
    g->AddFilter(split, "split");
    g->AddFilter(dec, "dec");
    g->AddFilter(sink.get(), "sink");
    ASSERT_EQ(g->ConnectDirect(pin(cam, 0), pin(split, 0), nullptr), S_OK);
    // Splitter pin 1 carries the video and pin 2 the sound. The sound is left unconnected, and the
    // run has to reach end of stream without it.
    ASSERT_EQ(g->ConnectDirect(pin(split, 1), pin(dec, 0), nullptr), S_OK);
    ASSERT_EQ(g->ConnectDirect(pin(dec, 1), pin(sink.get(), 0), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
    for (int i = 0; i < 300 && sink->EndOfStreams() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    query<IMediaControl>(g)->Stop();
    const auto got = sink->Samples();
    ASSERT_EQ(got.size(), 10u);
    // Three bytes per pixel over a full PAL picture: 720 * 576 * 3 = 1244160 bytes.
    EXPECT_EQ(got[0].data.size(), size_t(720 * 3 * 576));
    // The picture moves: two frames of the loop differ.
    EXPECT_NE(got[0].data, got[1].data);
}

// The device's own DV type 1 recording as the program builds it: the capture-graph
// builder's AVI output (multiplexer and file writer), the interleaved stream through a
// tee into it, the preview through the splitter and decoder on the tee's other output.
TEST_F(VirtualDVCamcorderTest, DvType1BesideThePreviewThroughTheSystemFilters) {
    // Registration comes before the calls below that create filters by class identifier.
    RegisterSystemFilters();
    DVScript().realTime = false;
    DVScript().frameLimit = 50;
    DVScript().camera = true;
    const std::string file = tempAvi("system");
    {
        ComPtr<IGraphBuilder> g = CreateFilterGraph();
        ComPtr<ICaptureGraphBuilder2> builder = CreateCaptureGraphBuilder();
        builder->SetFiltergraph(g);
        ComPtr<IBaseFilter> cam = create(), tee = CreateFilter(CLSID_InfTee);
        ComPtr<IBaseFilter> split = CreateFilter(CLSID_DVSplitter);
        ComPtr<IBaseFilter> dec = CreateFilter(CLSID_DVVideoCodec);
        ComPtr<harness::SinkFilter> sink(new harness::SinkFilter);
        ASSERT_TRUE(cam && tee && split && dec);
        g->AddFilter(cam, "cam");
        g->AddFilter(tee, "tee");
        g->AddFilter(split, "split");
        g->AddFilter(dec, "dec");
        g->AddFilter(sink.get(), "sink");
        ComPtr<IBaseFilter> mux;
        ComPtr<IFileSinkFilter> fileSink;
        // The builder makes the multiplexer and the file writer and hands both back, which is why
        // neither is passed to AddFilter here.
        ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file, mux, fileSink), S_OK);
        ASSERT_TRUE(mux && fileSink);
        ASSERT_EQ(g->ConnectDirect(pin(cam, 0), pin(tee, 0), nullptr), S_OK);
        // An infinite tee offers a further output once its last one is connected. The preview
        // therefore takes output 1 first, and output 2 can then be asked for by index for the file
        // branch.
        ASSERT_EQ(g->ConnectDirect(pin(tee, 1), pin(split, 0), nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(pin(split, 1), pin(dec, 0), nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(pin(dec, 1), pin(sink.get(), 0), nullptr), S_OK);
        ASSERT_EQ(g->ConnectDirect(pin(tee, 2), pin(mux, 1), nullptr), S_OK);
        ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
        // The wait watches the preview branch. The file branch is judged after the stop, by what
        // ffprobe finds in the file.
        for (int i = 0; i < 500 && sink->EndOfStreams() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        query<IMediaControl>(g)->Stop();
        EXPECT_EQ(sink->Samples().size(), 50u);
    }
    const std::string out = probe(file, "stream=codec_name,nb_read_packets:format=duration");
    // Both branches must get the same 50 frames: the preview sink counted its own above, and here
    // the file has 50 video and 50 sound packets. At 25 frames per second that is the two seconds
    // looked for last.
    EXPECT_NE(out.find("dvvideo,50"), std::string::npos) << out;
    EXPECT_NE(out.find("pcm_s16le,50"), std::string::npos) << out;
    EXPECT_NE(out.find("2.000000"), std::string::npos) << out;
    std::filesystem::remove(file);
}

// The re-encoded DV type 2 branch: the decoded picture encoded again, muxed with the
// camcorder's sound, split and written as video plus PCM; an NTSC encoder setting on a
// PAL tape gives NTSC frames.
TEST_F(VirtualDVCamcorderTest, ReencodedDvType2FileHasTheEncodersStandard) {
    RegisterSystemFilters();
    DVScript().realTime = false;
    DVScript().frameLimit = 30;
    DVScript().camera = true;
    const std::string file = tempAvi("recomp");
    {
        ComPtr<IGraphBuilder> g = CreateFilterGraph();
        ComPtr<ICaptureGraphBuilder2> builder = CreateCaptureGraphBuilder();
        builder->SetFiltergraph(g);
        ComPtr<IBaseFilter> cam = create(), split = CreateFilter(CLSID_DVSplitter);
        ComPtr<IBaseFilter> dec = CreateFilter(CLSID_DVVideoCodec),
                            tee = CreateFilter(CLSID_InfTee);
        ComPtr<IBaseFilter> enc = CreateFilter(CLSID_DVVideoEnc), dvmux = CreateFilter(CLSID_DVMux);
        ComPtr<IBaseFilter> split2 = CreateFilter(CLSID_DVSplitter);
        ComPtr<harness::SinkFilter> preview(new harness::SinkFilter);
        ASSERT_TRUE(cam && split && dec && tee && enc && dvmux && split2);
        // The tape is PAL, so a file with 480 lines can only come from this setting and not from
        // the source.
        ASSERT_EQ(query<IDVEnc>(enc)->put_IFormatResolution(
                      DVENCODERVIDEOFORMAT_NTSC, DVENCODERFORMAT_DVSD, DVENCODERRESOLUTION_720x480,
                      false, nullptr),
                  S_OK);
        for (auto [f, n] : {std::pair<IBaseFilter*, const char*>{cam, "cam"},
                            {split, "split"},
                            {dec, "dec"},
                            {tee, "tee"},
                            {enc, "enc"},
                            {dvmux, "dvmux"},
                            {split2, "split2"},
                            {preview.get(), "preview"}})
            g->AddFilter(f, n);
        ComPtr<IBaseFilter> mux;
        ComPtr<IFileSinkFilter> fileSink;
        ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file, mux, fileSink), S_OK);
        // Returns the connection's result, so that each link below is checked on its own and a
        // failure names the pair of pins.
        const auto link = [&](IBaseFilter* a, int pa, IBaseFilter* b, int pb) {
            return g->ConnectDirect(pin(a, pa), pin(b, pb), nullptr);
        };
        ASSERT_EQ(link(cam, 0, split, 0), S_OK);
        ASSERT_EQ(link(split, 1, dec, 0), S_OK);
        ASSERT_EQ(link(dec, 1, tee, 0), S_OK);
        ASSERT_EQ(link(tee, 1, preview.get(), 0), S_OK);
        // The second tee output feeds the encoder with decoded pictures, while the first one shows
        // them in the preview. The link to output 1 comes first for the same reason as in the test
        // above.
        ASSERT_EQ(link(tee, 2, enc, 0), S_OK);
        ASSERT_EQ(link(enc, 1, dvmux, 0), S_OK);
        // The sound goes round the decoder and encoder: it runs from the first splitter straight
        // into the second input of the DV multiplexer.
        ASSERT_EQ(link(split, 2, dvmux, 1), S_OK);
        ASSERT_EQ(link(dvmux, 2, split2, 0), S_OK);
        // The second splitter takes the new DV stream apart again, so the AVI file gets video and
        // PCM as two streams, which is what makes it type 2.
        ASSERT_EQ(link(split2, 1, mux, 1), S_OK);
        ASSERT_EQ(link(split2, 2, mux, 2), S_OK);
        ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
        for (int i = 0; i < 500 && preview->EndOfStreams() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        query<IMediaControl>(g)->Stop();
        EXPECT_EQ(preview->Samples().size(), 30u);
    }
    // The whole answer must match: 480 lines, and 30 video packets for the 30 frames of tape, so
    // the change of standard adds and drops none. The sound line has no width or height, and its
    // 30 chunks read in halves count as 60.
    EXPECT_EQ(probe(file, "stream=codec_name,width,height,nb_read_packets"),
              "dvvideo,720,480,30\npcm_s16le,60\n")
        << "PCM chunks come back from ffprobe in halves";
    std::filesystem::remove(file);
}

} // namespace

// ---------------------------------------------------------------- a tape from a file

namespace {

// Raw DV tapes written by ffmpeg, made once: PAL with 32 kHz sound and NTSC with 48 kHz
// (ffmpeg writes no other rate on NTSC), each with its time code and recording date.
class VirtualDVTapeFileTest : public VirtualDVCamcorderTest {
protected:
    // A tape file together with its full contents in memory, so that delivered frames can be
    // compared with the file byte for byte.
    struct Tape {
        std::string path;
        std::vector<uint8_t> bytes;
        size_t frameSize;
        // Whole frames only: an incomplete one at the end is not counted, and an empty file gives
        // 0. The frame size must be set first, since it is the divisor.
        size_t frames() const { return bytes.size() / frameSize; }
        // The index must be below frames(), and the pointer is good only as long as the bytes are
        // left unchanged.
        const uint8_t* frame(size_t i) const { return bytes.data() + i * frameSize; }
    };

    static Tape make(bool pal, const std::string& seconds, int rate) {
        Tape t;
        t.path = (std::filesystem::temp_directory_path() /
                  ("strovia-dvcam-tape-" + std::string(pal ? "pal-" : "ntsc-") +
                   std::to_string(getpid()) + ".dv"))
                     .string();
        t.frameSize = pal ? dv::FrameSize625 : dv::FrameSize525;
        // The call returns after ffmpeg has exited, so the file is finished when it is read below.
        // If ffmpeg cannot run, the bytes stay empty and frames() is 0, which the playing test
        // reports. The semicolon in the NTSC time code asks for drop-frame counting.
        dvcamtest::capture(
            {"ffmpeg",
             "-nostdin",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             pal ? "testsrc2=size=720x576:rate=25" : "testsrc2=size=720x480:rate=30000/1001",
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=440:sample_rate=" + std::to_string(rate),
             "-t",
             seconds,
             "-c:v",
             "dvvideo",
             "-pix_fmt",
             pal ? "yuv420p" : "yuv411p",
             "-c:a",
             "pcm_s16le",
             "-ac",
             "2",
             "-ar",
             std::to_string(rate),
             "-metadata",
             "creation_time=2024-05-06T07:08:09Z",
             "-timecode",
             pal ? "01:02:03:04" : "01:02:03;04",
             "-f",
             "dv",
             t.path});
        std::ifstream in(t.path, std::ios::binary);
        t.bytes.assign(std::istreambuf_iterator<char>(in), {});
        return t;
    }
    static void SetUpTestSuite() {
        // 1.2 seconds at 25 frames per second give a PAL tape of 30 frames, numbered 0 to 29. The
        // suite owns both tapes until TearDownTestSuite deletes them with their files.
        pal_ = new Tape(make(true, "1.2", 32000));
        ntsc_ = new Tape(make(false, "0.5", 48000));
    }
    static void TearDownTestSuite() {
        for (Tape* t : {pal_, ntsc_}) {
            std::filesystem::remove(t->path);
            delete t;
        }
    }
    void TearDown() override {
        // Both the tape variable and the pending notices outlive a test. They are cleared here so
        // that the next one starts with the generated tape and an empty list.
        unsetenv(virt::VirtualDVTapeVariable);
        win::TakeUserNotices();
        VirtualDVCamcorderTest::TearDown();
    }

    // The frames the camcorder delivers in one run of `frames` frames, and the run's time.
    static std::vector<harness::Received> play(IBaseFilter* cam, int frames,
                                               std::chrono::milliseconds* took = nullptr) {
        // The limit is what brings the end of stream that the wait below looks for. It overwrites
        // the script's earlier limit, while the caller's other script settings stay in force.
        DVScript().frameLimit = frames;
        ComPtr<IGraphBuilder> g = CreateFilterGraph();
        ComPtr<harness::SinkFilter> sink(new harness::SinkFilter);
        g->AddFilter(cam, "cam");
        g->AddFilter(sink.get(), "sink");
        // The fatal assertion macros return without a value and cannot be used in a function that
        // returns samples, so failures here are only recorded and the run goes on.
        EXPECT_EQ(g->ConnectDirect(pin(cam, 0), pin(sink.get(), 0), nullptr), S_OK);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(query<IMediaControl>(g)->Run(), S_OK);
        for (int i = 0; i < 1000 && sink->EndOfStreams() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The time runs from just before Run until the end of stream is noticed, so polling can
        // add about 5 ms to it. It is taken before Stop, whose duration does not count.
        if (took)
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0);
        query<IMediaControl>(g)->Stop();
        return sink->Samples();
    }

    static inline Tape* pal_ = nullptr;
    static inline Tape* ntsc_ = nullptr;
};

} // namespace

// Each system's file plays frame for frame, its own packs and sound untouched, from the
// start again after its last frame, with the file's system and sound rate declared.
TEST_F(VirtualDVTapeFileTest, PlaysTheFileAsItsTapeLoopingWithTheFilesOwnPacks) {
    DVScript().realTime = false;
    for (const Tape* t : {pal_, ntsc_}) {
        SCOPED_TRACE(t->path);
        ASSERT_GE(t->frames(), 10u) << "ffmpeg made no tape";
        setenv(virt::VirtualDVTapeVariable, t->path.c_str(), 1);
        ComPtr<IBaseFilter> cam = create();
        ASSERT_TRUE(cam);
        std::vector<AM_MEDIA_TYPE> types;
        pin(cam, 0)->EnumMediaTypes(&types);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(size_t(types[0].lSampleSize), t->frameSize);
        ASSERT_NE(types[0].DvInfo(), nullptr);
        // The PAL tape was made with 32 kHz sound, code 2, and the NTSC one with 48 kHz, code 0.
        // The declared type must follow the file and not the script.
        EXPECT_EQ((types[0].DvInfo()->dwDVAAuxSrc >> 27) & 7, t == pal_ ? 2u : 0u) << "32 kHz";

        // Seven frames more than the file holds force a wrap: on a tape of 30 frames, delivered
        // frame 30 must equal file frame 0 and frame 36 file frame 6.
        const size_t n = t->frames() + 7;
        const auto got = play(cam, int(n));
        ASSERT_EQ(got.size(), n);
        // One frame in units of 100 ns: 40 ms for PAL, and 1001/30000 of a second, rounded up from
        // 333666.7, for NTSC.
        const REFERENCE_TIME duration = t == pal_ ? 400000 : 333667;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(got[i].data.size(), t->frameSize);
            ASSERT_TRUE(
                std::equal(got[i].data.begin(), got[i].data.end(), t->frame(i % t->frames())))
                << "frame " << i;
            // Times go on rising across the wrap, although the pictures start again.
            EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * duration);
        }
    }
    // Readable files must play without a notice to the user.
    EXPECT_TRUE(win::TakeUserNotices().empty());
}

// Played at the live pace unless the script says otherwise; a deck's time code reader
// reads the file's time code of the frame under the head.
TEST_F(VirtualDVTapeFileTest, RealTimeByDefaultAndTheTimecodeIsTheFiles) {
    setenv(virt::VirtualDVTapeVariable, pal_->path.c_str(), 1);
    std::chrono::milliseconds took{};
    EXPECT_EQ(play(create(), 12, &took).size(), 12u);
    // The twelfth frame is due 11 * 40 = 440 ms after the first, and 5 ms are allowed for timing.
    // There is no upper bound, because a busy machine may take longer.
    EXPECT_GE(took.count(), 11 * 40 - 5) << "twelve frames at 25 per second";

    DVScript().realTime = false;
    DVScript().camera = false;
    // The deck is created after the script stops being a camera and is set to play before the run,
    // or its tape would stand still.
    ComPtr<IBaseFilter> deck = create();
    ASSERT_EQ(query<IAMExtTransport>(deck)->put_Mode(ED_MODE_PLAY), S_OK);
    EXPECT_EQ(play(deck, 30).size(), 30u);
    TIMECODE_SAMPLE tc;
    ASSERT_EQ(query<IAMTimecodeReader>(deck)->GetTimecode(&tc), S_OK);
    // Tape frame 29 after 01:02:03:04.
    EXPECT_EQ(tc.timecode.dwFrames, 0x01020408u);
}

// A file that is not a raw DV stream: the user is told which file and why, and the
// camcorder plays its generated tape (here NTSC, so that it shows).
TEST_F(VirtualDVTapeFileTest, FileThatIsNotDvIsSaidAndTheGeneratedPicturePlays) {
    const std::string dir = std::filesystem::temp_directory_path();
    const std::string text = dir + "/strovia-dvcam-text-" + std::to_string(getpid()) + ".dv";
    const std::string mixed = dir + "/strovia-dvcam-mixed-" + std::to_string(getpid()) + ".dv";
    {
        // The text is longer than a PAL frame of 144000 bytes, so its size alone does not rule it
        // out as a tape. Both streams are closed by the end of this block, before the device opens
        // the files.
        std::ofstream(text) << std::string(200000, 'x');
        std::ofstream out(mixed, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pal_->frame(0)), long(pal_->frameSize));
        out << std::string(pal_->frameSize, '\0'); // the second "frame" is no DIF frame
    }
    virt::DVTapeScript script;
    script.pal = false;
    script.pictureLoop = 2;
    DVScript().SetTape(script);
    DVScript().realTime = false;
    // One file exists but holds no DV, and the other is not created by this test. Both must end in
    // the same way, with a notice and the generated tape.
    for (const std::string& f : {text, dir + "/strovia-dvcam-absent.dv"}) {
        SCOPED_TRACE(f);
        setenv(virt::VirtualDVTapeVariable, f.c_str(), 1);
        ComPtr<IBaseFilter> cam = create();
        ASSERT_TRUE(cam);
        // Creating the device is what raises the notice. Taking the notices also empties the list,
        // so the second pass counts only its own.
        const auto notices = win::TakeUserNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(f), std::string::npos) << notices[0];
        const auto got = play(cam, 3);
        ASSERT_EQ(got.size(), 3u);
        // The NTSC frame size shows that the script's tape is playing.
        EXPECT_EQ(got[0].data.size(), dv::FrameSize525);
    }
    // A whole frame followed by what is no frame: a damaged tape, whose readable frame plays.
    setenv(virt::VirtualDVTapeVariable, mixed.c_str(), 1);
    ComPtr<IBaseFilter> cam = create();
    ASSERT_TRUE(cam);
    // One good frame at the start is enough for the file to be accepted, so no notice is raised.
    EXPECT_TRUE(win::TakeUserNotices().empty());
    const auto got = play(cam, 2);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[1].data.size(), pal_->frameSize);
    // The tape is cut down to its one readable frame and loops over it, so the second frame
    // delivered is file frame 0 again.
    EXPECT_TRUE(std::equal(got[1].data.begin(), got[1].data.end(), pal_->frame(0)));
    std::filesystem::remove(text);
    std::filesystem::remove(mixed);
}

// The tape stands where the last run left it: the next run goes on from there, its sample
// times from 0 again, whether the camera records its picture, a deck plays the generated
// tape or a deck plays a tape file.
TEST_F(VirtualDVTapeFileTest, TheTapeGoesOnAcrossStopsAndRuns) {
    DVScript().realTime = false;
    virt::VirtualDVFrames generated(DVScript().Tape());
    ASSERT_TRUE(generated.prepare());
    std::vector<uint8_t> expected(generated.frameSize());
    struct Case {
        const char* name;
        bool camera;
        const Tape* file;
    };
    for (const Case& c : {Case{"camera", true, nullptr}, Case{"deck", false, nullptr},
                          Case{"deck with a tape file", true, pal_}}) {
        SCOPED_TRACE(c.name);
        DVScript().camera = c.camera;
        if (c.file)
            setenv(virt::VirtualDVTapeVariable, c.file->path.c_str(), 1);
        else
            unsetenv(virt::VirtualDVTapeVariable);
        ComPtr<IBaseFilter> cam = create();
        ASSERT_TRUE(cam);
        if (!c.camera && !c.file) { // the script's deck starts stopped
            ASSERT_EQ(query<IAMExtTransport>(cam)->put_Mode(ED_MODE_PLAY), S_OK);
        }
        const auto first = play(cam, 10);
        const auto second = play(cam, 10);
        ASSERT_EQ(first.size(), 10u);
        ASSERT_EQ(second.size(), 10u);
        EXPECT_EQ(second[0].start, 0) << "each run's times start at 0";
        for (size_t i = 0; i < second.size(); ++i) {
            const uint8_t* frame = expected.data();
            if (c.file)
                frame = c.file->frame(10 + i);
            else
                generated.render(int64_t(10 + i), expected.data());
            ASSERT_EQ(second[i].data.size(), expected.size());
            EXPECT_TRUE(std::equal(second[i].data.begin(), second[i].data.end(), frame))
                << "run 2, frame " << i << " is tape frame " << 10 + i;
        }
    }
}

// Given a tape, the camcorder is a deck that plays at once and that its transport drives:
// a pause holds the picture, fast forward goes ten frames a frame and loops at the end of
// the tape, rewinding stops at its start; the time code read is the file's under the head.
// Without a tape it is a camera.
TEST_F(VirtualDVTapeFileTest, ATapeMakesItADeckThatPlaysAtOnceAndItsTransportDrivesTheTape) {
    DVScript().realTime = false;
    const auto deviceType = [](IBaseFilter* f) {
        int32_t v = 0;
        double d = 0;
        EXPECT_EQ(query<IAMExtDevice>(f)->GetCapability(ED_DEVTYPE, &v, &d), S_OK);
        return v;
    };
    EXPECT_EQ(deviceType(create()), ED_DEVTYPE_CAMERA);

    setenv(virt::VirtualDVTapeVariable, pal_->path.c_str(), 1);
    ComPtr<IBaseFilter> deck = create();
    ASSERT_TRUE(deck);
    EXPECT_EQ(deviceType(deck), ED_DEVTYPE_VCR);
    ComPtr<IAMExtTransport> transport = query<IAMExtTransport>(deck);
    int32_t mode = 0;
    ASSERT_EQ(transport->get_Mode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_PLAY);

    const size_t tape = pal_->frames();
    struct Step {
        int32_t mode;
        int frames;
        std::vector<size_t> shown; // the tape frames the run shows
    };
    const Step steps[] = {
        {ED_MODE_PLAY, 4, {0, 1, 2, 3}},
        {ED_MODE_FREEZE, 3, {4, 4, 4}},
        {ED_MODE_FF, 4, {4, 14, 24, (34 % tape)}},
        {ED_MODE_STOP, 2, {(44 % tape), (44 % tape)}},
        {ED_MODE_REW, 3, {(44 % tape), (34 % tape), (24 % tape)}},
    };
    // Only a short tape loops within these steps.
    ASSERT_LT(tape, 44u);
    int64_t position = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mode);
        ASSERT_EQ(transport->put_Mode(s.mode), S_OK);
        const auto got = play(deck, s.frames);
        ASSERT_EQ(got.size(), s.shown.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(std::equal(got[i].data.begin(), got[i].data.end(), pal_->frame(s.shown[i])))
                << "frame " << i << " is tape frame " << s.shown[i];
        }
        position = int64_t(s.shown.back());
    }
    // The time code of the frame under the head: the file's, 01:02:03:04 at its start.
    TIMECODE_SAMPLE tc;
    ASSERT_EQ(query<IAMTimecodeReader>(deck)->GetTimecode(&tc), S_OK);
    const int64_t tcFrames = 4 + position;
    const auto bcd = [](int64_t v) { return uint32_t((v / 10) << 4 | (v % 10)); };
    EXPECT_EQ(tc.timecode.dwFrames, 0x01020300u + bcd(tcFrames % 25) + (tcFrames / 25) * 0x100u);

    // Winding back past the start holds the tape there.
    ASSERT_EQ(transport->put_Mode(ED_MODE_REW), S_OK);
    play(deck, 10);
    ASSERT_EQ(transport->put_Mode(ED_MODE_FREEZE), S_OK);
    const auto held = play(deck, 1);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(std::equal(held[0].data.begin(), held[0].data.end(), pal_->frame(0)));
}

// Transport commands from the user's thread while the streaming thread plays: the frames
// go on flowing, and the mode and the time code read meanwhile are those of the commands
// and of the tape.
TEST_F(VirtualDVTapeFileTest, TransportCommandsWhileTheTapePlays) {
    DVScript().realTime = false;
    setenv(virt::VirtualDVTapeVariable, pal_->path.c_str(), 1);
    ComPtr<IBaseFilter> deck = create();
    ASSERT_TRUE(deck);
    ComPtr<IAMExtTransport> transport = query<IAMExtTransport>(deck);
    ComPtr<IAMTimecodeReader> reader = query<IAMTimecodeReader>(deck);
    const int32_t modes[] = {ED_MODE_PLAY,
                             ED_MODE_FREEZE,
                             ED_MODE_FF,
                             ED_MODE_REW,
                             ED_MODE_PLAY_FASTEST_FWD,
                             ED_MODE_PLAY_SLOWEST_FWD,
                             ED_MODE_PLAY_FASTEST_REV,
                             ED_MODE_PLAY_SLOWEST_REV,
                             ED_MODE_STOP};
    std::atomic<bool> playing{true};
    int commands = 0, wrongModes = 0, wrongTimecodes = 0;
    std::thread user([&] {
        for (size_t i = 0; playing.load(); ++i, ++commands) {
            const int32_t m = modes[i % std::size(modes)];
            transport->put_Mode(m);
            int32_t read = 0;
            transport->get_Mode(&read);
            wrongModes += read != m;
            TIMECODE_SAMPLE tc;
            reader->GetTimecode(&tc);
            // 01:02:03:04 to 01:02:04:08, the 1.2 s of the tape.
            wrongTimecodes +=
                tc.timecode.dwFrames < 0x01020304u || tc.timecode.dwFrames > 0x01020408u;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Counted, not kept: the frames are many.
    DVScript().frameLimit = 3000;
    ComPtr<IGraphBuilder> g = CreateFilterGraph();
    ComPtr<harness::SinkFilter> sink(new harness::SinkFilter);
    sink->recordSamples = false;
    g->AddFilter(deck, "deck");
    g->AddFilter(sink.get(), "sink");
    ASSERT_EQ(g->ConnectDirect(pin(deck, 0), pin(sink.get(), 0), nullptr), S_OK);
    ASSERT_EQ(query<IMediaControl>(g)->Run(), S_OK);
    for (int i = 0; i < 3000 && sink->EndOfStreams() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    query<IMediaControl>(g)->Stop();
    playing = false;
    user.join();
    EXPECT_EQ(sink->Count(), 3000);
    EXPECT_GT(commands, 10);
    EXPECT_EQ(wrongModes, 0);
    EXPECT_EQ(wrongTimecodes, 0);
}
