// Sample capture plug-in: serves the virtual MPEG encoder card. Its source part is the card's
// filter; its video branch a tee on the MPEG-2 stream (whose next output the recording
// branches take) and the decompressor for the preview; its sound a tee on the card's PCM;
// its own recording writes the MPEG-2 stream as an MPEG program stream, moving to the next
// file at a sequence header when told a new name while it records.
//
// Built against the program's framework headers and linked with none of its libraries: the
// framework objects are the program's own. No entry point lets an exception out.
#include "capture/Plugin.h"
#include "platform/ds/core/ds.h"
#include "settings/Codes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

using namespace ds;

namespace {

constexpr const char* DriverName = "Strovia Virtual MPEG";
constexpr const char* DisplayName = "MPEG virtuel";
constexpr CLSID CLSID_MpegWriter{
    0x5A1E0C20, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x10}};

std::string utf8(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) {
        uint32_t c = *s;
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[1]) - 0xDC00);
            ++s;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One open program stream file.
struct TFichierMpeg {
    AVFormatContext* ctx = nullptr;
    AVPacket* pkt = nullptr;

    // User-interface thread.
    static TFichierMpeg* Ouvrir(const std::string& nom, const VIDEOINFOHEADER& vih) {
        auto* f = new TFichierMpeg;
        if (avformat_alloc_output_context2(&f->ctx, nullptr, "mpeg", nom.c_str()) < 0 || !f->ctx) {
            delete f;
            return nullptr;
        }
        AVStream* st = avformat_new_stream(f->ctx, nullptr);
        f->pkt = av_packet_alloc();
        if (!st || !f->pkt) {
            Fermer(f);
            return nullptr;
        }
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
        st->codecpar->width = vih.bmiHeader.biWidth;
        st->codecpar->height = std::abs(vih.bmiHeader.biHeight);
        st->time_base = {1, 90000};
        if (avio_open(&f->ctx->pb, nom.c_str(), AVIO_FLAG_WRITE) < 0 ||
            avformat_write_header(f->ctx, nullptr) < 0) {
            Fermer(f);
            return nullptr;
        }
        avio_flush(f->ctx->pb);
        return f;
    }
    // Streaming thread: one picture, its times in 100 ns units.
    bool Ecrire(const uint8_t* data, int size, int64_t debut, bool cle) {
        pkt->data = const_cast<uint8_t*>(data);
        pkt->size = size;
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = av_rescale_q(debut, {1, 10000000}, ctx->streams[0]->time_base);
        pkt->flags = cle ? AV_PKT_FLAG_KEY : 0;
        return av_write_frame(ctx, pkt) >= 0;
    }
    bool termine = false;

    // The end code and the buffers on disk; the file is complete after it.
    void Terminer() {
        if (!termine && ctx && ctx->pb) {
            termine = true;
            av_write_trailer(ctx);
            avio_flush(ctx->pb);
        }
    }
    static void Fermer(TFichierMpeg* f) {
        if (!f)
            return;
        if (f->ctx && f->ctx->pb)
            avio_closep(&f->ctx->pb);
        avformat_free_context(f->ctx);
        av_packet_free(&f->pkt);
        delete f;
    }
};

bool debutSequence(const uint8_t* p, int n) {
    return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3;
}

// The recording branch's writer. A new name while it records takes effect at the next
// sequence header, so that each file starts with one and decodes on its own.
class TMpegWriter final : public TBCBaseRenderer {
public:
    TMpegWriter() : TBCBaseRenderer("Mpeg Writer", CLSID_MpegWriter) {}
    ~TMpegWriter() override { fermerTout(); }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        return pmt && pmt->majortype == MEDIATYPE_Video &&
                       pmt->subtype == MEDIASUBTYPE_MPEG2_VIDEO && pmt->VideoInfo()
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    bool ScheduleSamples() override { return false; }

    // User-interface thread, input connected.
    bool Nommer(const std::string& nom) {
        const AM_MEDIA_TYPE& mt = Input()->CurrentMediaType();
        if (!mt.VideoInfo())
            return false;
        TFichierMpeg* f = TFichierMpeg::Ouvrir(nom, *mt.VideoInfo());
        if (!f)
            return false;
        TFichierMpeg::Fermer(retire_.exchange(nullptr));
        if (IsStopped()) {
            TFichierMpeg* ancien = courant_.exchange(f);
            if (ancien)
                ancien->Terminer();
            TFichierMpeg::Fermer(ancien);
        } else if (TFichierMpeg* inutilise = suivant_.exchange(f)) {
            // Named again before a sequence header came: that file stays as it is.
            inutilise->Terminer();
            TFichierMpeg::Fermer(inutilise);
        }
        return true;
    }

    HRESULT DoRenderSample(IMediaSample* s) override {
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        const int n = s->GetActualDataLength();
        if (debutSequence(data, n) && suivant_.load()) {
            // The finished file is handed back to be freed off this thread.
            TFichierMpeg* ancien = courant_.exchange(suivant_.exchange(nullptr));
            if (ancien)
                ancien->Terminer();
            TFichierMpeg::Fermer(retire_.exchange(ancien));
        }
        TFichierMpeg* f = courant_.load();
        if (!f)
            return S_OK;
        REFERENCE_TIME debut = 0, fin = 0;
        if (FAILED(s->GetTime(&debut, &fin)))
            debut = 0;
        if (!f->Ecrire(data, n, debut, s->IsSyncPoint() == S_OK)) {
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            return E_FAIL;
        }
        return S_OK;
    }

    // The streaming thread has left: every file is finished here. A name given after the
    // stop opens the next one.
    HRESULT OnStopStreaming() override {
        fermerTout();
        return S_OK;
    }

private:
    void fermerTout() {
        for (TFichierMpeg* f :
             {courant_.exchange(nullptr), suivant_.exchange(nullptr), retire_.exchange(nullptr)}) {
            if (f)
                f->Terminer();
            TFichierMpeg::Fermer(f);
        }
    }

    std::atomic<TFichierMpeg*> courant_{nullptr};
    std::atomic<TFichierMpeg*> suivant_{nullptr};
    std::atomic<TFichierMpeg*> retire_{nullptr};
};

ComPtr<IPin> premiereSortie(IBaseFilter* f, const GUID& major) {
    for (const ComPtr<IPin>& p : PinsOf(f, PINDIR_OUTPUT)) {
        std::vector<AM_MEDIA_TYPE> types;
        if (SUCCEEDED(p->EnumMediaTypes(&types)) && !types.empty() && types[0].majortype == major)
            return p;
    }
    return {};
}

ComPtr<IPin> sortieLibre(IBaseFilter* f) {
    for (const ComPtr<IPin>& p : PinsOf(f, PINDIR_OUTPUT)) {
        ComPtr<IPin> peer;
        if (p->ConnectedTo(peer) != S_OK)
            return p;
    }
    return {};
}

ComPtr<IPin> entree(IBaseFilter* f) {
    auto pins = PinsOf(f, PINDIR_INPUT);
    return pins.empty() ? ComPtr<IPin>() : pins[0];
}

bool relier(IPin* sortie, IPin* entree) {
    return sortie && entree && sortie->Connect(entree, nullptr) == S_OK;
}

struct Instance {
    TFilter source{"Mpeg Source"};
    TFilter teeVideo{"Mpeg Video Tee"};
    TFilter decodeur{"Mpeg Decoder"};
    TFilter teeSon{"Mpeg Audio Tee"};
    ComPtr<TMpegWriter> writer;
};

Instance* instanceDe(PluginCell* inst) {
    return inst ? reinterpret_cast<Instance*>(*inst) : nullptr;
}

void nommer(char* buffer, uint32_t size, const char* nom) {
    if (!buffer || size == 0)
        return;
    std::strncpy(buffer, nom, size - 1);
    buffer[size - 1] = '\0';
}

} // namespace

extern "C" {

int32_t pi_version() {
    return PluginInterfaceVersion;
}

void pi_drivername(char* buffer, uint32_t size) {
    nommer(buffer, size, DriverName);
}

void pi_friendlyname(char* buffer, uint32_t size) {
    nommer(buffer, size, DisplayName);
}

void pi_create(PluginCell* out, IMoniker* moniker) {
    if (!out || !moniker)
        return;
    try {
        auto* i = new Instance;
        i->source.BindMoniker(moniker);
        i->teeVideo.BindClsid(CLSID_InfTee);
        i->teeSon.BindClsid(CLSID_InfTee);
        i->decodeur.BindClsid(CLSID_AVIDec);
        *out = reinterpret_cast<PluginCell>(i);
    } catch (const std::exception&) {
        *out = 0;
    }
}

void pi_destroy(PluginCell* inst) {
    delete instanceDe(inst);
    if (inst)
        *inst = 0;
}

void pi_sourcefilter(PluginCell* inst, TFilter** out) {
    if (Instance* i = instanceDe(inst); i && out)
        *out = &i->source;
}

void pi_nbfluxvideo(PluginCell*, int32_t* out) {
    if (out)
        *out = 1;
}

void pi_nbfluxaudio(PluginCell*, int32_t* out) {
    if (out)
        *out = 1;
}

void pi_setsourcegraph(PluginCell* inst, TFilter** out, TFilterGraph* graph) {
    Instance* i = instanceDe(inst);
    if (!i || !out || !graph)
        return;
    try {
        if (i->source.FilterGraph() == graph || i->source.SetFilterGraph(graph))
            *out = &i->source;
    } catch (const std::exception&) {
        *out = nullptr;
    }
}

void pi_killsourcegraph(PluginCell* inst, TFilterGraph*) {
    if (Instance* i = instanceDe(inst))
        i->source.SetFilterGraph(nullptr);
}

void pi_setvideograph(PluginCell* inst, int32_t index, ComPtr<IPin>* pin, TFilterGraph* graph,
                      std::atomic<bool>*, TFilter** videoTee, uint32_t* native, uint32_t* mux) {
    Instance* i = instanceDe(inst);
    if (!i || index != 1 || !pin || !graph || !videoTee)
        return;
    try {
        if (!i->teeVideo.SetFilterGraph(graph) || !i->decodeur.SetFilterGraph(graph))
            return;
        IBaseFilter* tee = i->teeVideo.Filter();
        if (!relier(premiereSortie(i->source.Filter(), MEDIATYPE_Video), entree(tee)) ||
            !relier(sortieLibre(tee), entree(i->decodeur.Filter())))
            return;
        *videoTee = &i->teeVideo;
        if (native)
            *native = fcMpegNatif;
        if (mux)
            *mux = fcMpegNatif;
        *pin = sortieLibre(i->decodeur.Filter());
    } catch (const std::exception&) {
        *pin = nullptr;
    }
}

void pi_setaudiograph(PluginCell* inst, int32_t index, ComPtr<IPin>* pin, TFilterGraph* graph,
                      TFilter** audioTee) {
    Instance* i = instanceDe(inst);
    if (!i || index != 1 || !pin || !graph || !audioTee)
        return;
    try {
        if (!i->teeSon.SetFilterGraph(graph) ||
            !relier(premiereSortie(i->source.Filter(), MEDIATYPE_Audio),
                    entree(i->teeSon.Filter())))
            return;
        *audioTee = &i->teeSon;
        *pin = sortieLibre(i->teeSon.Filter());
    } catch (const std::exception&) {
        *pin = nullptr;
    }
}

void pi_killvideograph(PluginCell* inst, ComPtr<IPin>*, TFilterGraph* graph) {
    if (Instance* i = instanceDe(inst)) {
        if (i->writer && graph && graph->Graph())
            graph->Graph()->RemoveFilter(i->writer.get());
        i->writer = nullptr;
        i->decodeur.SetFilterGraph(nullptr);
        i->teeVideo.SetFilterGraph(nullptr);
    }
}

void pi_killaudiograph(PluginCell* inst, ComPtr<IPin>*, TFilterGraph*) {
    if (Instance* i = instanceDe(inst))
        i->teeSon.SetFilterGraph(nullptr);
}

void pi_buildmuxgraph(PluginCell* inst, TFilterGraph* graph, const char16_t* fileName) {
    Instance* i = instanceDe(inst);
    if (!i || !graph || !graph->Graph() || !fileName)
        return;
    try {
        const std::string nom = utf8(fileName);
        if (i->writer) {
            i->writer->Nommer(nom);
            return;
        }
        ComPtr<TMpegWriter> w = make<TMpegWriter>();
        if (FAILED(graph->Graph()->AddFilter(w.get(), "Mpeg Writer")))
            return;
        if (!relier(sortieLibre(i->teeVideo.Filter()), entree(w.get())) || !w->Nommer(nom)) {
            graph->Graph()->RemoveFilter(w.get());
            return;
        }
        i->writer = w;
    } catch (const std::exception&) {
        i->writer = nullptr;
    }
}

void pi_killmuxgraph(PluginCell* inst, TFilterGraph* graph) {
    Instance* i = instanceDe(inst);
    if (!i || !i->writer)
        return;
    if (graph && graph->Graph())
        graph->Graph()->RemoveFilter(i->writer.get());
    i->writer = nullptr;
}

} // extern "C"
