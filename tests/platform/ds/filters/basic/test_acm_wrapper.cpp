// Audio converter: the format fixed through IAMStreamConfig before and after the
// output is connected, and the conversion itself.
#include "BasicFilters.h"

#include <gtest/gtest.h>

using namespace ds;
using namespace basictest;
using harness::FilterHarness;
using harness::SampleSpec;

// The format is set between connecting the input and the output, so the output has no peer yet.
// The converter must remember it and offer it when the output is connected.
TEST(AcmWrapper, SetFormatOnAnUnconnectedOutputRestrictsTheNextConnection) {
    ComPtr<TAcmWrapper> acm(new TAcmWrapper());
    FilterHarness h(acm, MakePcmType(48000, 1, 16), 4, 9600);
    ASSERT_EQ(h.ConnectInput(), S_OK);
    auto config = query<IAMStreamConfig>(PinsOf(acm, PINDIR_OUTPUT)[0]);
    ASSERT_TRUE(config);
    const AM_MEDIA_TYPE want = MakePcmType(44100, 2, 16);
    ASSERT_EQ(config->SetFormat(&want), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    EXPECT_TRUE(h.sink->ConnectedType() == want);
    ASSERT_EQ(h.Run(), S_OK);
    // 0.1 s of a 16-bit mono ramp at 48 kHz becomes about 0.1 s of stereo at 44.1 kHz.
    SampleSpec pushed;
    pushed.data.resize(9600);
    for (size_t i = 0; i < 4800; ++i) {
        // A rising ramp; its last value, 4799 * 4 = 19196, still fits 16 bits.
        const int16_t v = int16_t(i * 4);
        std::memcpy(&pushed.data[i * 2], &v, 2);
    }
    pushed.start = 0;
    pushed.stop = 1000000;
    size_t bytes = 0;
    // Each push carries the same times, so just the first output sample's start is checked below.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(h.source->Push(pushed), S_OK);
    for (auto& s : h.sink->Samples())
        bytes += s.data.size();
    // 0.1 s at 44.1 kHz is 4410 frames of 4 bytes, so five pushes give 88200 bytes. The 2 percent
    // allowed, 1764 bytes, covers what the rate conversion rounds or holds back.
    const size_t expected = 5 * 4410 * 4;
    EXPECT_NEAR(double(bytes), double(expected), expected * 0.02);
    EXPECT_EQ(h.sink->Samples()[0].start, 0);
}

// Without a chosen format the output offers the input's own type. Setting one afterwards has to
// replace the live connection, and GetFormat must then agree with it.
TEST(AcmWrapper, SetFormatOnAConnectedOutputReconnects) {
    ComPtr<TAcmWrapper> acm(new TAcmWrapper());
    FilterHarness h(acm, MakePcmType(32000, 2, 16));
    ASSERT_EQ(h.ConnectInput(), S_OK);
    ASSERT_EQ(h.ConnectOutput(), S_OK);
    EXPECT_TRUE(h.sink->ConnectedType() == MakePcmType(32000, 2, 16)) << "unchanged by default";
    auto config = query<IAMStreamConfig>(PinsOf(acm, PINDIR_OUTPUT)[0]);
    const AM_MEDIA_TYPE want = MakePcmType(48000, 2, 16);
    ASSERT_EQ(config->SetFormat(&want), S_OK);
    EXPECT_TRUE(h.sink->ConnectedType() == want);
    AM_MEDIA_TYPE got;
    ASSERT_EQ(config->GetFormat(&got), S_OK);
    EXPECT_TRUE(got == want);
    // Not PCM, or while running: refused, the connection stays.
    AM_MEDIA_TYPE video = MakeVideoType(MEDIASUBTYPE_RGB24, 4, 4);
    EXPECT_EQ(config->SetFormat(&video), VFW_E_INVALIDMEDIATYPE);
    ASSERT_EQ(h.Run(), S_OK);
    // The format asked for is the one already in use, so the refusal is due to the running state
    // and not to the type.
    EXPECT_EQ(config->SetFormat(&want), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(h.sink->ConnectedType() == want);
}

TEST(AcmWrapper, RefusesCompressedSound) {
    ComPtr<TAcmWrapper> acm(new TAcmWrapper());
    AM_MEDIA_TYPE mp3 = MakePcmType(44100, 2, 16);
    mp3.subtype = MEDIASUBTYPE_MP3;
    mp3.WaveFormat()->wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    EXPECT_EQ(acm->CheckInputType(&mp3), VFW_E_TYPE_NOT_ACCEPTED);
    AM_MEDIA_TYPE badAlign = MakePcmType(44100, 2, 16);
    // Two 16-bit channels make a block of 4 bytes. With 3 the type contradicts itself and is
    // refused although it is PCM.
    badAlign.WaveFormat()->nBlockAlign = 3;
    EXPECT_EQ(acm->CheckInputType(&badAlign), VFW_E_TYPE_NOT_ACCEPTED);
}

// Changing the converter's output affects two connections, converter to stamper and stamper to
// sink. Both must end up with the new type, or both keep the old one.
TEST(AcmWrapper, ANewFormatTravelsThroughAnInPlaceFilterToTheFile) {
    // As a recording branch: converter, in-place time stamper, then the multiplexer.
    struct Pass : public TBCTransInPlaceFilter {
        Pass() : TBCTransInPlaceFilter("pass", GUID_NULL, false) {}
        HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
        HRESULT Transform(IMediaSample*) override { return S_OK; }
    };
    ComPtr<TAcmWrapper> acm(new TAcmWrapper());
    FilterHarness h(acm, MakePcmType(32000, 2, 16));
    ComPtr<Pass> stamper(new Pass());
    h.graph->AddFilter(stamper, "Auto Timestamper");
    ASSERT_EQ(h.ConnectInput(), S_OK);
    // PinsOf lists a filter's input before its output, so index 1 is the output.
    ASSERT_EQ(h.graph->ConnectDirect(PinsOf(acm)[1], PinsOf(stamper)[0], nullptr), S_OK);
    // Accepts whatever sound type is offered, so the first connection can use 32 kHz and the later
    // change to 48 kHz goes through.
    h.sink->accept = [](const AM_MEDIA_TYPE* mt) {
        return mt->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
    };
    ASSERT_EQ(h.graph->ConnectDirect(PinsOf(stamper)[1], h.sink->Input(), nullptr), S_OK);
    const AM_MEDIA_TYPE want = MakePcmType(48000, 2, 16);
    ASSERT_EQ(query<IAMStreamConfig>(PinsOf(acm)[1])->SetFormat(&want), S_OK);
    EXPECT_TRUE(h.sink->ConnectedType() == want);
    // A downstream pin that refuses the new format keeps the old connection whole.
    h.sink->accept = [](const AM_MEDIA_TYPE* mt) {
        return mt->WaveFormat() && mt->WaveFormat()->nSamplesPerSec == 48000 ? S_OK : S_FALSE;
    };
    const AM_MEDIA_TYPE refused = MakePcmType(44100, 2, 16);
    EXPECT_TRUE(FAILED(query<IAMStreamConfig>(PinsOf(acm)[1])->SetFormat(&refused)));
    EXPECT_TRUE(h.sink->ConnectedType() == want);
    ComPtr<IPin> peer;
    // The converter's own output must still have its peer: a failed change may not leave the
    // branch cut in the middle.
    EXPECT_EQ(PinsOf(acm)[1]->ConnectedTo(peer), S_OK);
}
