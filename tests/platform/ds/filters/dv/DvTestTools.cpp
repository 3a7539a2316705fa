// Helpers of the DV and AVI tests (see DvTestTools.h).
#include "DvTestTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs as child processes and turns their output into data a test can compare. Fixture
// frames go from ffmpeg to a file in the caller's folder, are read back whole and cut into frames
// of fixed size; decoded sound and stream reports come back through a pipe instead. The helpers
// that launch ffmpeg or ffprobe ignore its exit status, so a failed run shows up as empty or short
// results for the caller to check.
extern char** environ;

namespace dvtest {

// argv needs at least the program name, which is looked up in PATH. The result is -1 when the
// program can't be started and also when a signal ends it, so the two look alike.
int run(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // What the program says on stderr goes to a file, read once it has ended.
    std::string errFile = "/dev/null";
    if (err) {
        errFile = (std::filesystem::temp_directory_path() / "strovia-err-XXXXXX").string();
        // mkstemp writes the final name over the Xs in errFile itself, and the file it creates is
        // what lets the child open that path without O_CREAT.
        const int fd = mkstemp(errFile.data());
        if (fd < 0)
            return -1;
        close(fd);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // These pointers borrow the strings of argv, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its own write end before reading, or read would never see the end of
    // the stream.
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // on writing and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fds[0]);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (out)
        *out = text;
    if (err) {
        const auto bytes = readFile(errFile);
        err->assign(bytes.begin(), bytes.end());
        std::remove(errFile.c_str());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "strovia-dv-XXXXXX").string();
    if (mkdtemp(tmpl.data()))
        path_ = tmpl;
}

// An empty path_ means no folder was made, so nothing is removed. Setting STROVIA_KEEP_TEST_FILES,
// to any value, keeps the files for inspection.
TempDir::~TempDir() {
    if (!path_.empty() && !getenv("STROVIA_KEEP_TEST_FILES")) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::vector<uint8_t> contradictoryFrame(bool pal) {
    std::vector<uint8_t> f(pal ? 144000 : 120000, 0);
    // Offsets follow the 80-byte DIF blocks, each with a 3-byte ID before its 5-byte packs: 4323
    // is 54 * 80 + 3, the first pack byte of block 54, and 293 is 3 * 80 + 3 + 10 * 5, pack 10 of
    // block 3.
    const auto put = [&f](size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
    };
    if (pal)
        f[3] = 0x80;
    else
        put(293, {0x60, 0xff, 0xff, 0xff, 0xff}); // VAUX source pack
    put(4323, {0x50, 0x00, 0x00, 0x00, 0x00});    // AAUX source: 60 fields, 48 kHz
    put(5603, {0x51, 0x00, 0x00, 0xa0, 0x00});    // AAUX source control, speed 0x20
    return f;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::vector<uint8_t>> makeDvFrames(const TempDir& dir, bool pal, int frames,
                                               int audioRate) {
    // The rate is part of the name unless it is 48000, so fixtures of different rates can share a
    // folder: PAL at 32000 gives fixture-pal-32000.dv.
    const std::string out =
        dir.file(std::string(pal ? "fixture-pal" : "fixture-ntsc") +
                 (audioRate == 48000 ? "" : "-" + std::to_string(audioRate)) + ".dv");
    const std::string size = pal ? "720x576" : "720x480";
    const std::string rate = pal ? "25" : "30000/1001";
    run({"ffmpeg",
         "-nostdin",
         "-y",
         "-loglevel",
         "error",
         "-f",
         "lavfi",
         "-i",
         "testsrc=size=" + size + ":rate=" + rate,
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:sample_rate=" + std::to_string(audioRate),
         "-frames:v",
         std::to_string(frames + 20),
         "-ac",
         "2",
         "-c:v",
         "dvvideo",
         "-pix_fmt",
         pal ? "yuv420p" : "yuv411p",
         "-c:a",
         "pcm_s16le",
         "-f",
         "dv",
         out});
    const auto data = readFile(out);
    const size_t frameSize = pal ? 144000 : 120000;
    // Only whole frames are kept, at most the number asked for; a short or missing file gives
    // fewer, or none.
    std::vector<std::vector<uint8_t>> result;
    // The DV muxer holds back the last frames waiting for sound: ask for more, keep frames.
    for (size_t at = 0; at + frameSize <= data.size() && result.size() < size_t(frames);
         at += frameSize)
        result.emplace_back(data.begin() + long(at), data.begin() + long(at + frameSize));
    return result;
}

std::vector<int16_t> decodeAudio(const std::string& file, int n) {
    std::string out;
    run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:" + std::to_string(n), "-f",
         "s16le", "-c:a", "pcm_s16le", "-"},
        &out);
    // Left and right samples alternate, so one second of stereo at 48 kHz gives 96000 values. An
    // odd last byte is dropped.
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

std::string probeStream(const std::string& file, const std::string& stream) {
    std::string out;
    run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream, "-show_entries",
         "stream=codec_name,codec_type,width,height,nb_read_packets,sample_rate,channels,"
         "duration,codec_tag_string:format=duration,nb_streams",
         "-of", "default=noprint_wrappers=1", file},
        &out);
    return out;
}

// A match counts only at the start of a line, so width isn't found inside coded_width. In
// "width=720\nheight=576", width ends at 9 and yields 9 - 0 - 6 = 3 characters. The first matching
// line wins when a key appears twice, as duration can for stream and format.
std::string value(const std::string& probe, const std::string& key) {
    size_t at = 0;
    const std::string k = key + "=";
    while ((at = probe.find(k, at)) != std::string::npos) {
        if (at == 0 || probe[at - 1] == '\n') {
            const size_t end = probe.find('\n', at);
            return probe.substr(at + k.size(),
                                end == std::string::npos ? end : end - at - k.size());
        }
        ++at;
    }
    return {};
}

int64_t findFourCC(const std::vector<uint8_t>& data, const char* cc, size_t from) {
    // Adding 4 to i, rather than subtracting it from the size, keeps data shorter than four bytes
    // from wrapping around.
    for (size_t i = from; i + 4 <= data.size(); ++i) {
        if (std::memcmp(&data[i], cc, 4) == 0)
            return int64_t(i);
    }
    return -1;
}

} // namespace dvtest
