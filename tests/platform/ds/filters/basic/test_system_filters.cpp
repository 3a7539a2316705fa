// Every registered system filter goes through connect, Run, Pause, Stop and disconnect
// with a type its registration says it takes, and leaves the graph cleanly.
#include "BasicFilters.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ds;
using namespace basictest;

namespace {

// Candidate input types, tried in order until the filter's input accepts one.
std::vector<AM_MEDIA_TYPE> Candidates() {
    // The order decides the outcome: the caller takes the first type the input accepts, so a
    // filter that accepts both RGB24 and YUY2 is tested with RGB24.
    std::vector<AM_MEDIA_TYPE> v;
    v.push_back(MakeVideoType(MEDIASUBTYPE_RGB24, 720, 576));
    v.push_back(MakeVideoType(MEDIASUBTYPE_YUY2, 720, 576));
    v.push_back(MakeVideoType(MEDIASUBTYPE_I420, 720, 576));
    // A DV frame has a fixed size, so biSizeImage in the format block and lSampleSize in the type
    // must state the same 144000 bytes.
    AM_MEDIA_TYPE dv = MakeVideoType(MEDIASUBTYPE_dvsd, 720, 576);
    dv.VideoInfo()->bmiHeader.biBitCount = 24;
    dv.VideoInfo()->bmiHeader.biSizeImage = 144000;
    dv.lSampleSize = 144000;
    v.push_back(dv);
    AM_MEDIA_TYPE mjpg = MakeVideoType(MEDIASUBTYPE_MJPG, 720, 576);
    mjpg.VideoInfo()->bmiHeader.biBitCount = 24;
    mjpg.VideoInfo()->bmiHeader.biSizeImage = 720 * 576 * 3;
    v.push_back(mjpg);
    AM_MEDIA_TYPE iavs;
    iavs.majortype = MEDIATYPE_Interleaved;
    iavs.subtype = MEDIASUBTYPE_dvsd;
    iavs.lSampleSize = 144000;
    // This DVINFO is default-built and describes no real frame. A filter can recognise the type by
    // its GUIDs, but learns nothing from the block.
    iavs.SetFormat(DVINFO());
    iavs.formattype = FORMAT_DvInfo;
    v.push_back(iavs);
    v.push_back(MakePcmType(48000, 2, 16));
    v.push_back(MakePcmType(44100, 2, 16));
    AM_MEDIA_TYPE stream;
    stream.majortype = MEDIATYPE_Stream;
    stream.subtype = MEDIASUBTYPE_Avi;
    v.push_back(stream);
    return v;
}

// An output that enumerates no types gives false, and the test then connects it to the ordinary
// sink.
bool OffersStream(IPin* out) {
    std::vector<AM_MEDIA_TYPE> types;
    out->EnumMediaTypes(&types);
    for (auto& t : types)
        if (t.majortype == MEDIATYPE_Stream)
            return true;
    return false;
}

} // namespace

// The registry is the list of cases, so a newly registered filter is covered without a change
// here. Each one gets a harness and graph of its own.
TEST(SystemFilters, EachGoesThroughConnectRunPauseStopAndDisconnect) {
    RegisterSystemFilters();
    test::TempHome home;
    const auto regs = RegisteredFilters();
    int tried = 0;
    for (const FilterRegistration& reg : regs) {
        if (!reg.create)
            continue;
        SCOPED_TRACE(reg.friendlyName);
        ComPtr<IBaseFilter> f = reg.create();
        ASSERT_TRUE(f);
        CLSID clsid;
        // Asserted, because clsid stays uninitialised if the call fails.
        ASSERT_EQ(f->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, reg.clsid);
        if (auto sink = query<IFileSinkFilter>(f))
            sink->SetFileName(home.root() + "/" + std::to_string(tried) + ".out", nullptr);
        if (auto audio = dynamic_cast<TAudioRenderer*>(f.get()))
            audio->SetNullOutput(true);
        auto ins = PinsOf(f, PINDIR_INPUT);
        // Stays in use when the filter has no input pin or refuses every candidate; in the second
        // case the S_OK check on ConnectInput decides.
        AM_MEDIA_TYPE input = MakeVideoType(MEDIASUBTYPE_RGB24, 720, 576);
        for (auto& c : Candidates())
            if (!ins.empty() && ins[0]->QueryAccept(&c) == S_OK) {
                input = c;
                break;
            }
        harness::FilterHarness h(f, input, 4, 1 << 20);
        if (!ins.empty()) {
            EXPECT_EQ(h.ConnectInput(), S_OK);
        }
        // A multiplexer's byte stream goes to a file writer; anything else to the sink.
        ComPtr<TFileWriter> file;
        // The break at the end limits this to the first output pin.
        for (auto& out : PinsOf(f, PINDIR_OUTPUT)) {
            if (OffersStream(out)) {
                file = new TFileWriter();
                file->SetFileName(home.root() + "/mux" + std::to_string(tried), nullptr);
                h.graph->AddFilter(file, "file");
                EXPECT_EQ(h.graph->ConnectDirect(out, PinsOf(file)[0], nullptr), S_OK);
            } else {
                h.ConnectOutput();
            }
            break;
        }
        EXPECT_EQ(h.Run(), S_OK);
        FILTER_STATE st;
        f->GetState(0, &st);
        EXPECT_EQ(st, State_Running);
        EXPECT_EQ(query<IMediaControl>(h.graph)->Pause(), S_OK);
        EXPECT_EQ(h.Stop(), S_OK);
        f->GetState(0, &st);
        EXPECT_EQ(st, State_Stopped);
        // f still holds a reference, so its pins can be asked for their peers after the graph has
        // let go of it.
        EXPECT_EQ(h.graph->RemoveFilter(f), S_OK);
        for (auto& p : PinsOf(f)) {
            ComPtr<IPin> peer;
            EXPECT_EQ(p->ConnectedTo(peer), VFW_E_NOT_CONNECTED);
        }
        EXPECT_TRUE(h.Events().empty());
        ++tried;
    }
    // Without a minimum, an empty registry would pass with nothing tested.
    EXPECT_GE(tried, 7);
}
