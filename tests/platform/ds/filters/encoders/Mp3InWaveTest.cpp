// The MP3 recording: PCM through the MP3 encoder and the program's WAV writer into the
// file writer gives a RIFF WAVE file whose format chunk is the encoder's MPEGLAYER3
// block and whose data FFmpeg decodes at the stored bit rate.
#include "filters/sv_wavedest.h"
#include "platform/ds/filters/FileWriter.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "platform/ds/filters/encoders/PinHarness.h"
#include "platform/win/Registry.h"
#include "support/TempHome.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ds;

// Runs three seconds of tone through a push source, encoder, WAV writer and file writer joined in
// one graph, then reads the finished file back from disk. The encoder's output type, taken once
// the pins are connected, is the reference for the bytes in the file. The bit rate has to be
// stored before the encoder filter exists, and the graph has to be stopped before the file is
// opened.
TEST(Mp3InWave, RiffWaveFileOfTheEncodedStream) {
    test::TempHome home;
    {
        win::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kMp3EncoderKey, true));
        reg.WriteInteger(kMp3BitrateValue, 96);
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath("son.mp3").toStdString();
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    // One push is 4800 frames of 2 channels and 2 bytes, which is 19200 bytes; Push refuses data
    // larger than the buffer.
    ComPtr<enc::TPushSource> audio(new enc::TPushSource(MakePcmType(48000, 2, 16), 19200));
    ComPtr<IBaseFilter> mp3(new TMp3EncoderFilter);
    ComPtr<IBaseFilter> wave(new Tsv_WaveDest);
    ComPtr<TFileWriter> writer(new TFileWriter);
    ASSERT_EQ(writer->SetFileName(path, nullptr), S_OK);
    for (auto [f, n] : {std::pair<IBaseFilter*, const char*>{audio, "acmcap"},
                        {mp3, "mp3"},
                        {wave, "Wave Dest"},
                        {writer, "FileWriter"}})
        ASSERT_EQ(graph->AddFilter(f, n), S_OK);
    ASSERT_EQ(graph->ConnectDirect(audio->Out(), enc::Pin(mp3, 0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(enc::Pin(mp3, 1), enc::Pin(wave, 0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(enc::Pin(wave, 1), enc::Pin(writer, 0), nullptr), S_OK);
    AM_MEDIA_TYPE encoded;
    enc::Pin(mp3, 1)->ConnectionMediaType(&encoded);

    ASSERT_EQ(enc::Run(graph), S_OK);
    for (int i = 0; i < 30; ++i) {
        const auto pcm = probe::tone(48000, 2, 4800, i * 4800);
        // Times count units of 100 ns, so push 3 runs from 3000000 to 4000000, a tenth of a
        // second.
        const REFERENCE_TIME t = REFERENCE_TIME(i) * UNITS / 10;
        ASSERT_EQ(audio->Push(pcm.data(), pcm.size() * 2, t, t + UNITS / 10), S_OK);
    }
    ASSERT_EQ(enc::Stop(graph), S_OK);

    // The format chunk holds the encoder's block byte for byte.
    std::ifstream f(path, std::ios::binary);
    // The block starts at byte 20, after the 12-byte RIFF header and the 8-byte chunk header.
    std::vector<uint8_t> head(20 + encoded.cbFormat());
    f.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    ASSERT_TRUE(f);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");
    // Byte 16 is the low byte of the little-endian chunk size, which is enough for a block shorter
    // than 256 bytes.
    EXPECT_EQ(head[16], encoded.cbFormat());
    EXPECT_TRUE(std::equal(encoded.format.begin(), encoded.format.end(), head.begin() + 20));

    const auto st = probe::streams(path);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].codec, "mp3");
    EXPECT_EQ(st[0].sampleRate, 48000);
    EXPECT_EQ(st[0].channels, 2);
    EXPECT_EQ(st[0].bitRate, 96000);
    EXPECT_NEAR(st[0].duration, 3.0, 0.1);
    QString err;
    EXPECT_TRUE(probe::decodesCleanly(path, &err)) << err.toStdString();
}
