// Recordings cut short: a child process records DV type 1, DV type 2, MPEG-4 AVI and WAV
// at the live pace and is killed with SIGKILL; ffmpeg then reads the file it leaves, and
// everything written up to a second before the kill must decode.
#include "DvTestTools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace dvtest;

namespace {

constexpr int kFramesPerSecond = 25;

// Runs the recorder, kills it once `frames` frames have reached the file, and returns how
// many had when it died: it prints each one after the write, so every line printed before
// the kill is in the file (and at most one more frame).
int recordAndKill(const std::vector<std::string>& args, int frames) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> all{STROVIA_TEST_RECORDER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string text;
    int written = 0;
    bool killed = false;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        text.append(buf, size_t(n));
        const size_t end = text.rfind('\n');
        if (end != std::string::npos) {
            const size_t begin = text.rfind('\n', end - 1);
            written = std::atoi(text.c_str() + (begin == std::string::npos ? 0 : begin + 1));
        }
        if (!killed && written >= frames) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return -1;
    return written;
}

struct Case {
    const char* format;
    const char* file;
    const char* riffLimit = nullptr; // small OpenDML parts: a long recording in seconds
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.format; }
};

class CutShort : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // A second of tape, played round and round by the recorder.
        makeDvFrames(*dir_, true, kFramesPerSecond);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static inline TempDir* dir_ = nullptr;
};

TEST_P(CutShort, EverythingUpToASecondBeforeTheKillDecodes) {
    const Case c = GetParam();
    const std::string path = dir_->file(c.file);
    std::vector<std::string> args{c.format};
    if (std::string(c.format).starts_with("dv"))
        args.push_back(dir_->file("fixture-pal.dv"));
    args.push_back(path);
    if (c.riffLimit)
        args.push_back(c.riffLimit);
    // 2.6 s: two refreshes of the headers and a part of a second after them.
    const int written = recordAndKill(args, 65);
    ASSERT_GE(written, 65) << "the recorder did not record";
    const int mustDecode = written + 1 - kFramesPerSecond;

    // A kill in the middle of a write may leave a last frame cut short, which ffmpeg may
    // mention; what counts is that it reads the file, and how much of it decodes.
    std::string err;
    EXPECT_EQ(
        run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, nullptr, &err), 0)
        << err;

    if (std::string(c.format) == "wav") {
        const auto pcm = decodeAudio(path);
        EXPECT_GE(int64_t(pcm.size()), int64_t(mustDecode) * 1920 * 2);
        EXPECT_LE(int64_t(pcm.size()), int64_t(written + 1) * 1920 * 2);
        return;
    }
    std::string out;
    ASSERT_EQ(
        run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,nb_read_frames", "-of", "default=noprint_wrappers=1", path},
            &out),
        0);
    EXPECT_EQ(value(out, "codec_name"), std::string(c.format) == "mpeg4" ? "mpeg4" : "dvvideo");
    const int decoded = std::atoi(value(out, "nb_read_frames").c_str());
    EXPECT_GE(decoded, mustDecode) << out;
    EXPECT_LE(decoded, written + 1) << out;
    if (std::string(c.format) == "dv2") {
        ASSERT_EQ(run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       "stream=codec_name,sample_rate", "-of", "default=noprint_wrappers=1", path},
                      &out),
                  0);
        EXPECT_EQ(value(out, "codec_name"), "pcm_s16le");
        EXPECT_EQ(value(out, "sample_rate"), "48000");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutShort,
                         ::testing::Values(Case{"dv1", "type1.avi"}, Case{"dv2", "type2.avi"},
                                           Case{"dv2", "parts.avi", "2000000"},
                                           Case{"mpeg4", "divx.avi"}, Case{"wav", "son.wav"}),
                         [](const auto& info) {
                             return std::string(info.param.format) +
                                    (info.param.riffLimit ? "_in_parts" : "");
                         });

} // namespace
