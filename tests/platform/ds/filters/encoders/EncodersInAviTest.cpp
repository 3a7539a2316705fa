// What the DivX branch writes: MPEG-4 pictures from each compressor and MP3 sound from
// the encoder, multiplexed into an AVI file that FFmpeg decodes at the size given.
#include "platform/ds/filters/AviMux.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/encoders/MediaProbe.h"
#include "platform/ds/filters/encoders/PinHarness.h"
#include "platform/win/Registry.h"
#include "support/StreamSink.h"
#include "support/TempHome.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ds;
using enc::TPushSource;

// Runs a whole capture branch once per MPEG-4 compressor: pictures go through the compressor and
// sound through the MP3 encoder, and the AVI multiplexer joins them into a file sink. The bit rate
// is stored in the registry before any filter exists, then the graph is built, connected, run and
// fed 50 pairs of blocks. Only after the graph is stopped and the file closed do ffprobe and
// ffmpeg read the result.
TEST(EncodersInAvi, Mpeg4PicturesAndMp3SoundFromEachCompressor) {
    test::TempHome home;
    {
        win::TRegistry reg;
        // 112 differs from the encoder's default of 128, so the bit rate check at the end passes
        // only if the stored value was used.
        ASSERT_TRUE(reg.OpenKey(kMp3EncoderKey, true));
        reg.WriteInteger(kMp3BitrateValue, 112);
    }
    QTemporaryDir dir;
    const int w = 360, h = 288;
    for (const auto& [name, clsid] : {std::pair{kXvidCompressorName, CLSID_XvidCompressor},
                                      std::pair{kAvMpeg4CompressorName, CLSID_AvMpeg4Compressor}}) {
        SCOPED_TRACE(name);
        RegisterMpeg4Compressors();
        const std::string path = dir.filePath("divx.avi").toStdString();
        ComPtr<IGraphBuilder> graph = CreateFilterGraph();
        // Both sizes match one pushed block: 1080 * 288 = 311040 bytes for a picture, and 1920
        // frames of 4 bytes = 7680 for the sound.
        ComPtr<TPushSource> video(
            new TPushSource(MakeVideoType(MEDIASUBTYPE_RGB24, w, h, 400000), DibStride(w, 24) * h));
        ComPtr<TPushSource> audio(new TPushSource(MakePcmType(48000, 2, 16), 1920 * 4));
        ComPtr<IBaseFilter> divx = CreateFilter(clsid);
        ComPtr<IBaseFilter> mp3(new TMp3EncoderFilter);
        ComPtr<IBaseFilter> mux(new TAviMux);
        ComPtr<harness::StreamSink> file(new harness::StreamSink(path));
        ASSERT_TRUE(divx);
        for (auto [f, n] : {std::pair<IBaseFilter*, const char*>{video, "video"},
                            {audio, "audio"},
                            {divx, "divx"},
                            {mp3, "mp3"},
                            {mux, "mux"},
                            {file, "file"}})
            ASSERT_EQ(graph->AddFilter(f, n), S_OK);
        // As the branch connects them: pictures to the first input, sound to the next.
        ASSERT_EQ(graph->ConnectDirect(enc::Pin(mux, 0), enc::Pin(file, 0), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(video->Out(), enc::Pin(divx, 0), nullptr), S_OK);
        // The multiplexer's pin 0 is its output, so the inputs start at 1. Pictures take the first
        // one because the checks expect video as stream 0 and sound as stream 1.
        ASSERT_EQ(graph->ConnectDirect(enc::Pin(divx, 1), enc::Pin(mux, 1), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(audio->Out(), enc::Pin(mp3, 0), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(enc::Pin(mp3, 1), enc::Pin(mux, 2), nullptr), S_OK);

        ASSERT_EQ(enc::Run(graph), S_OK);
        for (int i = 0; i < 50; ++i) {
            // 400000 units of 100 ns are 40 ms, and 1920 samples at 48 kHz last just as long, so
            // sound and pictures stay in step over the 2 seconds.
            const REFERENCE_TIME t = REFERENCE_TIME(i) * 400000;
            const auto pic = probe::picture(w, h, i);
            ASSERT_EQ(video->Push(pic.data(), pic.size(), t, t + 400000), S_OK);
            const auto pcm = probe::tone(48000, 2, 1920, i * 1920);
            // tone() returns 16-bit values, hence the doubling to get bytes.
            ASSERT_EQ(audio->Push(pcm.data(), pcm.size() * 2, t, t + 400000), S_OK);
        }
        ASSERT_EQ(enc::Stop(graph), S_OK);
        // The file must be complete before it is probed, and the next compressor writes to the
        // same path.
        file->close();

        const auto st = probe::streams(path);
        ASSERT_EQ(st.size(), 2u);
        EXPECT_EQ(st[0].codec, "mpeg4");
        EXPECT_EQ(st[0].width, w);
        EXPECT_EQ(st[0].height, h);
        // Exactly one packet per pushed picture: a dropped or repeated picture fails here.
        EXPECT_EQ(st[0].frames, 50);
        EXPECT_EQ(st[1].codec, "mp3");
        EXPECT_EQ(st[1].sampleRate, 48000);
        EXPECT_EQ(st[1].bitRate, 112000);
        QString err;
        EXPECT_TRUE(probe::decodesCleanly(path, &err)) << err.toStdString();
        EXPECT_TRUE(probe::redOverBlue(probe::firstPicture(path), w, h));
    }
}
