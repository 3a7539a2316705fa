// The MPEG-4 compressors as the options panel and the DivX branch meet them: listed in
// the video compressor category under names the panel's search finds, compressing
// pictures FFmpeg decodes at their size, steered by the video compression interface.
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "platform/ds/filters/encoders/PinHarness.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>

using namespace ds;
using enc::TCollectSink;
using enc::TPushSource;

namespace {

// Looks compressors up by friendly name in the system device list and runs each between a push
// source and a collecting sink. The samples that arrive are counted, checked for times and key
// frames, and joined into a raw stream for probing. Registration must come before a lookup, and
// quality and key frame rate are set before the pins are connected.
std::string lower(std::string s) {
    // The parameter is unsigned because tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The match is exact and case-sensitive, and the result is null when no listed name fits, so
// callers check it before building a chain.
ComPtr<IBaseFilter> compressorNamed(const std::string& name) {
    std::vector<ComPtr<IMoniker>> monikers;
    CreateSystemDeviceEnum()->CreateClassEnumerator(CLSID_VideoCompressorCategory, &monikers, 0);
    for (const auto& m : monikers)
        if (FriendlyNameOf(m) == name) {
            ComPtr<IBaseFilter> f;
            m->BindToObject(f);
            return f;
        }
    return nullptr;
}

// Owns the graph and the source and sink on either side of the compressor. The constructor adds
// the filters without connecting them, which leaves a test free to change the source's type before
// connect().
struct Chain {
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    ComPtr<TPushSource> source;
    ComPtr<IBaseFilter> compressor;
    ComPtr<TCollectSink> sink = ComPtr<TCollectSink>(new TCollectSink);
    int w, h;

    Chain(ComPtr<IBaseFilter> c, int width, int height) : compressor(c), w(width), h(height) {
        // 400000 units of 100 ns are 40 ms, or 25 pictures a second. The buffer holds exactly one
        // RGB24 picture with padded rows: 360 by 288 needs 1080 * 288 = 311040 bytes.
        source =
            new TPushSource(MakeVideoType(MEDIASUBTYPE_RGB24, w, h, 400000), DibStride(w, 24) * h);
        graph->AddFilter(source.get(), "source");
        graph->AddFilter(compressor.get(), "divx");
        graph->AddFilter(sink.get(), "sink");
    }
    // Connects from the source down, and tries the compressor's output only once its input has a
    // type. Anything other than S_OK from the first link is returned as it is.
    HRESULT connect() {
        HRESULT hr = graph->ConnectDirect(source->Out(), enc::Pin(compressor, 0), nullptr);
        return hr == S_OK ? graph->ConnectDirect(enc::Pin(compressor, 1), sink->In(), nullptr) : hr;
    }
    // A failed ASSERT returns from this function only, so the calling test carries on with
    // whatever the sink has collected.
    void play(int pictures, int noise = 0) {
        ASSERT_EQ(enc::Run(graph), S_OK);
        for (int i = 0; i < pictures; ++i) {
            const auto pic = probe::picture(w, h, i, true, noise);
            // No stop time is given, so Push sets it one unit after the start.
            ASSERT_EQ(source->Push(pic.data(), pic.size(), REFERENCE_TIME(i) * 400000), S_OK);
        }
        enc::Stop(graph);
    }
    std::string writeStream(const QTemporaryDir& dir) {
        const std::string path = dir.filePath("t.m4v").toStdString();
        const auto bytes = sink->Bytes();
        // The stream object is a temporary, destroyed at the end of this statement, so the file is
        // closed before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

// The parameter is the friendly name to look up. SetUp runs before each test, so registering
// repeatedly in one process has to work.
class Compressors : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { RegisterMpeg4Compressors(); }
};

} // namespace

TEST(Mpeg4Compressors, ListedUnderNamesTheOptionsPanelFinds) {
    RegisterMpeg4Compressors();
    std::vector<ComPtr<IMoniker>> monikers;
    CreateSystemDeviceEnum()->CreateClassEnumerator(CLSID_VideoCompressorCategory, &monikers, 0);
    int divx = 0, xvid = 0;
    for (const auto& m : monikers) {
        const std::string name = lower(FriendlyNameOf(m));
        // The second search is an else branch, so a name holding both words counts once, as divx.
        if (name.find("divx") != std::string::npos)
            ++divx;
        else if (name.find("xvid") != std::string::npos)
            ++xvid;
    }
    EXPECT_EQ(divx, 1);
    EXPECT_EQ(xvid, 1);
    // Each name says what serves it.
    EXPECT_NE(std::string(kXvidCompressorName).find("libxvidcore"), std::string::npos);
    EXPECT_NE(std::string(kAvMpeg4CompressorName).find("libavcodec"), std::string::npos);
}

TEST_P(Compressors, PicturesComeOutAsAnMpeg4StreamOfTheirSize) {
    QTemporaryDir dir;
    auto c = compressorNamed(GetParam());
    ASSERT_TRUE(c);
    Chain chain(c, 360, 288); // the DivX branch's half-size PAL picture
    ASSERT_EQ(chain.connect(), S_OK);
    const VIDEOINFOHEADER* out = chain.sink->Type().VideoInfo();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->bmiHeader.biWidth, 360);
    EXPECT_EQ(out->bmiHeader.biHeight, 288);
    EXPECT_EQ(out->AvgTimePerFrame, 400000);
    // The subtype must be the GUID form of the FOURCC in the header, so that both name the same
    // codec.
    EXPECT_EQ(chain.sink->Type().subtype, FourCCGuid(out->bmiHeader.biCompression));

    chain.play(30);
    const auto samples = chain.sink->Samples();
    // One sample per picture: the compressor may not hold pictures back or drop them.
    ASSERT_EQ(samples.size(), 30u);
    EXPECT_TRUE(samples[0].sync);
    // Picture 7 starts at 2800000, which is 0.28 seconds.
    EXPECT_EQ(samples[7].start, 7 * 400000); // times pass through
    const std::string path = chain.writeStream(dir);
    const auto st = probe::streams(path, "m4v");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].codec, "mpeg4");
    EXPECT_EQ(st[0].width, 360);
    EXPECT_EQ(st[0].height, 288);
    EXPECT_TRUE(probe::decodesCleanly(path, nullptr, "m4v"));
    // Pictures are pushed bottom-up, so this fails if the compressor turns them over.
    EXPECT_TRUE(probe::redOverBlue(probe::firstPicture(path, "m4v"), 360, 288));
}

TEST_P(Compressors, CompressionInterfaceSteersTheEncoder) {
    // Builds a new compressor for each measurement, so no setting or stream state carries over.
    // Returns the total of compressed bytes and counts the key frames through the pointer.
    auto sizeAt = [&](double quality, int keyRate, int* keys) {
        auto c = compressorNamed(GetParam());
        auto vc = query<IAMVideoCompression>(c);
        EXPECT_TRUE(vc);
        EXPECT_EQ(vc->put_Quality(quality), S_OK);
        EXPECT_EQ(vc->put_KeyFrameRate(keyRate), S_OK);
        Chain chain(c, 320, 240);
        EXPECT_EQ(chain.connect(), S_OK);
        chain.play(20, 10);
        *keys = 0;
        // sync is a bool, so each key frame adds one.
        for (const auto& s : chain.sink->Samples())
            *keys += s.sync;
        return chain.sink->Bytes().size();
    };
    int keysBest = 0, keysSmall = 0, keysOther = 0;
    const size_t best = sizeAt(1.0, 5, &keysBest);
    const size_t small = sizeAt(0.0, 5, &keysSmall);
    EXPECT_GT(best, small * 2) << best << " vs " << small;
    EXPECT_EQ(keysBest, 4); // pictures 0, 5, 10, 15
    sizeAt(0.5, 10, &keysOther);
    // 20 pictures with a key frame every 10 give pictures 0 and 10; an extra key frame elsewhere
    // would fail the test.
    EXPECT_EQ(keysOther, 2);

    auto c = compressorNamed(GetParam());
    auto vc = query<IAMVideoCompression>(c);
    std::string version, description;
    int32_t caps = 0;
    ASSERT_EQ(vc->GetInfo(&version, &description, nullptr, nullptr, nullptr, &caps), S_OK);
    EXPECT_EQ(description, GetParam());
    EXPECT_FALSE(version.empty());
    // Quality runs from 0.0 to 1.0; both ends were accepted above.
    EXPECT_EQ(vc->put_Quality(1.5), E_INVALIDARG);
    // No dialog of its own: the options panel's query reports a failure and shows none.
    auto dialogs = query<IAMVfwCompressDialogs>(c);
    ASSERT_TRUE(dialogs);
    EXPECT_TRUE(FAILED(dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr)));
    EXPECT_TRUE(FAILED(dialogs->ShowDialog(VfwCompressDialog_QueryAbout, nullptr)));
}

TEST_P(Compressors, RefusesPicturesItCannotCompress) {
    auto c = compressorNamed(GetParam());
    struct Case {
        GUID subtype;
        int w, h;
    };
    // One reason for refusal per case: an odd width, a picture too small, and a subtype not taken
    // at a size that otherwise works.
    for (const Case k : {Case{MEDIASUBTYPE_RGB24, 321, 240}, Case{MEDIASUBTYPE_RGB24, 8, 8},
                         Case{MEDIASUBTYPE_YUY2, 320, 240}}) {
        Chain chain(c, k.w, k.h);
        // The chain's constructor offers RGB24, so the type is replaced before connecting.
        chain.source->SetType(MakeVideoType(k.subtype, k.w, k.h));
        EXPECT_NE(chain.connect(), S_OK) << k.w << "x" << k.h;
        // The same compressor serves all the cases, so it leaves this graph before the next chain
        // adds it to another.
        chain.graph->RemoveFilter(c);
    }
}

INSTANTIATE_TEST_SUITE_P(, Compressors,
                         ::testing::Values(kXvidCompressorName, kAvMpeg4CompressorName),
                         [](const auto& info) {
                             // Compares pointers, not text; it works because Values was given the
                             // same constant.
                             return std::string(info.param == kXvidCompressorName ? "xvid"
                                                                                  : "libavcodec");
                         });
