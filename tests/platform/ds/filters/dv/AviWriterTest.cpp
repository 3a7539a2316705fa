// The OpenDML writer on its own, every file read back by ffprobe/ffmpeg: DV type 1 and
// type 2, RIFF rollover with the last part seekable, dropped frames, header fields.
#include "platform/ds/filters/AviWriter.h"
#include "DvTestTools.h"
#include "platform/ds/filters/DVDif.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace dvtest;

namespace {

// Interleaved stereo at 440 Hz, the right channel being the left one negated. The phase belongs to
// the caller and carries on between calls: 1920 samples hold 17.6 periods, so starting from zero
// each time would break the wave at every chunk.
std::vector<int16_t> tone(int samples, int& phase) {
    std::vector<int16_t> pcm(size_t(samples) * 2);
    for (int i = 0; i < samples; ++i, ++phase) {
        const auto v = int16_t(8000 * std::sin(phase * 2 * M_PI * 440 / 48000));
        pcm[2 * size_t(i)] = v;
        pcm[2 * size_t(i) + 1] = int16_t(-v);
    }
    return pcm;
}

class AviWriterTest : public DvFramesTest<50, 30> {
protected:
    // DV type 2 from the fixture frames; every frame index in 'drop' is skipped.
    static bool writeType2(const std::string& path, const std::vector<std::vector<uint8_t>>& frames,
                           uint64_t riffLimit, const std::vector<int>& drop = {},
                           ds::AviInterleave mode = ds::AviInterleave::Capture) {
        // Shows the order the writer is used in: open the output, set the limits, add the streams,
        // begin, write, finish, close. The first failing step ends it with false. The frames must
        // not be empty, since the first one decides between 625 and 525 lines.
        ds::AviFileOutput out;
        if (!out.open(path))
            return false;
        ds::AviWriter w(out);
        w.setRiffLimit(riffLimit);
        w.setInterleave(mode);
        const bool pal = ds::dv::is625(frames[0].data());
        const int v = w.addStream(ds::aviDvVideoStream(pal));
        const int a = w.addStream(ds::aviPcmStream(48000, 2, 16));
        if (!w.begin())
            return false;
        int phase = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            // NTSC has 1601.6 samples per frame at 48000 Hz, so chunks follow a cycle of five:
            // 1600 + 4 * 1602 = 8008 samples, exactly five frames. The tone is made before the
            // drop check, so its phase advances for dropped frames as well.
            const auto pcm = tone(pal ? 1920 : (i % 5 == 0 ? 1600 : 1602), phase);
            if (std::find(drop.begin(), drop.end(), int(i)) != drop.end())
                continue;
            // The frame's own index is passed and not a running count; a jump in the index is how
            // the writer learns that frames are missing.
            if (!w.writeFrameAt(v, int64_t(i), frames[i].data(), frames[i].size()))
                return false;
            // The vector counts 16-bit values and the writer wants bytes, hence the factor of two:
            // 1920 samples are 3840 values and 7680 bytes.
            if (!w.writeChunk(a, reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2))
                return false;
        }
        // finish comes before close because it still writes to the output. If it fails, close is
        // not called and the result is false.
        return w.finish() && out.close();
    }
};

// Checks the material the other tests build on. They index frames up to 49 directly, so a short or
// unreadable fixture should show here first.
TEST_F(AviWriterTest, FixtureFramesAreDv) {
    ASSERT_EQ(pal_->size(), 50u);
    ASSERT_EQ(ntsc_->size(), 30u);
    EXPECT_TRUE(ds::dv::looksLikeFrame((*pal_)[0].data(), (*pal_)[0].size()));
    EXPECT_EQ(ds::dv::audioInfo((*pal_)[0].data()).rate, 48000);
}

TEST_F(AviWriterTest, DvType2IsVideoPlusPcmWithTheRightCountsAndDuration) {
    struct Case {
        bool pal;
        const char* size;
    };
    for (const Case& c : {Case{true, "720x576"}, Case{false, "720x480"}}) {
        SCOPED_TRACE(c.size);
        const auto& frames = c.pal ? *pal_ : *ntsc_;
        const std::string f = dir_->file(std::string("t2-") + c.size + ".avi");
        ASSERT_TRUE(writeType2(f, frames, ds::AviWriter::DefaultRiffLimit));
        const std::string v = probeStream(f, "v:0");
        EXPECT_EQ(value(v, "codec_name"), "dvvideo");
        EXPECT_EQ(value(v, "width") + "x" + value(v, "height"), c.size);
        EXPECT_EQ(value(v, "nb_read_packets"), std::to_string(frames.size()));
        const std::string a = probeStream(f, "a:0");
        EXPECT_EQ(value(a, "codec_name"), "pcm_s16le");
        EXPECT_EQ(value(a, "sample_rate"), "48000");
        EXPECT_EQ(value(a, "channels"), "2");
        const double duration = std::stod(value(v, "duration"));
        // 50 frames at 0.04 s make 2.0 s, and 30 frames at 1001/30000 s make 1.001 s. The
        // tolerance of 2 ms is far below one frame, so a single missing or extra frame fails.
        EXPECT_NEAR(duration, frames.size() * (c.pal ? 0.04 : 1001.0 / 30000), 0.002);
    }
}

TEST_F(AviWriterTest, DvType1IsOneInterleavedStreamWithDvInfoFromTheFirstFrame) {
    const std::string f = dir_->file("t1.avi");
    {
        // The block ends the life of the output before the file is read back below.
        ds::AviFileOutput out;
        ASSERT_TRUE(out.open(f));
        ds::AviWriter w(out);
        // The stream description is built from a real frame, which is where the DVINFO checked
        // further down comes from.
        const int s = w.addStream(ds::aviDvInterleavedStream((*pal_)[0].data()));
        ASSERT_TRUE(w.begin());
        for (const auto& fr : *pal_)
            ASSERT_TRUE(w.writeChunk(s, fr.data(), fr.size()));
        ASSERT_TRUE(w.finish());
    }
    const auto bytes = readFile(f);
    const int64_t strh = findFourCC(bytes, "strh");
    ASSERT_GT(strh, 0);
    // Type and handler are neighbours in the stream header, so eight characters check both.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[size_t(strh) + 8]), 8), "iavsdvsd");
    EXPECT_EQ(findFourCC(bytes, "strh", size_t(strh) + 4), -1) << "one stream only";
    const int64_t strf = findFourCC(bytes, "strf");
    // A DVINFO is eight DWORDs, so the format chunk must be exactly 32 bytes long.
    ASSERT_EQ(le32(&bytes[size_t(strf) + 4]), 32u);
    const uint8_t* as = ds::dv::findAauxPack((*pal_)[0].data(), 0, 0x50);
    ASSERT_NE(as, nullptr);
    EXPECT_EQ(le32(&bytes[size_t(strf) + 8]), le32(as + 1)) << "DVINFO starts with AAUX source";

    std::string all;
    run({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
         "stream=codec_name,nb_read_packets", "-of", "csv=p=0", f},
        &all);
    EXPECT_NE(all.find("dvvideo,50"), std::string::npos) << all;
    EXPECT_NE(all.find("pcm_s16le"), std::string::npos) << all;
}

TEST_F(AviWriterTest, ShrunkRiffLimitGivesAvixPartsReadWholeAndSeekableToTheEnd) {
    const std::string f = dir_->file("rollover.avi");
    // About eleven frames per RIFF: the 50 frames span five RIFFs.
    ASSERT_TRUE(writeType2(f, *pal_, 1600 * 1000));
    const auto bytes = readFile(f);
    int avix = 0;
    // Each search resumes four bytes on, past the tag just found; otherwise it would find the same
    // one without end. The first RIFF has another form type, so five RIFFs give four matches.
    for (int64_t at = 0; (at = findFourCC(bytes, "AVIX", size_t(at))) >= 0; at += 4)
        ++avix;
    EXPECT_GE(avix, 4);
    // Each RIFF stays within the limit.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        // Steps from one RIFF to the next by its stored size plus the 8 bytes of tag and size. A
        // wrong size would land somewhere other than on a "RIFF" tag, so this also proves the
        // sizes and that nothing lies between the parts.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(&bytes[at]), 4), "RIFF");
        const uint32_t size = le32(&bytes[at + 4]);
        EXPECT_LE(size + 8, 1600u * 1000);
        at += 8 + size;
    }
    EXPECT_EQ(value(probeStream(f, "v:0"), "nb_read_packets"), "50");
    // Two channels of 1920 samples for each of 50 frames: no sound is lost where one part ends and
    // the next begins.
    EXPECT_EQ(decodeAudio(f).size(), 50u * 1920 * 2);

    // Seek into the last RIFF: the first video packet read is near the target time.
    std::string out;
    // 1.84 s is frame 46 of 50 at 0.04 s each, which lies in the last part. One packet is read
    // after the seek, and the tolerance of 0.05 s allows it to be one frame off.
    run({"ffprobe", "-v", "error", "-read_intervals", "1.84%+#1", "-select_streams", "v:0",
         "-show_entries", "packet=pts_time", "-of", "csv=p=0", f},
        &out);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(std::stod(out), 1.84, 0.05);
    // And the frame there decodes.
    EXPECT_EQ(
        run({"ffmpeg", "-v", "error", "-ss", "1.9", "-i", f, "-frames:v", "1", "-f", "null", "-"}),
        0);
}

TEST_F(AviWriterTest, DroppedFramesBecomeEmptyEntriesAndKeepTheDuration) {
    const std::string f = dir_->file("dropped.avi");
    ASSERT_TRUE(writeType2(f, *pal_, ds::AviWriter::DefaultRiffLimit, {10, 11, 12, 30}));
    const std::string v = probeStream(f, "v:0");
    EXPECT_NEAR(std::stod(value(v, "duration")), 2.0, 0.002);
    // Empty entries carry no packet, only their time.
    EXPECT_EQ(value(v, "nb_read_packets"), "46");
    // Frame 40 is still shown at 1.6 s, in step with the sound.
    std::string out;
    // Frame 40 belongs at 40 * 0.04 = 1.6 s. If dropped frames left no trace it would move forward
    // by four frames, to 1.44 s.
    run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "packet=pts_time,size", "-of", "csv=p=0", f},
        &out);
    EXPECT_NE(out.find("1.600000,144000"), std::string::npos);
}

TEST_F(AviWriterTest, DvType1WithDroppedFramesKeepsItsDuration) {
    const std::string f = dir_->file("t1-dropped.avi");
    {
        ds::AviFileOutput out;
        ASSERT_TRUE(out.open(f));
        ds::AviWriter w(out);
        const int s = w.addStream(ds::aviDvInterleavedStream((*pal_)[0].data()));
        ASSERT_TRUE(w.begin());
        for (int i = 0; i < 50; ++i) {
            // Leaves out frames 5, 15, 25, 35 and 45. Frame 49 is written, so the last index alone
            // tells the writer that the stream spans 50 frames.
            if (i % 10 != 5) {
                ASSERT_TRUE(
                    w.writeFrameAt(s, i, (*pal_)[size_t(i)].data(), (*pal_)[size_t(i)].size()));
            }
        }
        ASSERT_TRUE(w.finish());
    }
    std::string out;
    EXPECT_EQ(
        run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", f},
            &out),
        0);
    EXPECT_NEAR(std::stod(out), 2.0, 0.05) << out;
    const auto b = readFile(f);
    // The extended header counts the dropped frames too: 45 were written and 50 are stored.
    EXPECT_EQ(le32(&b[size_t(findFourCC(b, "dmlh")) + 8]), 50u);
}

TEST_F(AviWriterTest, FullInterleavingWritesChunksInTimeOrder) {
    const std::string f = dir_->file("full.avi");
    {
        ds::AviFileOutput out;
        ASSERT_TRUE(out.open(f));
        ds::AviWriter w(out);
        // In this mode the writer has to hold chunks back until it can place them by time, so the
        // order of the calls below is not the order in the file.
        w.setInterleave(ds::AviInterleave::Full);
        const int v = w.addStream(ds::aviDvVideoStream(true));
        const int a = w.addStream(ds::aviPcmStream(48000, 2, 16));
        ASSERT_TRUE(w.begin());
        int phase = 0;
        // All the video first, then all the sound: the file still alternates.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(w.writeChunk(v, (*pal_)[size_t(i)].data(), (*pal_)[size_t(i)].size()));
        for (int i = 0; i < 20; ++i) {
            const auto pcm = tone(1920, phase);
            ASSERT_TRUE(
                w.writeChunk(a, reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2));
        }
        // Whatever is still held back has to reach the file here; the sound length checked at the
        // end shows that nothing was left behind.
        ASSERT_TRUE(w.finish());
    }
    const auto bytes = readFile(f);
    const int64_t movi = findFourCC(bytes, "movi");
    ASSERT_GT(movi, 0);
    std::string order;
    // Walks the chunks right after the "movi" tag. The third character of a chunk's tag tells
    // video ('d') from sound ('w'). Data is padded to an even length, so a size of 7 advances by 8
    // plus the 8-byte chunk header. Eight chunks are enough to see the pattern.
    for (size_t at = size_t(movi) + 4; at + 8 <= bytes.size() && order.size() < 8;) {
        order += char(bytes[at + 2]);
        at += 8 + ((le32(&bytes[at + 4]) + 1) & ~1u);
    }
    // Where both start at the same time, video comes first.
    EXPECT_EQ(order, "dwdwdwdw");
    EXPECT_EQ(decodeAudio(f).size(), 20u * 1920 * 2);
}

TEST_F(AviWriterTest, HeaderFieldsAreBackPatched) {
    const std::string f = dir_->file("fields.avi");
    ASSERT_TRUE(writeType2(f, *pal_, ds::AviWriter::DefaultRiffLimit));
    const auto b = readFile(f);
    // The 8 bytes added here and below skip tag and size, so the offsets that follow are those of
    // the fields within each header structure.
    const size_t avih = size_t(findFourCC(b, "avih")) + 8;
    EXPECT_EQ(le32(&b[avih]), 40000u);    // dwMicroSecPerFrame
    EXPECT_EQ(le32(&b[avih + 16]), 50u);  // dwTotalFrames
    EXPECT_EQ(le32(&b[avih + 24]), 2u);   // dwStreams
    EXPECT_EQ(le32(&b[avih + 32]), 720u); // dwWidth
    EXPECT_EQ(le32(&b[avih + 36]), 576u); // dwHeight
    const size_t strh = size_t(findFourCC(b, "strh")) + 8;
    EXPECT_EQ(le32(&b[strh + 20]), 1u);  // dwScale
    EXPECT_EQ(le32(&b[strh + 24]), 25u); // dwRate
    EXPECT_EQ(le32(&b[strh + 32]), 50u); // dwLength
    // The search starts inside the first stream header, past its tag, so it finds the second
    // stream's.
    const size_t strh2 = size_t(findFourCC(b, "strh", strh)) + 8;
    EXPECT_EQ(le32(&b[strh2 + 32]), 50u * 1920); // audio dwLength in samples
    const size_t dmlh = size_t(findFourCC(b, "dmlh")) + 8;
    EXPECT_EQ(le32(&b[dmlh]), 50u);
    const size_t indx = size_t(findFourCC(b, "indx")) + 8;
    EXPECT_EQ(le32(&b[indx + 4]), 1u); // one standard index
    EXPECT_GT(findFourCC(b, "idx1"), 0);
    EXPECT_GT(findFourCC(b, "ix00"), 0);
    // Holds for the whole file because everything fits in a single RIFF at the default limit.
    EXPECT_EQ(le32(&b[4]) + 8, b.size()); // RIFF size
}

TEST(AviWriterFailure, AWriteThatFailsIsReportedNotHidden) {
    struct Failing : ds::AviOutput {
        // The counter is lowered before it is tested: 3 allows two appends, and the third and
        // later ones fail. Patches succeed, so the failure comes from appending alone.
        int left = 3;
        bool append(const void*, size_t) override { return --left > 0; }
        bool patch(uint64_t, const void*, size_t) override { return true; }
    } out;
    ds::AviWriter w(out);
    const int v = w.addStream(ds::aviDvVideoStream(true));
    // The result is not checked, since the failing append may fall within begin or after it.
    // Either way the calls below must report it, which shows that a failure sticks.
    w.begin();
    std::vector<uint8_t> frame(ds::dv::FrameSize625, 0);
    EXPECT_FALSE(w.writeChunk(v, frame.data(), frame.size()));
    EXPECT_FALSE(w.finish());
    EXPECT_TRUE(w.failed());
}

} // namespace

namespace {

TEST(AviWriterFailure, MorePartsThanTheSuperIndexHoldsIsRefused) {
    struct Memory : ds::AviOutput {
        std::vector<uint8_t> bytes;
        bool append(const void* d, size_t n) override {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(d),
                         static_cast<const uint8_t*>(d) + n);
            return true;
        }
        bool patch(uint64_t at, const void* d, size_t n) override {
            std::memcpy(bytes.data() + at, d, n);
            return true;
        }
    } out;
    ds::AviWriter w(out);
    w.setRiffLimit(64); // every chunk opens a new part
    const int v = w.addStream(ds::aviDvVideoStream(true));
    ASSERT_TRUE(w.begin());
    const uint8_t chunk[10] = {};
    int written = 0;
    // The bound on written ends the loop even if the writer never refuses; it is twice the
    // expected count, so reaching it can't be mistaken for a pass.
    while (written < 2 * ds::AviWriter::SuperIndexEntries && w.writeChunk(v, chunk, sizeof chunk))
        ++written;
    // Each part takes one entry in the super index. The chunk that would need one entry more is
    // refused, and from then on the writer counts as failed and can't finish.
    EXPECT_EQ(written, ds::AviWriter::SuperIndexEntries); // one chunk in each part
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.finish());
}

} // namespace

namespace {

// Bytes in memory, with the patches counted and made to fail on demand.
struct Memory : ds::AviOutput {
    std::vector<uint8_t> bytes;
    int patches = 0;
    bool failPatches = false;
    bool append(const void* d, size_t n) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(d),
                     static_cast<const uint8_t*>(d) + n);
        return true;
    }
    bool patch(uint64_t at, const void* d, size_t n) override {
        // Counted before the failure check, so refused patches are included.
        ++patches;
        if (failPatches)
            return false;
        // Overwrites bytes that are already there and does not grow the vector, so the range must
        // have been appended before.
        std::memcpy(bytes.data() + at, d, n);
        return true;
    }
    // Reads a little-endian 32-bit field of the chunk with tag cc, offset bytes into its data. nth
    // counts from zero: at("strh", 24, 1) is the rate in the second stream header. Starting p at
    // -1 makes the first search begin at 0 and later ones just past the previous match. The tag
    // must occur at least nth + 1 times.
    uint32_t at(const char* cc, size_t offset, int nth = 0) const {
        int64_t p = -1;
        for (int i = 0; i <= nth; ++i)
            p = findFourCC(bytes, cc, size_t(p + 1));
        return le32(&bytes[size_t(p) + 8 + offset]);
    }
};

TEST(AviWriterCutShort, HeadersAreRealFromTheStartAndCurrentEverySecond) {
    Memory out;
    ds::AviWriter w(out);
    const int v = w.addStream(ds::aviDvVideoStream(true));
    const int a = w.addStream(ds::aviPcmStream(48000, 2, 16));
    ASSERT_TRUE(w.begin());
    // What a reader needs before any frame: types, handler, rates, formats, sizes.
    EXPECT_EQ(out.at("strh", 0), ds::MakeFourCC('v', 'i', 'd', 's'));
    EXPECT_EQ(out.at("strh", 4), ds::MakeFourCC('d', 'v', 's', 'd'));
    EXPECT_EQ(out.at("strh", 24), 25u); // dwRate
    EXPECT_EQ(out.at("strh", 0, 1), ds::MakeFourCC('a', 'u', 'd', 's'));
    EXPECT_EQ(out.at("strh", 24, 1), 192000u);                         // bytes a second
    EXPECT_EQ(out.at("strf", 16), ds::MakeFourCC('d', 'v', 's', 'd')); // biCompression
    EXPECT_EQ(out.at("avih", 0), 40000u);                              // dwMicroSecPerFrame
    EXPECT_EQ(out.at("avih", 24), 2u);                                 // dwStreams
    EXPECT_EQ(out.at("avih", 12) & 0x10, 0u) << "no index flag before there is one";
    EXPECT_EQ(le32(&out.bytes[4]) + 8, out.bytes.size()) << "RIFF size";
    // begin patches too, so later counts are taken relative to this one.
    const int beginPatches = out.patches;

    std::vector<uint8_t> frame(ds::dv::FrameSize625, 0x11), pcm(1920 * 4, 0x22);
    // Writes video before sound in each round, which the counts below depend on. A failed ASSERT
    // in here leaves only the lambda, not the test.
    const auto write = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(w.writeChunk(v, frame.data(), frame.size()));
            ASSERT_TRUE(w.writeChunk(a, pcm.data(), pcm.size()));
        }
    };
    write(24);
    // 24 frames are 0.96 s, just short of the first refresh, so the stored length is still the 0
    // from begin.
    EXPECT_EQ(out.patches, beginPatches) << "nothing patched within the first second";
    EXPECT_EQ(out.at("strh", 32), 0u);
    // The frame that completes a second brings the counts and the sizes of the RIFF and
    // movi up to date.
    ASSERT_TRUE(w.writeChunk(v, frame.data(), frame.size()));
    EXPECT_EQ(out.at("strh", 32), 25u); // dwLength
    EXPECT_EQ(out.at("avih", 16), 25u); // dwTotalFrames
    EXPECT_EQ(out.at("dmlh", 0), 25u);
    // The refresh ran on the 25th frame, before its sound was written, so 24 chunks are counted:
    // 46080 samples.
    EXPECT_EQ(out.at("strh", 32, 1), 24u * 1920);
    EXPECT_EQ(le32(&out.bytes[4]) + 8, out.bytes.size());
    // "movi" is the list type, which follows the LIST tag and its size, so the list starts 8 bytes
    // earlier. Start, 8 and the stored size must add up to the end of the file.
    const int64_t movi = findFourCC(out.bytes, "movi") - 8;
    EXPECT_EQ(le32(&out.bytes[size_t(movi) + 4]) + 8 + uint64_t(movi), out.bytes.size());
    ASSERT_TRUE(w.writeChunk(a, pcm.data(), pcm.size()));
    // Together with the 25 frames so far this makes 100, so later refreshes are included in the
    // patch count, which still has to stay below the number of frames.
    write(75);
    EXPECT_LT(out.patches - beginPatches, 100) << "a few patches a second, not one per frame";
    ASSERT_TRUE(w.finish());
    EXPECT_EQ(out.at("strh", 32), 100u);
    // The index flag is set only once finish has written the index it announces.
    EXPECT_EQ(out.at("avih", 12) & 0x10, 0x10u);
}

TEST(AviWriterCutShort, AHeaderUpdateThatFailsIsReported) {
    Memory out;
    ds::AviWriter w(out);
    const int v = w.addStream(ds::aviDvVideoStream(true));
    ASSERT_TRUE(w.begin());
    // Switched on after begin, whose own patches have to succeed for this test to get to the
    // refresh.
    out.failPatches = true;
    const uint8_t chunk[16] = {};
    int written = 0;
    // The chunks are tiny, which shows that the refresh goes by the number of frames and not by
    // bytes. The limit of 100 ends the loop if no failure comes.
    while (written < 100 && w.writeChunk(v, chunk, sizeof chunk))
        ++written;
    EXPECT_EQ(written, 24) << "the 25th frame's refresh fails";
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.finish());
}

// Other pictures and compressed sound: uncompressed RGB24 with MP3 (tag 0x55) as the
// encoders' branches give them.
TEST(AviWriterOther, Rgb24WithMp3SoundIsReadBack) {
    TempDir dir;
    const std::string mp3 = dir.file("tone.mp3");
    // The sound is made by ffmpeg at run time, so the test stops here if that fails.
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:a",
                   "libmp3lame", "-b:a", "128k", "-f", "mp3", mp3}),
              0);
    auto sound = readFile(mp3);
    ASSERT_GT(sound.size(), 10000u);
    // MPEGLAYER3WAVEFORMAT: WAVEFORMATEX and its 12 extra bytes.
    std::vector<uint8_t> wfx(30, 0);
    const uint8_t head[30] = {0x55, 0,  2, 0, 0x80, 0xBB, 0, 0, 0x00, 0x3E, 0,    0, 1, 0, 0,
                              0,    12, 0, 1, 0,    2,    0, 0, 0,    0x80, 0x01, 1, 0, 0, 0};
    std::copy(head, head + 30, wfx.begin());

    const std::string f = dir.file("rgb-mp3.avi");
    {
        ds::AviFileOutput out;
        ASSERT_TRUE(out.open(f));
        ds::AviWriter w(out);
        ds::AviStreamInfo video;
        video.type = ds::MakeFourCC('v', 'i', 'd', 's');
        video.handler = 0;
        video.scale = 1;
        video.rate = 25;
        video.width = 64;
        video.height = 48;
        // Forty bytes of zeros, of which the first 16 are then filled in; the rest stay zero.
        video.format.assign(40, 0);
        const uint8_t bih[16] = {40, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0, 1, 0, 24, 0};
        std::copy(bih, bih + 16, video.format.begin());
        const int v = w.addStream(video);
        const int a = w.addStream(ds::aviAudioStream(wfx));
        ASSERT_TRUE(w.begin());
        // A row is 64 * 3 = 192 bytes, already a multiple of four, so the picture needs no row
        // padding.
        std::vector<uint8_t> picture(64 * 48 * 3);
        // Rounded up so that 50 pieces cover the whole stream: 32000 bytes give 641 a piece, and
        // the last starts at 31409 with 591 left. The pieces ignore MP3 frame boundaries, so a
        // reader has to join them again.
        const size_t per = sound.size() / 50 + 1;
        for (int i = 0; i < 50; ++i) {
            // The largest value is 49 * 5 = 245, which still fits a byte, so each picture has a
            // grey level of its own.
            std::fill(picture.begin(), picture.end(), uint8_t(i * 5));
            ASSERT_TRUE(w.writeChunk(v, picture.data(), picture.size()));
            const size_t at = size_t(i) * per;
            // Rounding up may use the sound before the last picture. Without this check the
            // subtraction below would wrap around, being unsigned.
            if (at < sound.size()) {
                ASSERT_TRUE(w.writeChunk(a, sound.data() + at, std::min(per, sound.size() - at)));
            }
        }
        ASSERT_TRUE(w.finish());
    }
    const std::string vs = probeStream(f, "v:0");
    EXPECT_EQ(value(vs, "codec_name"), "rawvideo");
    EXPECT_EQ(value(vs, "width"), "64");
    EXPECT_EQ(value(vs, "nb_read_packets"), "50");
    EXPECT_EQ(value(probeStream(f, "a:0"), "codec_name"), "mp3");
    EXPECT_EQ(value(probeStream(f, "a:0"), "sample_rate"), "48000");
    // The whole tone decodes: two seconds, give or take the encoder's padding.
    EXPECT_NEAR(double(decodeAudio(f).size()) / 2 / 48000, 2.0, 0.1);
}

} // namespace
