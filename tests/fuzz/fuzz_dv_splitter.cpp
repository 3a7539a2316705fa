// The DV splitter's input on any bytes: the input is one sample pushed into two running
// graphs (a two-channel 625/50 source and a four-channel 525/60 one, every output
// connected), and also decoded straight from libFuzzer's own buffer into buffers of the
// exact size the decoder promises to stay within, so that a read past the frame or a write
// past the sound is seen at once.
#include "FuzzSupport.h"
#include "platform/ds/filters/DVAudio.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/ds/filters/DVSplitter.h"
#include "support/FilterHarness.h"

#include <QCoreApplication>

#include <memory>

using namespace ds;

namespace {

struct SplitterGraph {
    ComPtr<IGraphBuilder> graph = CreateFilterGraph();
    ComPtr<harness::ManualClock> clock{new harness::ManualClock};
    ComPtr<harness::SourceFilter> source;
    ComPtr<TDVSplitter> splitter{new TDVSplitter};
    std::vector<ComPtr<harness::SinkFilter>> sinks;

    explicit SplitterGraph(AM_MEDIA_TYPE type)
        : source(new harness::SourceFilter(std::move(type), 4, int32_t(dv::FrameSize625))) {
        query<IMediaFilter>(graph)->SetSyncSource(clock);
        fuzz::check(graph->AddFilter(source, "source") == S_OK &&
                        graph->AddFilter(splitter, "splitter") == S_OK,
                    "the graph refused its filters");
        connect(source, 0, splitter, 0);
        for (int pin = 1; pin < splitter->GetPinCount(); ++pin) {
            ComPtr<harness::SinkFilter> sink(new harness::SinkFilter);
            sink->recordSamples = false;
            fuzz::check(graph->AddFilter(sink, "sink " + std::to_string(pin)) == S_OK,
                        "the graph refused a sink");
            connect(splitter, pin, sink, 0);
            sinks.push_back(sink);
        }
        fuzz::check(query<IMediaControl>(graph)->Run() == S_OK, "the graph did not run");
    }

    void connect(IBaseFilter* from, int out, IBaseFilter* to, int in) {
        std::vector<ComPtr<IPin>> a, b;
        from->EnumPins(&a);
        to->EnumPins(&b);
        fuzz::check(size_t(out) < a.size() && size_t(in) < b.size() &&
                        graph->ConnectDirect(a[size_t(out)], b[size_t(in)], nullptr) == S_OK,
                    "a connection of the splitter's graph failed");
    }

    void push(const uint8_t* data, size_t size, REFERENCE_TIME start) {
        harness::SampleSpec s;
        s.data.assign(data, data + size);
        s.start = start;
        s.stop = start + 400000;
        s.sync = true;
        fuzz::check(source->Push(s) == S_OK, "the splitter refused a sample");
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SplitterGraph twoChannels(MakeDvInterleavedType(true, 48000));
    static SplitterGraph fourChannels(MakeDvInterleavedType(false, 32000, 2));
    static REFERENCE_TIME t = 0;
    if (size > dv::FrameSize625 || size == 0)
        return -1; // an empty sample is no delivery a source makes

    if (dv::looksLikeFrame(data, size)) {
        const auto decoder = std::make_unique<dv::AudioDecoder>();
        const auto first = std::make_unique<int16_t[]>(dv::MaxAudioSamples * 2);
        const auto second = std::make_unique<int16_t[]>(dv::MaxAudioSamples * 2);
        int16_t* const out[2] = {first.get(), second.get()};
        int pairs = -1;
        bool damaged = true;
        const int n = decoder->decode(data, out, &pairs, &damaged);
        fuzz::check(n >= 0 && n <= dv::MaxAudioSamples, "a sample count out of range");
        fuzz::check(pairs >= 0 && pairs <= 2, "a pair count out of range");
        fuzz::check(!damaged || n == 0, "a damaged frame gave sound");
    }

    twoChannels.push(data, size, t);
    fourChannels.push(data, size, t);
    t += 400000;
    return 0;
}
