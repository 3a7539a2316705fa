// The WAV writer between a test source and the shared file sink, which places samples at
// the byte offsets their times give; the file is read back byte for byte and by ffprobe.
#include "filters/sv_wavedest.h"
#include "support/FilterHarness.h"
#include "support/StreamSink.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace harness;

namespace {

// The bytes are copied in the machine's own order, so the expected numbers hold on a little-endian
// host. memcpy is needed because offsets such as 42 are not aligned for a dword. Nothing checks
// the range: test the file's size before calling.
uint32_t dwordAt(const std::string& s, size_t off) {
    uint32_t v;
    std::memcpy(&v, s.data() + off, 4);
    return v;
}

// Returns standard output only; the exit status is dropped. A command that cannot run gives an
// empty or partial string, which the callers' searches then report as a failure.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Member order matters: the path is built from the home, and the file sink from the path, by
// initializers that run in this order.
struct WavRun {
    test::TempHome home;
    std::string path = home.root() + "/son.wav";
    ComPtr<Tsv_WaveDest> wd{new Tsv_WaveDest};
    ComPtr<StreamSink> file{new StreamSink(path)};
    FilterHarness h;

    explicit WavRun(AM_MEDIA_TYPE type) : h(wd, std::move(type), 4, 4800) {
        h.graph->AddFilter(file.get(), "File");
        EXPECT_EQ(h.ConnectInput(), S_OK);
        EXPECT_EQ(h.graph->ConnectDirect(wd->GetPin(1), file->Input(), nullptr), S_OK);
    }
    // The stop comes before the close because it is what brings the header up to the final byte
    // count; a file read earlier can still show an older size.
    std::string finish() {
        h.Stop();
        file->close();
        return test::TempHome::readFile(path);
    }
    // The file as it stands while the graph runs.
    std::string now() {
        // Without the flush, bytes still buffered in the sink would be absent when the file is
        // read through its path.
        file->flush();
        return test::TempHome::readFile(path);
    }
    int aborts(HRESULT hr) {
        int n = 0;
        for (const auto& e : h.Events())
            n += e.code == EC_ERRORABORT && HRESULT(e.p1) == hr;
        return n;
    }
};

} // namespace

TEST(WaveDest, PinsAndTypes) {
    ComPtr<Tsv_WaveDest> wd(new Tsv_WaveDest);
    ASSERT_EQ(wd->GetPinCount(), 2);
    PIN_INFO in, out;
    wd->GetPin(0)->QueryPinInfo(&in);
    wd->GetPin(1)->QueryPinInfo(&out);
    EXPECT_EQ(in.achName, "In");
    EXPECT_EQ(in.dir, PINDIR_INPUT);
    EXPECT_EQ(out.achName, "Out");

    AM_MEDIA_TYPE pcm = MakePcmType(44100, 2, 16);
    EXPECT_EQ(wd->CheckInputType(&pcm), S_OK);
    pcm.majortype = MEDIATYPE_Stream; // any major type with a wave format
    EXPECT_EQ(wd->CheckInputType(&pcm), S_OK);
    // The format type decides here, not the major type, and the refusal is S_FALSE, which FAILED()
    // does not catch.
    pcm.formattype = FORMAT_None;
    EXPECT_EQ(wd->CheckInputType(&pcm), S_FALSE);

    AM_MEDIA_TYPE mt;
    EXPECT_EQ(wd->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_WAVE);
    EXPECT_EQ(wd->GetMediaTypeCount(), 1) << "one output type";
    EXPECT_EQ(wd->GetPin(1)->CheckMediaType(&mt), S_OK);
    mt.subtype = MEDIASUBTYPE_Avi;
    EXPECT_EQ(wd->GetPin(1)->CheckMediaType(&mt), S_FALSE);
}

TEST(WaveDest, OneSecondOfSoundMakesAValidFile) {
    WavRun w(MakePcmType(48000, 2, 16));
    ASSERT_EQ(w.h.Run(), S_OK);
    std::string pcm;
    for (int i = 0; i < 40; ++i) { // 40 blocks of 25 ms
        std::vector<uint8_t> block(4800);
        // Each block starts 7 higher than the one before, modulo 256, so a swapped or misplaced
        // block shows in the comparison.
        for (size_t k = 0; k < block.size(); ++k)
            block[k] = uint8_t(i * 7 + k);
        pcm.append(block.begin(), block.end());
        EXPECT_EQ(w.h.source->PushData(block), S_OK);
    }
    // A block the file sink refuses is not counted.
    w.file->failNext = true;
    w.h.source->PushBytes(4800, 0xAA);
    const std::string f = w.finish();

    // 40 blocks of 4800 bytes, which is also one second: 48000 frames of 4 bytes. The refused
    // block would have made it 196800.
    const uint32_t d = 192000;
    ASSERT_EQ(f.size(), 46 + d);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 46 + d - 8 = d + 38.
    EXPECT_EQ(dwordAt(f, 4), d + 38);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    // 18 is a whole WAVEFORMATEX, cbSize included, so the sound starts at 20 + 18 + 8 = 46.
    EXPECT_EQ(dwordAt(f, 16), 18u);
    const AM_MEDIA_TYPE type = MakePcmType(48000, 2, 16);
    EXPECT_EQ(f.substr(20, 18), std::string(type.format.begin(), type.format.end()));
    EXPECT_EQ(f.substr(38, 4), "data");
    EXPECT_EQ(dwordAt(f, 42), d);
    EXPECT_EQ(f.substr(46), pcm);
    ASSERT_FALSE(w.file->times.empty());
    // The first times recorded are already those of sound: the 46 header bytes, though written at
    // the start, leave no entry here.
    EXPECT_EQ(w.file->times[0], (std::pair<REFERENCE_TIME, REFERENCE_TIME>{46, 46 + 4800}));
    EXPECT_EQ(w.file->times[1].first, 46 + 4800);

    const std::string probe =
        run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels"
            " -show_entries format=duration -of default=nw=1 '" +
            w.path + "'");
    EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("duration=1.000000"), std::string::npos) << probe;
}

TEST(WaveDest, EmptyRunAndLongFormatBlock) {
    {
        WavRun w(MakePcmType(48000, 2, 16));
        ASSERT_EQ(w.h.Run(), S_OK);
        const std::string f = w.finish();
        ASSERT_EQ(f.size(), 46u);
        EXPECT_EQ(dwordAt(f, 4), 38u);
        EXPECT_EQ(dwordAt(f, 42), 0u);
    }
    {
        // An encoder's format with 11 extra bytes: the block is 29 bytes, copied as it
        // stands, without a pad byte.
        AM_MEDIA_TYPE mp3 = MakePcmType(44100, 2, 16);
        WAVEFORMATEX wfx = *mp3.WaveFormat();
        wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
        wfx.cbSize = 11;
        // This sets the block to the bare structure, so the extra bytes have to be appended after
        // it.
        mp3.SetFormat(&wfx, sizeof wfx);
        for (int i = 0; i < 11; ++i)
            mp3.format.push_back(uint8_t(0xA0 + i));
        mp3.subtype = MEDIASUBTYPE_MP3;
        WavRun w(mp3);
        ASSERT_EQ(w.h.Run(), S_OK);
        w.h.source->PushBytes(417, 0x11);
        const std::string f = w.finish();
        // 20 bytes before the format, 29 of format and 8 of data chunk header make 57. The odd 417
        // bytes of sound get no pad byte either.
        ASSERT_EQ(f.size(), 57u + 417);
        EXPECT_EQ(dwordAt(f, 16), 29u);
        EXPECT_EQ(f.substr(20, 29), std::string(mp3.format.begin(), mp3.format.end()));
        EXPECT_EQ(f.substr(49, 4), "data");
        EXPECT_EQ(dwordAt(f, 53), 417u);
        EXPECT_EQ(dwordAt(f, 4), 417u + 57 - 8);
    }
}

TEST(WaveDest, FourGigabytesEndTheStream) {
    WavRun w(MakePcmType(48000, 2, 16));
    w.file->writeData = false; // no 4 GiB file
    ASSERT_EQ(w.h.Run(), S_OK);
    // Header and sound together must fit a 32-bit size. The count is set 100 bytes short of that
    // limit, so the next 100 bytes land exactly on it and are accepted, and the 4 after them are
    // refused.
    w.wd->DataBytes = 0xFFFFFFFFu - 46 - 100;
    EXPECT_EQ(w.h.source->PushBytes(100, 1), S_OK);
    EXPECT_TRUE(FAILED(w.h.source->PushBytes(4, 1)));
    bool aborted = false;
    for (const auto& e : w.h.Events())
        aborted |= e.code == EC_ERRORABORT;
    EXPECT_TRUE(aborted);
    // The refused block leaves the count where it was.
    EXPECT_EQ(w.wd->DataBytes, 0xFFFFFFFFu - 46);
    EXPECT_EQ(w.h.Stop(), S_OK);
}

// An MP3 encoder's output format at 128 Kbit/s: 16000 bytes a second, 11 extra bytes.
AM_MEDIA_TYPE mp3Type() {
    AM_MEDIA_TYPE mp3 = MakePcmType(44100, 2, 16);
    WAVEFORMATEX wfx = *mp3.WaveFormat();
    wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    wfx.nAvgBytesPerSec = 16000;
    wfx.nBlockAlign = 1;
    wfx.cbSize = 11;
    mp3.SetFormat(&wfx, sizeof wfx);
    mp3.format.resize(mp3.format.size() + 11, 0);
    mp3.subtype = MEDIASUBTYPE_MP3;
    return mp3;
}

TEST(WaveDest, TheHeaderIsRealFromTheStartAndFollowsTheSound) {
    struct Case {
        const char* name;
        AM_MEDIA_TYPE type;
        uint32_t header, bytesPerSecond, block; // block: bytes per sample delivered
    };
    const Case cases[] = {
        {"PCM, a DV frame's sound", MakePcmType(48000, 2, 16), 46, 192000, 4800},
        {"PCM, small blocks", MakePcmType(48000, 2, 16), 46, 192000, 480},
        {"MP3", mp3Type(), 57, 16000, 417},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavRun w(c.type);
        ASSERT_EQ(w.h.Run(), S_OK);
        // A file cut short now is an empty WAV file.
        std::string f = w.now();
        ASSERT_EQ(f.size(), c.header);
        EXPECT_EQ(f.substr(0, 4), "RIFF");
        EXPECT_EQ(dwordAt(f, 4), c.header - 8);
        EXPECT_EQ(f.substr(c.header - 8, 4), "data");
        EXPECT_EQ(dwordAt(f, c.header - 4), 0u);
        // Cut short at any moment of a second and a half of sound, the header declares all
        // the sound on disk but at most its last tenth of a second, and no more than it.
        uint32_t pushed = 0, worst = 0;
        while (pushed < c.bytesPerSecond * 3 / 2) {
            ASSERT_EQ(w.h.source->PushBytes(int(c.block), uint8_t(pushed / c.block)), S_OK);
            pushed += c.block;
            f = w.now();
            ASSERT_EQ(f.size(), c.header + pushed);
            const uint32_t declared = dwordAt(f, c.header - 4);
            ASSERT_LE(declared, pushed);
            ASSERT_EQ(dwordAt(f, 4), declared + c.header - 8);
            worst = std::max(worst, pushed - declared);
        }
        EXPECT_LE(worst, c.bytesPerSecond / 10);
        EXPECT_EQ(uint8_t(f[c.header + c.block]), 1) << "the header never lands in the sound";
        f = w.finish();
        EXPECT_EQ(dwordAt(f, 4), pushed + c.header - 8);
        EXPECT_EQ(dwordAt(f, c.header - 4), pushed);
    }
}

TEST(WaveDest, AHeaderThatCannotBeWrittenEndsTheRunOnce) {
    {
        // While streaming: the second's rewrite fails, the stream ends with its error.
        WavRun w(MakePcmType(48000, 2, 16));
        ASSERT_EQ(w.h.Run(), S_OK);
        // Set after Run, so that the header written at the start succeeds and the failure waits
        // for a later rewrite.
        w.file->writeResult = STG_E_MEDIUMFULL;
        HRESULT hr = S_OK;
        // 40 blocks are the full second that brings the rewrite on; with fewer, every push would
        // succeed.
        for (int i = 0; i < 40 && hr == S_OK; ++i)
            hr = w.h.source->PushBytes(4800, 1);
        EXPECT_EQ(hr, STG_E_MEDIUMFULL);
        w.h.Stop();
        // The sink is still set to fail during the stop, yet the error is reported once, not
        // twice.
        EXPECT_EQ(w.aborts(STG_E_MEDIUMFULL), 1);
    }
    {
        // At the stop: reported although the graph has stopped.
        WavRun w(MakePcmType(48000, 2, 16));
        ASSERT_EQ(w.h.Run(), S_OK);
        // One block is far less than a second, so no rewrite falls due before the stop and the
        // error can only come from there.
        EXPECT_EQ(w.h.source->PushBytes(4800, 1), S_OK);
        w.file->writeResult = STG_E_MEDIUMFULL;
        w.h.Stop();
        EXPECT_EQ(w.aborts(STG_E_MEDIUMFULL), 1);
    }
    {
        // At the start: the run does not begin.
        WavRun w(MakePcmType(48000, 2, 16));
        // Set before Run, so the very first header fails and Run itself returns the error.
        w.file->writeResult = STG_E_MEDIUMFULL;
        EXPECT_EQ(w.h.Run(), STG_E_MEDIUMFULL);
    }
}
