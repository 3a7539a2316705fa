// The graph module: owns the main filter graph in which the preview runs and to which
// every recording branch is added, its fixed system filter components, the program's own
// filter objects of that graph, and the references the capture engine and the main
// window share. One instance, dm, from start-up to program end.
//
// Threads: everything here runs on the user-interface thread, the graph stopped while a
// branch is built or removed; no streaming thread ever calls into the module. The lock
// rules of the filters it assembles are those of the framework's base classes.
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/filters/AsfProfile.h"
#include "platform/ds/wm/WmProfileManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QObject;
class Tsv_Superposer;
class Tsv_TimeStamper;
class Tsv_DVheader;
class Tsv_ControlFilter;
class TSV_Resizer;
class Tsv_WaveDest;
class TVideoSource;
class TAudioSource;
class TBrancheEnCours;

// Picture size text shown after a reconnection: "%dx%d", then " - <rate> fps" when the
// frame duration is known (the rate to the nearest hundredth, halves to even, in its
// shortest form with the user's decimal separator).
std::string texteTailleVideo(int32_t largeur, int32_t hauteur, uint32_t duree, double fps);
// The signed 64-bit offset, in 100 ns, of "Correction Sync" frames of a frame duration.
int64_t decalageSynchro(int32_t images, uint32_t dureeImage);

class Tdm {
public:
    Tdm();
    ~Tdm();
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // Creation and destruction handlers of the module. Destruction stops and empties the
    // graph and releases the own filter objects, the profile manager and the references
    // into the graph; the sources are disconnected by the main window before.
    void DataModuleCreate();
    void DataModuleDestroy();

    // Picks the reference clock and runs the main graph; true when it could be told to run.
    bool lancerGraphe();
    // Sets the 16-bit stereo PCM format acmcap delivers, from the connection of its input
    // (direction 0) or output (1) pin, at the rate the settings choose, the native one
    // being what acmcap receives; false without an audio source or that connection, or
    // when the converter refuses the format.
    bool reglerFormatAudioAcm(int direction);
    // Removes the filter owning pin and everything upstream of it, never stopFilter.
    bool supprimerAmont(ds::ComPtr<ds::IPin>& pin, ds::IBaseFilter* stopFilter);
    // Removes the filters lying between first and second, both excluded; true also when
    // there is nothing between them, false when the graph refused the removal.
    bool supprimerChaineEntre(ds::IBaseFilter* first, ds::IBaseFilter* second);
    // Removes every filter downstream of pin, never stopFilter nor what lies past it: what
    // a connection that failed halfway leaves behind. False when a removal failed.
    bool supprimerAval(ds::IPin* pin, ds::IBaseFilter* stopFilter);

    // --- recording branches. Each adds the branch of its capture format to the stopped
    // main graph, behind the free outputs of the tees, and is true when the whole branch
    // stands; on any failure (a refused connection, a missing pin, an unbound component)
    // it takes out exactly what it added and is false.
    bool construireGrapheDV2Natif(const std::string& fichier);
    bool construireGrapheAviNatif(const std::string& fichier);
    bool construireGrapheDV2Recomp(const std::string& fichier);
    bool construireGrapheWmv(const std::string& fichier);
    // fin is called once, when the graph stops after the recording ran, with the name
    // of the file it recorded.
    bool construireGrapheImageParImage(const std::string& fichier,
                                       std::function<void(const std::string&)> fin);
    bool construireGrapheDivx(const std::string& fichier);
    bool construireGrapheWav(const std::string& fichier);
    bool construireGrapheMp3(const std::string& fichier);
    // A split of an image-by-image capture, called while the graph is stopped before it
    // runs again on the next file: the gate closed until the next snapshot, its count
    // cleared, and the end routine bound to the new file.
    void relancerImageParImage(const std::string& fichier);
    // Frames the gate let into the current image-by-image file.
    int32_t imagesAdmises() const;
    // The end routine of an image-by-image file: deleted without a frame, else given
    // the frame rate of "Framerate". The main window's own routine may call it.
    static void terminerImageParImage(const std::string& fichier, int32_t images);

    // Connects the current DV video source again, its decoder at half size (true) or at
    // full size (false); true when it plays at that size, and when half size fails it is
    // back at full size. The sources belong to the capture layer above this module: the
    // main window attaches this, which also shows the picture and its size again. The DivX
    // branch of a DV source cannot be built without it.
    std::function<bool(bool demiTaille)> reconnecterVideoDV;
    // The system profile the options panel has chosen for WMV recordings; attached by the
    // options panel. S_OK and the profile, or a failure.
    std::function<ds::HRESULT(ds::ComPtr<ds::IWMProfile>& profil)> profilWmvChoisi;

    // The device settings menus: rebuilt at each opening from what the devices offer, every
    // click handled there (capture/AVgraph_menus.cpp: they read the sources and crossbar
    // routes of the capture engine, which stands above this module).
    void construireMenuReglagesVideo(QMenu* Menu);
    void construireMenuReglagesAudio(QMenu* Menu);
    void menuReglagesClick(QObject* Sender);
    void entreeCrossbarClick(QObject* Sender);

    // The main graph and the system filters the capture engine inserts into it.
    ds::TFilterGraph fg{"fg"};
    ds::TFilter acm{"acm"};
    ds::TFilter audiorender{"audiorender"};
    ds::TFilter color1{"color1"};
    ds::TFilter divx{"divx"};
    ds::TFilter mp3{"mp3"};
    ds::TFilter DVenc{"DVenc"};
    ds::TFilter DVmux{"DVmux"};
    ds::TFilter DVsplitter{"DVsplitter"};
    ds::TFilter infdecvideo{"infdecvideo"};
    ds::TFilter color3{"color3"};
    ds::TFilter acmcap{"acmcap"};
    ds::TFilter infdecaudio{"infdecaudio"};
    ds::TFilter FileWriter{"FileWriter"};
    ds::TFilter test{"test"};

private:
    bool construireNatif(const std::string& fichier, bool horlogeToujours);
    bool construireDivx(const std::string& fichier, bool& demiTaille);
    bool sonVersMultiplexeur(TBrancheEnCours& b, ds::IPin* sortieSon, bool horloge);
    bool chargerProfilWmv(ds::ComPtr<ds::IWMProfile>& profil);
    std::function<void(const std::string&)> m_finImages;
};

extern Tdm* dm;

// What one recording branch adds to the main graph, in the order it adds it. A build that
// does not reach its end takes all of it out again, last first, so that the graph is as
// it was and no file writer stays behind to truncate its file at the next run; only S_OK
// counts as a success. User-interface thread, graph stopped.
class TBrancheEnCours {
public:
    explicit TBrancheEnCours(Tdm& module) : m_dm(module) {}
    ~TBrancheEnCours();
    TBrancheEnCours(const TBrancheEnCours&) = delete;
    TBrancheEnCours& operator=(const TBrancheEnCours&) = delete;

    // The output file through capBuilder (AVI: a multiplexer and its file writer; ASF:
    // the Windows Media writer): muxFiltre and fichierSink are cleared, then set.
    bool sortie(const ds::GUID& subtype, const std::string& fichier);
    // A component of the module joins the main graph (nothing to undo when it was in).
    bool composant(ds::TFilter& c);
    // One of the program's own filter objects joins the main graph under nom.
    bool filtre(ds::IBaseFilter* f, const std::string& nom);
    // A direct connection; false when either pin is missing or the connection refused.
    bool relier(ds::IPin* sortie, ds::IPin* entree);
    // The filter's pins in their order, read now (empty without a filter).
    static std::vector<ds::ComPtr<ds::IPin>> broches(ds::IBaseFilter* f);
    // Pin n of such a list, null past its end.
    static ds::IPin* broche(const std::vector<ds::ComPtr<ds::IPin>>& pins, size_t n);
    // Whatever follows belongs to the recording: nothing is undone.
    void valider() { m_valide = true; }

private:
    void defaire();

    Tdm& m_dm;
    bool m_valide = false;
    bool m_sortie = false;
    std::vector<ds::TFilter*> m_composants;
    std::vector<ds::ComPtr<ds::IBaseFilter>> m_filtres;
};

// The program's own filter objects of the main graph, each with the interface through
// which the graph holds it; they live as long as the module.
extern Tsv_Superposer* superposeur;
extern ds::ComPtr<ds::IBaseFilter> superposeurBF;
extern Tsv_TimeStamper* timestamperVideo;
extern ds::ComPtr<ds::IBaseFilter> timestamperVideoBF;
extern Tsv_TimeStamper* timestamperAudio;
extern ds::ComPtr<ds::IBaseFilter> timestamperAudioBF;
extern Tsv_DVheader* dvHeader;
extern ds::ComPtr<ds::IBaseFilter> dvHeaderBF;
extern Tsv_ControlFilter* controlFiltre;
extern ds::ComPtr<ds::IBaseFilter> controlFiltreBF;
extern TSV_Resizer* resizer;
extern ds::ComPtr<ds::IBaseFilter> resizerBF;
extern Tsv_TimeStamper* autoTimestamper;
extern ds::ComPtr<ds::IBaseFilter> autoTimestamperBF;
extern Tsv_WaveDest* waveDest;
extern ds::ComPtr<ds::IBaseFilter> waveDestBF;

// Shared references (empty when unset).
// The connected sources, empty when none; changed only by their ConnectSource and
// DisconnectSource.
extern std::shared_ptr<TVideoSource> sourceVideo;
extern std::shared_ptr<TAudioSource> sourceAudio;
extern ds::ComPtr<ds::ICaptureGraphBuilder2> capBuilder;
// The filters on the connected device's own video and sound, whose free outputs feed the
// recording branches that take the device's own stream.
extern ds::TFilter* VideoFilter;
extern ds::TFilter* AudioFilter;

// Format of the last connection that set each value; a disconnection clears none.
extern int32_t VideoWidth;
extern int32_t VideoHeight;
extern uint32_t FrameDuration; // 100 ns units, never below 1000 after a connection
extern double VideoFrameRate;
extern int32_t AudioSampleRate;
extern int32_t AudioBitsPerSample;
extern int32_t AudioChannels;
// The next DV video connection decodes at half resolution.
extern bool DVHalfResolution;
// The connected video source delivers a camcorder's DV stream, whose scene detector is
// then the overlay's; set with sourceVideo by the video connection, cleared with it.
extern bool VideoDV;

extern ds::ComPtr<ds::IBaseFilter> renduVideo;
extern ds::ComPtr<ds::IBaseFilter> renduAudio;
extern ds::ComPtr<ds::IBaseFilter> muxFiltre;
extern ds::ComPtr<ds::IFileSinkFilter> fichierSink;
// Video and sound from different devices, recorded both by the graph module's branch;
// set at each capture start.
extern bool sourcesSeparees;
extern bool modeImageParImage;
extern bool wmDisponible;
// The Windows Media profile manager, made at the deferred start-up (empty when none),
// released with the module.
extern ds::ComPtr<ds::wm::IWMProfileManager> profileManager;
// The connected sources' interfaces (refreshed at each connection).
extern ds::ComPtr<ds::IBaseFilter> captureVideoBF;
extern ds::ComPtr<ds::IBaseFilter> captureAudioBF;
extern ds::ComPtr<ds::IAMVfwCaptureDialogs> vfwDialogues;
extern ds::ComPtr<ds::IAMDroppedFrames> framesPerdues;
