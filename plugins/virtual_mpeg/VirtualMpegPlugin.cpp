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
#include "platform/ds/filters/FileWriter.h"
#include "settings/Codes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

using namespace ds;

namespace {

constexpr const char* DriverName = "Strovia Virtual MPEG";
constexpr const char* DisplayName = "MPEG virtuel";
constexpr CLSID CLSID_MpegWriter{
    0x5A1E0C20, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x10}};
constexpr CLSID CLSID_MpegAudioWriter{
    0x5A1E0C21, 0x2B7D, 0x4C61, {0x9E, 0x11, 0x53, 0x74, 0x72, 0x6F, 0x76, 0x11}};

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

constexpr int SonTaux = 48000, SonCanaux = 2, SonDebit = 192000;
// The program stream's clock.
constexpr AVRational BaseDeTemps{1, 90000};
// How much of the recording the writer holds at most before it hands it to the system: what
// a crash of the program costs, beyond what the multiplexer still holds.
constexpr int64_t PeriodeSurDisque = 90000 / 4;

// What a file that cannot be opened or written gives (an error of the file's I/O): the file
// writers' codes, STG_E_MEDIUMFULL for a full disk. A failure of the multiplexer itself is
// E_FAIL.
HRESULT resultatFichier(int erreurEntreeSortie) {
    return erreurEntreeSortie > -4096 ? HResultFromWriteErrno(-erreurEntreeSortie) : E_FAIL;
}

// One open program stream file: the card's MPEG-2 video, and its sound as MPEG audio when
// the recording takes it.
struct TFichierMpeg {
    AVFormatContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    bool termine = false;
    int64_t surDisque = AV_NOPTS_VALUE; // the time of the last packet handed to the system

    // User-interface thread. Nullptr with the reason in hr when the file cannot be made.
    static TFichierMpeg* Ouvrir(const std::string& nom, const VIDEOINFOHEADER& vih,
                                const AVCodecContext* son, HRESULT& hr) {
        hr = E_FAIL;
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
        st->time_base = BaseDeTemps;
        // The decoder buffer the card's encoder works with (MPEG-2 main profile), which the
        // program stream's pack headers announce.
        if (auto* cpb = reinterpret_cast<AVCPBProperties*>(
                av_stream_new_side_data(st, AV_PKT_DATA_CPB_PROPERTIES, sizeof(AVCPBProperties)))) {
            *cpb = AVCPBProperties{};
            cpb->buffer_size = 1835008; // bits
            cpb->max_bitrate = cpb->avg_bitrate = 2000000;
        }
        if (son) {
            AVStream* a = avformat_new_stream(f->ctx, nullptr);
            if (!a || avcodec_parameters_from_context(a->codecpar, son) < 0) {
                Fermer(f);
                return nullptr;
            }
            a->time_base = BaseDeTemps;
        }
        // How long the multiplexer may hold a packet before its decoding time: the sound
        // waits about that long in it, and a crash loses it. Below the library's 0.7 s, yet
        // far enough ahead for the decoder's buffer never to run dry at the card's rate.
        f->ctx->max_delay = AV_TIME_BASE / 2;
        const int ouverture = avio_open(&f->ctx->pb, nom.c_str(), AVIO_FLAG_WRITE);
        if (ouverture < 0) {
            hr = resultatFichier(ouverture);
            Fermer(f);
            return nullptr;
        }
        const int entete = avformat_write_header(f->ctx, nullptr);
        avio_flush(f->ctx->pb);
        if (entete < 0 || f->ctx->pb->error < 0) {
            hr = f->ctx->pb->error < 0 ? resultatFichier(f->ctx->pb->error) : E_FAIL;
            Fermer(f);
            return nullptr;
        }
        hr = S_OK;
        return f;
    }
    bool AvecSon() const { return ctx->nb_streams > 1; }
    // Streaming thread: one picture, its times in 100 ns units.
    HRESULT EcrireImage(const uint8_t* data, int size, int64_t debut, bool cle) {
        pkt->data = const_cast<uint8_t*>(data);
        pkt->size = size;
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = av_rescale_q(debut, {1, 10000000}, BaseDeTemps);
        pkt->duration = 0;
        pkt->flags = cle ? AV_PKT_FLAG_KEY : 0;
        return Ecrire(pkt);
    }
    // Streaming thread: an encoded sound frame, its times in samples from the stream start.
    HRESULT EcrireSon(AVPacket* p) {
        p->stream_index = 1;
        av_packet_rescale_ts(p, {1, SonTaux}, BaseDeTemps);
        return Ecrire(p);
    }
    // Streaming thread. What the multiplexer has made of the packets goes to the system
    // every PeriodeSurDisque of the stream, so that a recording cut by a crash keeps all
    // but its last moments; left to itself, the multiplexer's output reaches the disk in
    // large blocks, seconds apart at the card's rate.
    HRESULT Ecrire(AVPacket* p) {
        const int64_t t = p->dts;
        const int e = av_interleaved_write_frame(ctx, p);
        if (t != AV_NOPTS_VALUE && e >= 0 &&
            (surDisque == AV_NOPTS_VALUE || t - surDisque >= PeriodeSurDisque)) {
            surDisque = t;
            avio_flush(ctx->pb);
        }
        if (ctx->pb->error < 0)
            return resultatFichier(ctx->pb->error);
        return e < 0 ? E_FAIL : S_OK;
    }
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

// The multiplexer the two writer filters share. The picture's streaming thread moves the
// recording to the next file at a sequence header; the sound's follows it there. Its lock
// is the writers' own, held by one streaming thread at a time and by the user-interface
// thread while it changes files; nothing downstream is called under it.
class TMuxMpeg {
public:
    ~TMuxMpeg() {
        Fermer();
        avcodec_free_context(&son_);
        av_frame_free(&trame_);
        av_packet_free(&paquet_);
    }

    // User-interface thread: the sound is encoded from the next file on.
    bool PrendreSon() {
        if (son_)
            return true;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
        if (!codec)
            return false;
        son_ = avcodec_alloc_context3(codec);
        trame_ = av_frame_alloc();
        paquet_ = av_packet_alloc();
        son_->sample_fmt = AV_SAMPLE_FMT_S16;
        son_->sample_rate = SonTaux;
        son_->bit_rate = SonDebit;
        av_channel_layout_default(&son_->ch_layout, SonCanaux);
        son_->time_base = {1, SonTaux};
        if (!trame_ || !paquet_ || avcodec_open2(son_, codec, nullptr) < 0) {
            avcodec_free_context(&son_);
            return false;
        }
        trame_->format = son_->sample_fmt;
        trame_->nb_samples = son_->frame_size;
        av_channel_layout_copy(&trame_->ch_layout, &son_->ch_layout);
        if (av_frame_get_buffer(trame_, 0) < 0) {
            avcodec_free_context(&son_);
            return false;
        }
        return true;
    }

    // User-interface thread: the file to record into, at once when stopped, else from the
    // next sequence header on. The file is opened here: a failure is the caller's.
    HRESULT Nommer(const std::string& nom, const VIDEOINFOHEADER& vih, bool arrete) {
        HRESULT hr = E_FAIL;
        TFichierMpeg* f = TFichierMpeg::Ouvrir(nom, vih, son_, hr);
        if (!f)
            return hr;
        TFichierMpeg* fini = nullptr;
        {
            std::lock_guard<std::mutex> l(lock_);
            TFichierMpeg::Fermer(std::exchange(retire_, nullptr));
            // Named again before a sequence header came: that file stays as it is.
            fini = arrete ? std::exchange(courant_, f) : std::exchange(suivant_, f);
            if (arrete) {
                echantillons_ = 0;
                remplis_ = 0;
            }
        }
        if (fini)
            fini->Terminer();
        TFichierMpeg::Fermer(fini);
        return S_OK;
    }

    // Picture streaming thread.
    HRESULT Image(const uint8_t* data, int n, int64_t debut, bool cle) {
        std::lock_guard<std::mutex> l(lock_);
        if (suivant_ && debutSequence(data, n)) {
            // The finished file is freed off this thread, at the next change or the stop.
            if (courant_)
                courant_->Terminer();
            TFichierMpeg::Fermer(std::exchange(retire_, courant_));
            courant_ = std::exchange(suivant_, nullptr);
        }
        return courant_ ? courant_->EcrireImage(data, n, debut, cle) : S_OK;
    }

    // Sound streaming thread: 16-bit stereo samples, cut into the encoder's frames.
    HRESULT Son(const int16_t* pcm, int64_t nb) {
        std::lock_guard<std::mutex> l(lock_);
        if (!son_ || !courant_ || !courant_->AvecSon())
            return S_OK;
        auto* dst = reinterpret_cast<int16_t*>(trame_->data[0]);
        while (nb > 0) {
            const int64_t prises = std::min<int64_t>(nb, trame_->nb_samples - remplis_);
            std::copy_n(pcm, prises * SonCanaux, dst + remplis_ * SonCanaux);
            remplis_ += int(prises);
            pcm += prises * SonCanaux;
            nb -= prises;
            if (remplis_ < trame_->nb_samples)
                break;
            trame_->pts = echantillons_;
            echantillons_ += remplis_;
            remplis_ = 0;
            if (avcodec_send_frame(son_, trame_) < 0)
                return E_FAIL;
            while (avcodec_receive_packet(son_, paquet_) == 0) {
                const HRESULT hr = courant_->EcrireSon(paquet_);
                av_packet_unref(paquet_);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }

    // The streaming threads have left: every file is finished.
    void Fermer() {
        std::lock_guard<std::mutex> l(lock_);
        for (TFichierMpeg** f : {&courant_, &suivant_, &retire_}) {
            if (*f)
                (*f)->Terminer();
            TFichierMpeg::Fermer(std::exchange(*f, nullptr));
        }
    }

private:
    std::mutex lock_;
    TFichierMpeg* courant_ = nullptr;
    TFichierMpeg* suivant_ = nullptr;
    TFichierMpeg* retire_ = nullptr;
    AVCodecContext* son_ = nullptr;
    AVFrame* trame_ = nullptr;
    AVPacket* paquet_ = nullptr;
    int remplis_ = 0;          // samples waiting in trame_
    int64_t echantillons_ = 0; // samples encoded since the recording started
};

// The recording branch's picture writer. A new name while it records takes effect at the
// next sequence header, so that each file starts with one and decodes on its own.
class TMpegWriter final : public TBCBaseRenderer {
public:
    explicit TMpegWriter(std::shared_ptr<TMuxMpeg> mux)
        : TBCBaseRenderer("Mpeg Writer", CLSID_MpegWriter), mux_(std::move(mux)) {}

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        return pmt && pmt->majortype == MEDIATYPE_Video &&
                       pmt->subtype == MEDIASUBTYPE_MPEG2_VIDEO && pmt->VideoInfo()
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    bool ScheduleSamples() override { return false; }

    // User-interface thread, input connected.
    HRESULT Nommer(const std::string& nom) {
        const VIDEOINFOHEADER* vih = Input()->CurrentMediaType().VideoInfo();
        return vih ? mux_->Nommer(nom, *vih, IsStopped()) : VFW_E_NOT_CONNECTED;
    }

    HRESULT DoRenderSample(IMediaSample* s) override {
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        REFERENCE_TIME debut = 0, fin = 0;
        if (FAILED(s->GetTime(&debut, &fin)))
            debut = 0;
        const HRESULT hr =
            mux_->Image(data, s->GetActualDataLength(), debut, s->IsSyncPoint() == S_OK);
        if (FAILED(hr))
            NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }

    // A name given after the stop opens the next file.
    HRESULT OnStopStreaming() override {
        mux_->Fermer();
        return S_OK;
    }

private:
    std::shared_ptr<TMuxMpeg> mux_;
};

// The recording branch's sound writer: the card's PCM, encoded into the picture's file.
class TMpegSonWriter final : public TBCBaseRenderer {
public:
    explicit TMpegSonWriter(std::shared_ptr<TMuxMpeg> mux)
        : TBCBaseRenderer("Mpeg Audio Writer", CLSID_MpegAudioWriter), mux_(std::move(mux)) {}

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override {
        const WAVEFORMATEX* w = pmt ? pmt->WaveFormat() : nullptr;
        return w && pmt->majortype == MEDIATYPE_Audio && w->wFormatTag == 1 &&
                       w->nSamplesPerSec == SonTaux && w->nChannels == SonCanaux &&
                       w->wBitsPerSample == 16
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    bool ScheduleSamples() override { return false; }

    HRESULT DoRenderSample(IMediaSample* s) override {
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        const HRESULT hr = mux_->Son(reinterpret_cast<const int16_t*>(data),
                                     s->GetActualDataLength() / (2 * SonCanaux));
        if (FAILED(hr))
            NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }

private:
    std::shared_ptr<TMuxMpeg> mux_;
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
    ComPtr<TMpegSonWriter> writerSon; // when the card's sound is connected too

    // The recording branch out of the graph, its files finished.
    HRESULT retirerEnregistrement(TFilterGraph* graph) {
        IGraphBuilder* g = graph ? graph->Graph() : nullptr;
        HRESULT hr = S_OK;
        for (IBaseFilter* f :
             {static_cast<IBaseFilter*>(writer.get()), static_cast<IBaseFilter*>(writerSon.get())})
            if (f && g) {
                const HRESULT retrait = g->RemoveFilter(f);
                if (SUCCEEDED(hr) && FAILED(retrait))
                    hr = retrait;
            }
        writer = nullptr;
        writerSon = nullptr;
        return hr;
    }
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
        i->retirerEnregistrement(graph);
        i->decodeur.SetFilterGraph(nullptr);
        i->teeVideo.SetFilterGraph(nullptr);
    }
}

void pi_killaudiograph(PluginCell* inst, ComPtr<IPin>*, TFilterGraph* graph) {
    if (Instance* i = instanceDe(inst)) {
        if (i->writerSon && graph && graph->Graph())
            graph->Graph()->RemoveFilter(i->writerSon.get());
        i->writerSon = nullptr;
        i->teeSon.SetFilterGraph(nullptr);
    }
}

HRESULT pi_buildmuxgraph(PluginCell* inst, TFilterGraph* graph, const char16_t* fileName) {
    Instance* i = instanceDe(inst);
    if (!i || !graph || !graph->Graph() || !fileName)
        return E_POINTER;
    try {
        const std::string nom = utf8(fileName);
        // Recording already: the next file, opened now.
        if (i->writer)
            return i->writer->Nommer(nom);
        IGraphBuilder* g = graph->Graph();
        auto mux = std::make_shared<TMuxMpeg>();
        ComPtr<TMpegWriter> w = make<TMpegWriter>(mux);
        if (FAILED(g->AddFilter(w.get(), "Mpeg Writer")) ||
            !relier(sortieLibre(i->teeVideo.Filter()), entree(w.get()))) {
            g->RemoveFilter(w.get());
            return VFW_E_CANNOT_CONNECT;
        }
        i->writer = w;
        // The card's sound goes in when it is connected: the program offers this recording
        // only then.
        if (i->teeSon.FilterGraph() == graph) {
            ComPtr<TMpegSonWriter> ws = make<TMpegSonWriter>(mux);
            if (SUCCEEDED(g->AddFilter(ws.get(), "Mpeg Audio Writer")) &&
                relier(sortieLibre(i->teeSon.Filter()), entree(ws.get())) && mux->PrendreSon())
                i->writerSon = ws;
            else
                g->RemoveFilter(ws.get());
        }
        const HRESULT hr = w->Nommer(nom);
        if (FAILED(hr))
            i->retirerEnregistrement(graph);
        return hr;
    } catch (const std::exception&) {
        i->retirerEnregistrement(graph);
        return E_FAIL;
    }
}

HRESULT pi_killmuxgraph(PluginCell* inst, TFilterGraph* graph) {
    Instance* i = instanceDe(inst);
    return i ? i->retirerEnregistrement(graph) : E_POINTER;
}

} // extern "C"
