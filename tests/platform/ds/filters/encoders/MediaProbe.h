// Reading back what the encoders write with Debian's ffprobe and ffmpeg, and the test
// pictures and sounds they are fed. Shared by the encoder and profile tests.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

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
// top half, blue in the bottom half, with a grey bar that moves with `index`, and as
// much random detail as `noise` says (costly to compress, so rate control has work).
inline std::vector<uint8_t> picture(int w, int h, int index, bool bottomUp = true, int noise = 0) {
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
    uint32_t seed = 12345u + uint32_t(index);
    for (uint8_t& b : p) {
        if (noise == 0)
            break;
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(std::clamp(int(b) + int(seed >> 24) % (2 * noise + 1) - noise, 0, 255));
    }
    return p;
}

// One JPEG picture of the test pattern (index 0, top-down), made with libavcodec's MJPEG
// encoder, as a webcam sends it.
inline std::vector<uint8_t> mjpegPicture(int w, int h) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUVJ422P;
    c->time_base = {1, 25};
    std::vector<uint8_t> result;
    if (avcodec_open2(c, codec, nullptr) == 0) {
        AVFrame* f = av_frame_alloc();
        f->format = c->pix_fmt;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 0);
        const auto pic = picture(w, h, 0, false);
        const uint8_t* src = pic.data();
        const int stride = (w * 3 + 3) & ~3;
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, c->pix_fmt, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        sws_scale(sws, &src, &stride, 0, h, f->data, f->linesize);
        sws_freeContext(sws);
        AVPacket* p = av_packet_alloc();
        if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, p) == 0)
            result.assign(p->data, p->data + p->size);
        av_packet_free(&p);
        av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return result;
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

// A RIFF WAVE file laid out as the WAV writer lays it out: the format block as given,
// then the data, no padding.
inline void writeRiffWave(const std::string& path, const uint8_t* fmt, size_t fmtSize,
                          const std::vector<uint8_t>& data) {
    auto put32 = [](std::ofstream& f, uint32_t v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.write(b, 4);
    };
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    put32(f, uint32_t(fmtSize + data.size() + 20));
    f.write("WAVEfmt ", 8);
    put32(f, uint32_t(fmtSize));
    f.write(reinterpret_cast<const char*>(fmt), std::streamsize(fmtSize));
    f.write("data", 4);
    put32(f, uint32_t(data.size()));
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

} // namespace probe
