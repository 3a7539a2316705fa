// The DV test tapes that FFmpeg writes: testsrc2's colour bars and a 440 Hz tone, 16-bit
// stereo at 48 kHz, in FFmpeg's raw DV muxer, which adds the time code and, from the
// creation time, recording-date packs that advance once a second. The virtual camcorder
// plays them (STROVIA_VIRTUAL_DV_TAPE) and the recording tests read them.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace support {

struct DVTape {
    int seconds = 4;
    bool pal = true;                  // 625/50; 525/60 (yuv411p) when false
    QString timecode = "00:00:00:00"; // of the first frame
    QString creationTime = QString(); // ISO 8601; FFmpeg's own date when empty
};

// ffmpeg's arguments for writing that tape to path.
inline QStringList ffmpegArguments(const DVTape& tape, const std::string& path) {
    QStringList a{
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        tape.pal ? "testsrc2=size=720x576:rate=25" : "testsrc2=size=720x480:rate=30000/1001",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=48000",
        "-t",
        QString::number(tape.seconds),
        "-c:v",
        "dvvideo",
        "-pix_fmt",
        tape.pal ? "yuv420p" : "yuv411p",
        "-c:a",
        "pcm_s16le",
        "-ac",
        "2",
        "-ar",
        "48000"};
    if (!tape.creationTime.isEmpty())
        a << "-metadata"
          << "creation_time=" + tape.creationTime;
    a << "-timecode" << tape.timecode << "-f"
      << "dv" << QString::fromStdString(path);
    return a;
}

} // namespace support
