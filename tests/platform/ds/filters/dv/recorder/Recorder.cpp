// A recording that a test can cut short: builds the graph of one recording format with a
// source of its own, writes through the real file writer, and pushes one frame (or one
// frame's worth of sound) per frame duration, at the live pace. After each push it prints
// the number of frames that have reached the file, so the test knows what the file held
// when it killed the process.
//
//   strovia-test-recorder dv1|dv2 TAPE.dv OUT.avi [RIFF-LIMIT]
//   strovia-test-recorder mpeg4|wav OUT
//
// A RIFF limit in bytes makes an AVI of many OpenDML parts out of a few seconds.
//
// It stops by itself after a minute and exits 0 with a finished file; 2 on any failure.
#include "filters/sv_wavedest.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/filters/AviMux.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVSplitter.h"
#include "platform/ds/filters/FileWriter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "support/FilterHarness.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace ds;
using harness::SampleSpec;
using harness::SourceFilter;

namespace {

constexpr REFERENCE_TIME kFrame = 400000; // 25 frames a second
constexpr int kMaxFrames = 25 * 60;

int fail(const std::string& what) {
    std::fprintf(stderr, "recorder: %s\n", what.c_str());
    return 2;
}

ComPtr<IPin> pin(IBaseFilter* f, int n) {
    std::vector<ComPtr<IPin>> pins;
    f->EnumPins(&pins);
    return size_t(n) < pins.size() ? pins[size_t(n)] : nullptr;
}

std::vector<std::vector<uint8_t>> readTape(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + dv::FrameSize525 <= all.size();) {
        const size_t size = dv::frameSize(&all[at]);
        if (at + size > all.size())
            break;
        frames.emplace_back(all.begin() + long(at), all.begin() + long(at + size));
        at += size;
    }
    return frames;
}

// A picture that changes with every frame, so the encoder has something to code.
std::vector<uint8_t> picture(int w, int h, int n) {
    const int stride = DibStride(w, 24);
    std::vector<uint8_t> p(size_t(stride) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[size_t(y) * size_t(stride) + size_t(x) * 3];
            px[0] = uint8_t(x + n * 4);
            px[1] = uint8_t(y * 2);
            px[2] = uint8_t((x ^ y) + n);
        }
    }
    return p;
}

std::vector<uint8_t> tone(int n) {
    std::vector<uint8_t> pcm(1920 * 4);
    for (size_t i = 0; i < 1920; ++i) {
        const auto v = int16_t(((int(i) + n * 1920) % 100 - 50) * 300);
        for (size_t c = 0; c < 2; ++c) {
            pcm[4 * i + 2 * c] = uint8_t(v);
            pcm[4 * i + 2 * c + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
    return pcm;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2)
        return fail("usage: dv1|dv2 TAPE OUT, or mpeg4|wav OUT");
    const std::string& format = args[0];
    const bool dv = format == "dv1" || format == "dv2";
    if (dv && args.size() < 3)
        return fail("a DV recording needs a tape");
    const std::string& out = dv ? args[2] : args[1];

    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    ComPtr<TFileWriter> writer(new TFileWriter);
    if (writer->SetFileName(out, nullptr) != S_OK || graph->AddFilter(writer.get(), "File") != S_OK)
        return fail("file writer");

    std::vector<std::vector<uint8_t>> tape;
    ComPtr<SourceFilter> source;
    ComPtr<IBaseFilter> last; // the filter whose output goes to the file writer
    int lastOut = 0;          // and the pin of that output
    bool ok = true;
    const auto add = [&](IBaseFilter* f, const char* name) {
        ok = ok && graph->AddFilter(f, name) == S_OK;
    };
    const auto connect = [&](IBaseFilter* from, int out, IBaseFilter* to, int in) {
        ok = ok && graph->ConnectDirect(pin(from, out), pin(to, in), nullptr) == S_OK;
    };
    if (dv) {
        tape = readTape(args[1]);
        if (tape.empty())
            return fail("no frame in " + args[1]);
        const bool pal = dv::is625(tape[0].data());
        source = new SourceFilter(MakeDvInterleavedType(pal), 4, int(dv::FrameSize625));
        ComPtr<TAviMux> mux(new TAviMux);
        if (args.size() > 3)
            mux->SetRiffLimit(std::stoull(args[3]));
        add(source, "DV");
        add(mux, "AVI Mux");
        if (format == "dv1") {
            connect(source, 0, mux, 1);
        } else {
            ComPtr<IBaseFilter> split(new TDVSplitter);
            add(split, "DV Splitter");
            connect(source, 0, split, 0);
            connect(split, 1, mux, 1);
            connect(split, 2, mux, 2);
        }
        last = mux;
    } else if (format == "mpeg4") {
        RegisterMpeg4Compressors();
        source = new SourceFilter(MakeVideoType(MEDIASUBTYPE_RGB24, 320, 240, kFrame), 4,
                                  DibStride(320, 24) * 240);
        ComPtr<IBaseFilter> divx = CreateFilter(CLSID_AvMpeg4Compressor);
        ComPtr<TAviMux> mux(new TAviMux);
        if (!divx)
            return fail("no MPEG-4 compressor");
        add(source, "Video");
        add(divx, "DivX");
        add(mux, "AVI Mux");
        connect(source, 0, divx, 0);
        connect(divx, 1, mux, 1);
        last = mux;
    } else if (format == "wav") {
        source = new SourceFilter(MakePcmType(48000, 2, 16), 4, 1920 * 4);
        ComPtr<IBaseFilter> wav(new Tsv_WaveDest);
        add(source, "Sound");
        add(wav, "Wave Dest");
        connect(source, 0, wav, 0);
        last = wav;
        lastOut = 1;
    } else {
        return fail("unknown format " + format);
    }
    connect(last, lastOut, writer, 0);
    if (!ok)
        return fail("graph");
    if (FAILED(query<IMediaControl>(graph)->Run()))
        return fail("run");

    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kMaxFrames; ++n) {
        SampleSpec s;
        if (dv)
            s.data = tape[size_t(n) % tape.size()];
        else if (format == "mpeg4")
            s.data = picture(320, 240, n);
        else
            s.data = tone(n);
        s.start = n * kFrame;
        s.stop = (n + 1) * kFrame;
        s.mediaStart = n;
        s.mediaStop = n + 1;
        s.sync = true;
        if (source->Push(s) != S_OK)
            return fail("frame " + std::to_string(n) + " refused");
        std::printf("%d\n", n + 1);
        std::fflush(stdout);
        std::this_thread::sleep_until(start + std::chrono::microseconds((n + 1) * kFrame / 10));
    }
    if (FAILED(query<IMediaControl>(graph)->Stop()))
        return fail("stop");
    return 0;
}
