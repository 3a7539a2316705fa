// Reading back what the encoders write with Debian's ffprobe and ffmpeg, and the test
// pictures and sounds they are fed. Shared by the encoder and profile tests.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace probe {

struct Stream {
    std::string type;  // "video", "audio"
    std::string codec; // codec_name
    std::string tag;   // codec_tag_string
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    long bitRate = 0;
    long frames = 0; // packets counted by ffprobe
    double duration = 0;
};

inline QString run(const QString& program, const QStringList& args, int* exitCode = nullptr,
                   QString* err = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The streams of a file, empty when ffprobe cannot read it. `format` forces a demuxer.
inline std::vector<Stream> streams(const std::string& path, const char* format = nullptr) {
    QStringList args{"-v", "error", "-count_packets", "-show_streams", "-of", "json"};
    if (format)
        args << "-f" << format;
    args << QString::fromStdString(path);
    int code = 0;
    const QString out = run("ffprobe", args, &code);
    std::vector<Stream> result;
    if (code != 0)
        return result;
    const QJsonArray arr = QJsonDocument::fromJson(out.toUtf8()).object()["streams"].toArray();
    for (const QJsonValue& v : arr) {
        const QJsonObject o = v.toObject();
        Stream s;
        s.type = o["codec_type"].toString().toStdString();
        s.codec = o["codec_name"].toString().toStdString();
        s.tag = o["codec_tag_string"].toString().toStdString();
        s.width = o["width"].toInt();
        s.height = o["height"].toInt();
        s.sampleRate = o["sample_rate"].toString().toInt();
        s.channels = o["channels"].toInt();
        s.bitRate = o["bit_rate"].toString().toLong();
        s.frames = o["nb_read_packets"].toString().toLong();
        s.duration = o["duration"].toString().toDouble();
        result.push_back(s);
    }
    return result;
}

// Decodes the whole file; true when ffmpeg reports no error at all.
inline bool decodesCleanly(const std::string& path, QString* err = nullptr,
                           const char* format = nullptr) {
    QStringList args{"-v", "error", "-xerror"};
    if (format)
        args << "-f" << format;
    args << "-i" << QString::fromStdString(path) << "-f"
         << "null"
         << "-";
    int code = 0;
    QString e;
    run("ffmpeg", args, &code, &e);
    if (err)
        *err = e;
    return code == 0 && e.trimmed().isEmpty();
}

// The first picture of the file as top-down RGB24, empty on failure.
inline std::vector<uint8_t> firstPicture(const std::string& path, const char* format = nullptr) {
    QStringList args{"-v", "error"};
    if (format)
        args << "-f" << format;
    args << "-i" << QString::fromStdString(path) << "-frames:v"
         << "1"
         << "-f"
         << "rawvideo"
         << "-pix_fmt"
         << "rgb24"
         << "-";
    QProcess p;
    p.start("ffmpeg", args);
    p.waitForFinished(60000);
    const QByteArray b = p.readAllStandardOutput();
    return std::vector<uint8_t>(b.begin(), b.end());
}

// A B,G,R picture, rows padded to 4 bytes, bottom-up unless told otherwise: red in the
// top half, blue in the bottom half, with a grey bar that moves with `index`.
inline std::vector<uint8_t> picture(int w, int h, int index, bool bottomUp = true) {
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> p(size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y) {
        const int row = bottomUp ? h - 1 - y : y; // y counts from the top
        uint8_t* line = p.data() + size_t(row) * stride;
        for (int x = 0; x < w; ++x) {
            uint8_t* px = line + x * 3;
            const bool bar = ((x + index * 4) % w) < w / 8;
            if (bar) {
                px[0] = px[1] = px[2] = 128;
            } else if (y < h / 2) {
                px[0] = 0, px[1] = 0, px[2] = 220; // red
            } else {
                px[0] = 220, px[1] = 0, px[2] = 0; // blue
            }
        }
    }
    return p;
}

// `frames` sample frames of a 440 Hz tone, 16-bit interleaved.
inline std::vector<int16_t> tone(int rate, int channels, int frames, int start = 0) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] =
                int16_t(8000 * std::sin(2 * M_PI * 440.0 * (start + i) / rate));
    return s;
}

// Whether the top of a top-down RGB24 picture is reddish and its bottom bluish.
inline bool redOverBlue(const std::vector<uint8_t>& rgb, int w, int h) {
    if (rgb.size() < size_t(w) * h * 3)
        return false;
    const uint8_t* top = rgb.data() + (size_t(h / 4) * w + w / 2 + w / 4) * 3;
    const uint8_t* bottom = rgb.data() + (size_t(3 * h / 4) * w + w / 2 + w / 4) * 3;
    return top[0] > 150 && top[2] < 80 && bottom[2] > 150 && bottom[0] < 80;
}

} // namespace probe
