// The graph module: owns the main filter graph in which the preview runs and to which
// every recording branch is added, its fixed system filter components, the program's own
// filter objects of that graph, and the references the capture engine and the main
// window share. One instance, dm, from start-up to program end.
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/core/ds.h"
#include "platform/ds/wm/WmProfileManager.h"

#include <atomic>
#include <cstdint>

class QMenu;
class QObject;
class Tsv_Superposer;
class Tsv_TimeStamper;

class Tdm {
public:
    Tdm();
    ~Tdm();
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // Creation and destruction handlers of the module.
    void DataModuleCreate();
    void DataModuleDestroy();

    // Picks the reference clock and runs the main graph; true when it could be told to run.
    bool lancerGraphe();
    // Sets the 16-bit stereo PCM format acmcap delivers, from the connection of its input
    // (direction 0) or output (1) pin; false without an audio source or that connection.
    bool reglerFormatAudioAcm(int direction);
    // Removes the filter owning pin and everything upstream of it, never stopFilter.
    bool supprimerAmont(ds::ComPtr<ds::IPin>& pin, ds::IBaseFilter* stopFilter);
    // Removes the filters lying between first and second, both excluded.
    void supprimerChaineEntre(ds::IBaseFilter* first, ds::IBaseFilter* second);
    // Removes every filter downstream of pin, never stopFilter nor what lies past it: what
    // a connection that failed halfway leaves behind.
    void supprimerAval(ds::IPin* pin, ds::IBaseFilter* stopFilter);

    // The device settings menus: rebuilt at each opening from what the devices offer, every
    // click handled here (AVgraph_menus.cpp).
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
};

extern Tdm* dm;

// The program's own filter objects of the main graph, each with the interface through
// which the graph holds it; they live as long as the module.
extern Tsv_Superposer* superposeur;
extern ds::ComPtr<ds::IBaseFilter> superposeurBF;
extern Tsv_TimeStamper* timestamperVideo;
extern ds::ComPtr<ds::IBaseFilter> timestamperVideoBF;
extern Tsv_TimeStamper* timestamperAudio;
extern ds::ComPtr<ds::IBaseFilter> timestamperAudioBF;
extern Tsv_TimeStamper* autoTimestamper;
extern ds::ComPtr<ds::IBaseFilter> autoTimestamperBF;

// Shared references (empty when unset).
extern ds::ComPtr<ds::ICaptureGraphBuilder2> capBuilder;
extern ds::ComPtr<ds::IBaseFilter> renduVideo;
extern ds::ComPtr<ds::IBaseFilter> renduAudio;
extern ds::ComPtr<ds::IBaseFilter> muxFiltre;
extern ds::ComPtr<ds::IFileSinkFilter> fichierSink;
// Video and sound from different devices, recorded both by the graph module's branch;
// set at each capture start.
extern bool sourcesSeparees;
extern bool modeImageParImage;
extern bool wmDisponible;
// The Windows Media profile manager, made at the deferred start-up (empty when none).
extern ds::ComPtr<ds::wm::IWMProfileManager> profileManager;
// The connected sources' interfaces (refreshed at each connection).
extern ds::ComPtr<ds::IBaseFilter> captureVideoBF;
extern ds::ComPtr<ds::IBaseFilter> captureAudioBF;
extern ds::ComPtr<ds::IAMVfwCaptureDialogs> vfwDialogues;
extern ds::ComPtr<ds::IAMDroppedFrames> framesPerdues;
