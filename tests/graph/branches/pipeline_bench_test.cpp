// The headless pipeline benchmark, which bench/compare-ffmpeg sets beside FFmpeg, still
// records every format it offers (the preview alone aside), each file read back by ffprobe: a
// benchmark whose branch no longer builds prints no figure at all.
#include "../output_files_tools.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <string>

#ifdef STROVIA_PIPELINE_BENCH
TEST(PipelineBenchmark, EachFormatItOffersRecordsFramesThatFfprobeReads) {
    test::TempHome home;
    const std::string tape = home.root() + "/tape.dv";
    ASSERT_TRUE(outfiles::makeTape(tape, 2, "2026-05-01T10:00:00"));
    struct Case {
        const char *format, *extension, *stream, *codec;
    };
    const Case cases[] = {
        {"dv1", "avi", "v:0", "dvvideo"},       {"dv2", "avi", "v:0", "dvvideo"},
        {"dv2recomp", "avi", "v:0", "dvvideo"}, {"wmv", "wmv", "v:0", "wmv2"},
        {"avi", "avi", "v:0", "dvvideo"},       {"divx", "avi", "v:0", "mpeg4"},
        {"xvid", "avi", "v:0", "mpeg4"},        {"image", "avi", "v:0", "dvvideo"},
        {"wav", "wav", "a:0", "pcm_s16le"},     {"mp3", "wav", "a:0", "mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = home.root() + "/out-" + c.format + "." + c.extension;
        QProcess p;
        p.start(STROVIA_PIPELINE_BENCH,
                {"--format", c.format, "--frames", "25", "--standard", "pal", "--tape",
                 QString::fromStdString(tape), "--out", QString::fromStdString(out)});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        EXPECT_EQ(outfiles::probe(out, c.stream, "codec_name"), c.codec);
    }
}
#endif
