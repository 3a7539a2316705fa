// The device model and the sources of the capture engine: one object per capture
// device of the video or audio input category, kept in two lists that refresh from the
// system's enumerator, and one source per numbered video or audio stream of a device,
// which joins the main graph through the preview chain when it connects.
//
// Threads: everything here runs on the user-interface thread; connections and refreshes
// stop the main graph first. The connection format globals are written only there.
#pragma once

#include "graph/AVgraph.h"
#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/core/ds.h"
#include "settings/Codes.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Tsv_SceneDetect;

enum TCaptureDeviceKind : uint8_t { dkNone = 0, dkDV = 1, dkPlugIn = 2, dkVideo = 3, dkAudio = 4 };

// The base of the four device kinds. Each builds its own part of the main graph through
// the same eight operations, so that the sources never need to know the kind.
class TCaptureDevice {
public:
    TCaptureDevice(const std::string& FriendlyName, int Number, const std::string& DisplayBase);
    virtual ~TCaptureDevice();
    TCaptureDevice(const TCaptureDevice&) = delete;
    TCaptureDevice& operator=(const TCaptureDevice&) = delete;

    std::string DisplayName;
    std::string FriendlyName;
    int32_t Number = 0;
    int32_t NbFluxVideo = 0;
    int32_t NbFluxAudio = 0;
    ds::TFilter* SourceFilter = nullptr;
    bool Valid = false;
    TFormatCapture MuxFormat = fcAucun;
    TFormatCapture NativeFormat = fcAucun;
    TCaptureDeviceKind DeviceKind = dkNone;
    int32_t Present = 0;

    // Stream Index (1-based) into the main graph behind the source part; Pin gets the
    // free output carrying the stream, or stays empty when it cannot be built.
    virtual bool SetVideoGraph(int Index, ds::ComPtr<ds::IPin>& Pin) = 0;
    virtual bool SetAudioGraph(int Index, ds::ComPtr<ds::IPin>& Pin) = 0;
    virtual bool KillVideoGraph() = 0;
    virtual bool KillAudioGraph() = 0;
    // Puts the source part into the main graph unless it is there; the source component.
    virtual ds::TFilter* SetSourceGraph() = 0;
    virtual bool KillSourceGraph() = 0;
    // The device's own recording branch (native DV type 1, a plug-in's MPEG).
    virtual bool BuildMuxGraph(const std::string& FileName) { return false; }
    virtual bool KillMuxGraph() { return false; }

    // The device can still be used: its connected filter has an output, or a filter can
    // be made from its moniker.
    bool IsDevicePresent();
    // Whether the device's source part is in the main graph.
    bool SourceInMainGraph() const;
    // The moniker the device list recognises the device by: its source component's.
    virtual ds::IMoniker* Moniker() const;
};

// The names of a device's filters in the main graph must differ from those of another
// device of its kind in use at the same time: the first device of a kind keeps them as
// they are, the others add " 0001", " 0002"... as the platform's graph builder does.
class TNumeroModule {
public:
    explicit TNumeroModule(std::set<int>& enUsage);
    ~TNumeroModule();
    TNumeroModule(const TNumeroModule&) = delete;
    TNumeroModule& operator=(const TNumeroModule&) = delete;
    std::string Suffixe() const;

private:
    std::set<int>& enUsage_;
    int numero_ = 0;
};

// What the device list needs of the capture plug-in host: which plug-in claims a device
// by its driver name, and the device object it serves. Set by the plug-in host.
class TPluginHost {
public:
    virtual ~TPluginHost() = default;
    // Exact, case-sensitive; -1 when no plug-in claims the name.
    virtual int IndexOfDriverName(const std::string& Name) = 0;
    // The plug-in device for plug-in P on the device of Moniker; a device that is not
    // Valid is dropped.
    virtual std::shared_ptr<TCaptureDevice> CreateDevice(int P, ds::IMoniker* Moniker,
                                                         const std::string& Name, int Number) = 0;
    virtual void DisablePlugin(int P) = 0;
};
extern TPluginHost* PluginList;

// The devices of one category. Devices are shared with the sources made from them: one
// that a refresh drops stays valid while a source still refers to it.
class TCaptureDeviceList {
public:
    TCaptureDeviceList() = default;
    ~TCaptureDeviceList();
    TCaptureDeviceList(const TCaptureDeviceList&) = delete;
    TCaptureDeviceList& operator=(const TCaptureDeviceList&) = delete;

    bool UpdateDevices(const ds::GUID& Category);
    TCaptureDevice* GetDevice(int I) const;
    std::shared_ptr<TCaptureDevice> Device(int I) const;
    int Count() const { return int(items_.size()); }
    int NextDeviceNumber(const std::string& FriendlyName) const;
    int IndexOfMoniker(ds::IMoniker* Moniker) const;
    static TCaptureDeviceKind ClassifyDevice(ds::IMoniker* Moniker);
    void Add(std::shared_ptr<TCaptureDevice> device) { items_.push_back(std::move(device)); }

private:
    std::vector<std::shared_ptr<TCaptureDevice>> items_;
};

extern TCaptureDeviceList* VideoDevices;
extern TCaptureDeviceList* AudioDevices;

// What the sources need of a camera transport window: whether it is free, binding it to a
// device's transport and giving it back. Provided by the camera windows.
class TCamFormLink {
public:
    virtual ~TCamFormLink() = default;
    virtual bool Libre() = 0; // no transport bound
    virtual void Lier(const std::string& Caption, ds::ComPtr<ds::IAMExtTransport> transport,
                      ds::ComPtr<ds::IAMTimecodeReader> timecode) = 0;
    // Stops the tape when its "Stop en quittant" box is ticked, unbinds, hides, releases.
    virtual void Delier() = 0;
};
extern TCamFormLink* CamForm1;
extern TCamFormLink* CamForm2;

enum TVideoStreamKind : uint8_t { vskGeneric = 2, vskMpeg1 = 3, vskMpeg2 = 4, vskDV = 5 };
enum TAudioStreamKind : uint8_t {
    askPlugIn = 1,
    askVideoDevice = 2,
    askAudioDevice = 3,
    askDV = 4
};

// One numbered stream of one device.
class TavFlux : public std::enable_shared_from_this<TavFlux> {
public:
    TavFlux(std::shared_ptr<TCaptureDevice> Device, int Index);
    virtual ~TavFlux() = default;
    TavFlux(const TavFlux&) = delete;
    TavFlux& operator=(const TavFlux&) = delete;

    virtual bool ConnectSource() = 0;
    virtual bool DisconnectSource(bool KillSource) = 0;

    bool HasTransport = false;
    TCamFormLink* CamForm = nullptr;
    bool IsVCR = false;
    bool IsCamera = false;
    Tsv_SceneDetect* SceneDetect = nullptr;
    std::shared_ptr<TCaptureDevice> Device;
    int32_t Index = 0;
    std::string SourceName;
    bool Connected = false;
    // After a ConnectSource that failed: true when the device's own part failed (its
    // source, its pins, its own tee), false when the failure lay downstream of the
    // device's tee (preview chain, renderer, sound chain), which is not the device's fault.
    bool FaultIsDevice = true;

protected:
    // Transport window and device type of the freshly connected stream; other is the
    // connected stream of the other kind, which lends its window when on this device.
    void lierTransport(TavFlux* other);
    void lireTypeAppareil();
    void libererTransport();
};

class TVideoSource : public TavFlux {
public:
    TVideoSource(std::shared_ptr<TCaptureDevice> Device, int Index);
    bool ConnectSource() override;
    bool DisconnectSource(bool KillSource) override;
    // The device's capture filter, driver dialogs and crossbar routes for the settings menus.
    bool FindDeviceInterfaces();
    // The current source connected again, a DV decoder at half or at full size (the
    // device's own part stays in the graph); true when it plays at that size. A half size
    // that cannot connect comes back at full size. The graph is left stopped.
    bool ReconnectSource(bool HalfResolution);

    TVideoStreamKind StreamKind = vskGeneric;

private:
    bool connecterChaine(ds::IPin* Pin);
    void defaireConnexion(ds::IPin* Pin);
};

class TAudioSource : public TavFlux {
public:
    TAudioSource(std::shared_ptr<TCaptureDevice> Device, int Index);
    bool ConnectSource() override;
    bool DisconnectSource(bool KillSource) override;
    // The device's capture filter for the settings menus.
    bool FindDeviceInterfaces();

    TAudioStreamKind StreamKind = askAudioDevice;

private:
    void defaireConnexion(ds::IPin* Pin);
};

template <class Source>
class TSourcesList {
public:
    Source* Get(int I) const { return I < 0 || I >= Count() ? nullptr : items_[size_t(I)].get(); }
    std::shared_ptr<Source> Shared(int I) const {
        return I < 0 || I >= Count() ? nullptr : items_[size_t(I)];
    }
    int Count() const { return int(items_.size()); }
    // The source of that name, or the first when none has it (none in an empty list).
    std::shared_ptr<Source> NommeeOuPremiere(const std::string& name) const {
        for (const std::shared_ptr<Source>& s : items_)
            if (s->SourceName == name)
                return s;
        return Shared(0);
    }
    void Add(std::shared_ptr<Source> s) { items_.push_back(std::move(s)); }
    // Empties the list; the sources stay alive while someone still holds them.
    void Clear() { items_.clear(); }

private:
    std::vector<std::shared_ptr<Source>> items_;
};

class TvideoSourcesList : public TSourcesList<TVideoSource> {
public:
    TVideoSource* GetVideoSource(int I) const { return Get(I); }
};
class TAudioSourcesList : public TSourcesList<TAudioSource> {
public:
    TAudioSource* GetAudioSource(int I) const { return Get(I); }
};

extern TvideoSourcesList* listeSourcesVideo;
extern TAudioSourcesList* listeSourcesAudio;

// The connected sources sourceVideo and sourceAudio are the graph module's.
// The device tees VideoFilter and AudioFilter, the connection format globals and
// DVHalfResolution are the graph module's too: its recording branches read them.
