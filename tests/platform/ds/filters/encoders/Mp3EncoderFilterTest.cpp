// The MP3 encoder filter in a graph: found by its class identifier, bit rate from the
// encoder's registry value, output format following the input, the stream complete
// after the end of stream.
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "platform/ds/filters/encoders/PinHarness.h"
#include "platform/win/Registry.h"
#include "support/TempHome.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ds;
using enc::TCollectSink;
using enc::TPushSource;

namespace {

// The tests store a bit rate in the registry, build a Chain of push source, MP3 encoder and
// collecting sink, and check both the format agreed on connection and the bytes that arrive. A
// Chain is used in a fixed order: the constructor adds the filters, connect() joins them, and
// play() runs the graph, feeds it a tone and stops it. The collected bytes are then wrapped in a
// WAVE file with the agreed format block so that ffprobe can read them. Registration and refused
// input types are tested on the filter without a Chain.
void storeBitrate(std::optional<int> kbps) {
    win::TRegistry reg;
    reg.SetRootKey(win::HKEY_CURRENT_USER);
    // The whole key goes, so a rate left by an earlier case, such as 192, cannot pass for the
    // default.
    if (!kbps) {
        reg.DeleteKey(kMp3EncoderKey);
        return;
    }
    ASSERT_TRUE(reg.OpenKey(kMp3EncoderKey, true));
    reg.WriteInteger(kMp3BitrateValue, *kbps);
}

struct Chain {
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    ComPtr<TPushSource> source;
    ComPtr<TMp3EncoderFilter> mp3 = ComPtr<TMp3EncoderFilter>(new TMp3EncoderFilter);
    ComPtr<TCollectSink> sink = ComPtr<TCollectSink>(new TCollectSink);

    Chain(int rate, int channels) {
        // 19200 bytes hold 100 ms of 48 kHz 16-bit stereo, the block length play() uses. At 44.1
        // kHz a block needs 17640.
        source = new TPushSource(MakePcmType(uint32_t(rate), uint16_t(channels), 16), 19200);
        graph->AddFilter(source.get(), "source");
        graph->AddFilter(mp3.get(), "mp3");
        graph->AddFilter(sink.get(), "sink");
    }
    // The input is connected first because the output format follows from it. Any result other
    // than S_OK from the first connection is returned at once and the sink stays unconnected.
    HRESULT connect() {
        HRESULT hr = graph->ConnectDirect(source->Out(), enc::Pin(mp3.get(), 0), nullptr);
        if (hr == S_OK)
            hr = graph->ConnectDirect(enc::Pin(mp3.get(), 1), sink->In(), nullptr);
        return hr;
    }
    // `seconds` of tone in blocks of 100 ms, then the end of the stream.
    void play(int rate, int channels, double seconds) {
        ASSERT_EQ(enc::Run(graph), S_OK);
        const int block = rate / 10;
        for (int i = 0; i < int(seconds * 10); ++i) {
            // Starting each block at sample i * block continues the sine where the last one ended.
            // At 44100 Hz a block is 4410 frames, and 2.0 seconds make 20 blocks.
            const auto pcm = probe::tone(rate, channels, block, i * block);
            const REFERENCE_TIME t = REFERENCE_TIME(i) * UNITS / 10;
            ASSERT_EQ(source->Push(pcm.data(), pcm.size() * 2, t, t + UNITS / 10), S_OK);
        }
        // This must come before the stop: the encoder delivers the sound it still holds at the end
        // of the stream, and the duration check relies on it.
        source->EndOfStream();
        enc::Stop(graph);
    }
};

} // namespace

TEST(Mp3EncoderFilter, FoundByItsClassIdentifierInTheFiltersCategory) {
    RegisterMp3EncoderFilter();
    std::vector<ComPtr<IMoniker>> monikers;
    CreateSystemDeviceEnum()->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0);
    ComPtr<IMoniker> found;
    for (const auto& m : monikers)
        if (ClsidOf(m) == CLSID_LAMEAudioEncoder)
            found = m;
    ASSERT_TRUE(found);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(found->BindToObject(f), S_OK);
    CLSID clsid;
    f->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_LAMEAudioEncoder);
}

TEST(Mp3EncoderFilter, StoredBitrateReachesTheStream) {
    test::TempHome home;
    QTemporaryDir dir;
    struct Case {
        std::optional<int> stored;
        int expected;
    };
    // A missing value or one MP3 does not have gives the default, 128.
    for (const Case c : {Case{96, 96}, Case{192, 192}, Case{std::nullopt, 128}, Case{100, 128}}) {
        SCOPED_TRACE(c.stored ? *c.stored : -1);
        // Stored before the Chain creates the encoder, so the filter finds the value whenever it
        // reads it.
        storeBitrate(c.stored);
        Chain chain(44100, 2);
        ASSERT_EQ(chain.connect(), S_OK);
        const AM_MEDIA_TYPE& out = chain.sink->Type();
        EXPECT_EQ(out.subtype, MEDIASUBTYPE_MP3);
        // 18 bytes of WAVEFORMATEX plus the 12 extra bytes of the MP3 format.
        ASSERT_EQ(out.cbFormat(), 30u);
        const WAVEFORMATEX* wfx = out.WaveFormat();
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        // Kilobits to bytes per second is 1000 / 8 = 125, so 128 gives 16000.
        EXPECT_EQ(wfx->nAvgBytesPerSec, uint32_t(c.expected * 125));

        chain.play(44100, 2, 2.0);
        const std::string path = dir.filePath("t.mp3").toStdString();
        probe::writeRiffWave(path, out.pbFormat(), out.cbFormat(), chain.sink->Bytes());
        const auto st = probe::streams(path);
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].codec, "mp3");
        EXPECT_EQ(st[0].bitRate, c.expected * 1000);
        // Nothing held back by the encoder is lost at the end of the stream.
        EXPECT_NEAR(st[0].duration, 2.0, 0.08);
        EXPECT_TRUE(probe::decodesCleanly(path));
    }
}

TEST(Mp3EncoderFilter, OutputFollowsANewInputFormat) {
    // The audio converter is switched to the recording rate after the branch is built:
    // the encoder's output is reconnected at that rate.
    test::TempHome home;
    Chain chain(44100, 2);
    ASSERT_EQ(chain.connect(), S_OK);
    EXPECT_EQ(chain.sink->Type().WaveFormat()->nSamplesPerSec, 44100u);
    const AM_MEDIA_TYPE pcm48 = MakePcmType(48000, 2, 16);
    // The source has to offer the new format before the reconnection asks for it.
    chain.source->SetType(pcm48);
    ASSERT_EQ(chain.graph->ReconnectEx(chain.source->Out(), &pcm48), S_OK);
    ComPtr<IPin> peer;
    // The sink must still have a peer, since its type alone would not show that the output was
    // reconnected.
    ASSERT_EQ(chain.sink->In()->ConnectedTo(peer), S_OK);
    EXPECT_EQ(chain.sink->Type().WaveFormat()->nSamplesPerSec, 48000u);
}

TEST(Mp3EncoderFilter, RefusesWhatItCannotEncode) {
    ComPtr<TMp3EncoderFilter> mp3(new TMp3EncoderFilter);
    struct Case {
        uint32_t rate;
        uint16_t channels, bits;
    };
    // Each case breaks one property of a format the encoder takes: the sample size, the channel
    // count or the sampling rate.
    for (const Case c : {Case{44100, 2, 8}, Case{44100, 3, 16}, Case{44000, 2, 16}}) {
        const AM_MEDIA_TYPE mt = MakePcmType(c.rate, c.channels, c.bits);
        EXPECT_EQ(mp3->CheckInputType(&mt), VFW_E_TYPE_NOT_ACCEPTED) << DescribeMediaType(mt);
    }
    const AM_MEDIA_TYPE video = MakeVideoType(MEDIASUBTYPE_RGB24, 64, 48);
    EXPECT_EQ(mp3->CheckInputType(&video), VFW_E_TYPE_NOT_ACCEPTED);
}
