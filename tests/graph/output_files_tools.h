// Helpers of the output-file tests (frame-rate rewrite, scene list): files read and
// written whole, the outside peers (ffmpeg, ffprobe) run without a shell, and a
// temporary folder per test.
#pragma once

#include "support/DVTape.h"

#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace outfiles {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a program with its arguments; its standard output, empty when it failed.
inline std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().toStdString();
}

// One value of a stream ("v:0", "v:1") as ffprobe reports it ("r_frame_rate", "codec_name").
inline std::string probe(const std::string& file, const char* stream, const char* key) {
    std::string v = run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                    QString("stream=") + key, "-of", "default=nw=1:nk=1",
                                    QString::fromStdString(file)});
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    return v;
}

// A raw DV tape of `seconds` written by ffmpeg's DV muxer (625/50, or 525/60 when pal is
// false), whose recording date starts at creationTime (ISO 8601) and advances once a
// second.
inline bool makeTape(const std::string& path, int seconds, const char* creationTime,
                     bool pal = true) {
    run("ffmpeg", support::ffmpegArguments({seconds, pal, "00:00:00:00", creationTime}, path));
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "strovia-out-XXXXXX");
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace outfiles
