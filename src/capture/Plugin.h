// The capture plug-in host. A plug-in is a shared object named *.psv in the plug-in folder
// that takes over one capture device, the one whose friendly name equals its driver name,
// and builds that device's part of the main graph itself with the program's own framework
// objects, through the entry points below. The program exports its symbols; a plug-in links
// no copy of the framework.
//
// Every entry point is an extern "C" function that never throws. Cells are the host's: the
// instance and filter cells are pointer-sized, the counts and format codes 32-bit. Results
// come back through the cells, except for the plug-in's own recording: pi_buildmuxgraph and
// pi_killmuxgraph return S_OK once done, a failure code when not (a file that cannot be
// opened or written gives the writers' codes: STG_E_MEDIUMFULL for a full disk,
// STG_E_WRITEFAULT otherwise), and the host fails the start or the split on it.
#pragma once

#include "capture/CaptureSources.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The interface a plug-in is built against; pi_version must give exactly this. Version 2:
// the recording's entry points return their result.
constexpr int32_t PluginInterfaceVersion = 2;
// The name buffers of pi_drivername and pi_friendlyname.
constexpr uint32_t PluginNameBufferSize = 65537;
// The longest name the host keeps, in characters.
constexpr size_t PluginNameMaxLength = 255;
// The most streams of one kind a plug-in device may report: a plug-in that reports more, or
// fewer than none, is refused.
constexpr int32_t PluginMaxStreams = 16;

using PluginCell = uintptr_t; // the plug-in's instance word for one device; 0 is none

extern "C" {
using pi_version_t = int32_t();
using pi_name_t = void(char* Buffer, uint32_t Size);
// Moniker: the device the plug-in is to serve; its source filter component binds to it.
using pi_create_t = void(PluginCell* Out, ds::IMoniker* Moniker);
using pi_destroy_t = void(PluginCell* Inst);
using pi_sourcefilter_t = void(PluginCell* Inst, ds::TFilter** Out);
using pi_count_t = void(PluginCell* Inst, int32_t* Out);
using pi_setsourcegraph_t = void(PluginCell* Inst, ds::TFilter** Out, ds::TFilterGraph* Graph);
using pi_killsourcegraph_t = void(PluginCell* Inst, ds::TFilterGraph* Graph);
using pi_setvideograph_t = void(PluginCell* Inst, int32_t Index, ds::ComPtr<ds::IPin>* Pin,
                                ds::TFilterGraph* Graph, std::atomic<bool>* Flipped,
                                ds::TFilter** VideoTee, uint32_t* Native, uint32_t* Mux);
using pi_setaudiograph_t = void(PluginCell* Inst, int32_t Index, ds::ComPtr<ds::IPin>* Pin,
                                ds::TFilterGraph* Graph, ds::TFilter** AudioTee);
using pi_killgraph_t = void(PluginCell* Inst, ds::ComPtr<ds::IPin>* Pin, ds::TFilterGraph* Graph);
using pi_buildmuxgraph_t = ds::HRESULT(PluginCell* Inst, ds::TFilterGraph* Graph,
                                       const char16_t* FileName);
using pi_killmuxgraph_t = ds::HRESULT(PluginCell* Inst, ds::TFilterGraph* Graph);
}

// One loaded plug-in file. Shared by the devices made with it and by the plug-in list, so
// that it is unloaded only once the last of them has let go: at exit, after the graph, the
// sources and the camera windows.
class TPluginModule {
public:
    // The file at Path (absolute), checked before it is opened: a regular, non-empty shared
    // object, whose pi_version answers PluginInterfaceVersion. Empty with Reason set when
    // it is refused. Opening it runs its start-up code: that is what loading a plug-in is.
    static std::shared_ptr<TPluginModule> Load(const std::string& Path, std::string& Reason);
    ~TPluginModule();
    TPluginModule(const TPluginModule&) = delete;
    TPluginModule& operator=(const TPluginModule&) = delete;

    // Looked up at each call: nullptr when the plug-in lacks it.
    void* Export(const char* Name) const;
    template <class F>
    F* Entry(const char* Name) const {
        return reinterpret_cast<F*>(Export(Name));
    }

private:
    explicit TPluginModule(void* handle) : handle_(handle) {}
    void* handle_;
};

// A name a plug-in wrote: up to its first NUL, at most PluginNameMaxLength characters cut on
// a character boundary, control characters and broken sequences made blanks. Never used
// as a format or a path.
std::string GetPluginString(const TPluginModule& Module, const char* ExportName);
std::string NomPluginPropre(const char* Buffer, size_t Size);

struct TpluginData {
    TpluginData(std::string DriverName, std::string FileName)
        : DriverName(std::move(DriverName)), FileName(std::move(FileName)) {}
    std::string DriverName; // empty: the plug-in claims no device
    std::string FileName;   // full path
    bool Enabled = true;    // false once a device creation with it failed
    // Refused as a whole at a device creation (its reason is among the list's refusals):
    // it claims no device any more.
    bool Refuse = false;
};

// A file of the plug-in folder that was not taken, and why, for the system report.
struct TpluginRefuse {
    std::string FileName;
    std::string Raison;
};

// The plug-ins found at start-up. User-interface thread only.
class TpluginList : public TPluginHost {
public:
    TpluginList() = default;
    ~TpluginList() override;
    TpluginList(const TpluginList&) = delete;
    TpluginList& operator=(const TpluginList&) = delete;

    int Count() const { return int(items_.size()); }
    // Item I; an index out of range is an error (std::out_of_range).
    TpluginData& GetPlugin(int I);
    const std::vector<TpluginRefuse>& Refuses() const { return refuses_; }
    void Clear();
    void Add(std::unique_ptr<TpluginData> data) { items_.push_back(std::move(data)); }
    void Refuser(std::string FileName, std::string Raison);

    // The first plug-in with that driver name that is not refused.
    int IndexOfDriverName(const std::string& Name) override;
    // A plug-in refused as a whole on the way gives the device to the next one with that
    // driver name.
    std::shared_ptr<TCaptureDevice> CreateDevice(int P, ds::IMoniker* Moniker,
                                                 const std::string& Name, int Number) override;
    void DisablePlugin(int P) override;

    // Keeps a module loaded until the list is freed.
    void Garder(std::shared_ptr<TPluginModule> module);

private:
    std::vector<std::unique_ptr<TpluginData>> items_;
    std::vector<TpluginRefuse> refuses_;
    std::vector<std::shared_ptr<TPluginModule>> modules_;
};

// The plug-in list the start-up made (PluginList as the plug-in host), nullptr when none.
TpluginList* GetPluginList();

// Fills the plug-in list from the *.psv files of "Plugins Dir", in name order.
void ScanPlugins();

// A device served by a plug-in: the plug-in stays loaded for the device's life and builds
// each of the eight graph operations. User-interface thread only, main graph stopped.
class TPlugInCaptureDevice : public TCaptureDevice {
public:
    // Nullptr when the plug-in cannot serve the device (not loaded, another driver name, no
    // instance, stream counts out of range); Reason says why, and Refuse is set when the
    // plug-in itself is at fault (its counts) rather than the device or the moment.
    static std::shared_ptr<TPlugInCaptureDevice> Create(ds::IMoniker* Moniker,
                                                        const std::string& FriendlyName, int Number,
                                                        const std::string& FileName,
                                                        std::string& Reason, bool& Refuse);
    ~TPlugInCaptureDevice() override;

    bool SetVideoGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool SetAudioGraph(int Index, ds::ComPtr<ds::IPin>& Pin) override;
    bool KillVideoGraph() override;
    bool KillAudioGraph() override;
    ds::TFilter* SetSourceGraph() override;
    bool KillSourceGraph() override;
    bool BuildMuxGraph(const std::string& FileName) override;
    bool KillMuxGraph() override;
    // The claimed device's own moniker, whatever the plug-in's source component is bound
    // to: what the device list recognises the device by.
    ds::IMoniker* Moniker() const override { return moniker_.get(); }

    PluginCell Instance = 0;

private:
    TPlugInCaptureDevice(std::shared_ptr<TPluginModule> module, ds::ComPtr<ds::IMoniker> moniker,
                         const std::string& friendlyName, int number,
                         const std::string& displayBase);
    // Runs one entry point; false when the plug-in lacks it or it raised a failure.
    template <class F, class... Args>
    bool appeler(const char* name, Args... args);
    // Runs one entry point that gives a result: E_NOTIMPL when the plug-in lacks it,
    // E_UNEXPECTED when it raised a failure.
    template <class F, class... Args>
    ds::HRESULT resultat(const char* name, Args... args);

    std::shared_ptr<TPluginModule> module_;
    ds::ComPtr<ds::IMoniker> moniker_;
    bool sourceEnPlace_ = false; // the last SetSourceGraph gave a source component
};
