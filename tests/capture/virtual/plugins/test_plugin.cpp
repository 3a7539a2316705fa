// Test plug-ins, one source built several ways: a recorder that serves the virtual capture
// card and tells the test program each call it gets, one like it that reports stream counts
// out of range, and files that fail one check each.
#include "capture/Plugin.h"
#include "platform/ds/core/ds.h"
#include "settings/Codes.h"

#include <cstring>
#include <string>

using namespace ds;

// Defined by the test program, which exports its symbols as the program does.
extern "C" void journalPlugin(const char* appel);
// Set by the test: the source part cannot be put in the graph.
extern "C" bool sourcePluginRefusee;
// Set by the test: what the recording's entry points return.
extern "C" HRESULT resultatMuxPlugin;

#ifdef PLUGIN_UNDEFINED
// Nothing defines it: the file cannot be loaded.
extern "C" void symboleQuePersonneNeDefinit();
static const auto ancre = [] {
    symboleQuePersonneNeDefinit();
    return 0;
}();
#endif

namespace {

struct Instance {
    TFilter source{"Recorder Source"};
    TFilter teeVideo{"Recorder Video Tee"};
    TFilter teeSon{"Recorder Audio Tee"};
};

Instance* instanceDe(PluginCell* inst) {
    return inst ? reinterpret_cast<Instance*>(*inst) : nullptr;
}

ComPtr<IPin> sortie(IBaseFilter* f, const GUID& major) {
    for (const ComPtr<IPin>& p : PinsOf(f, PINDIR_OUTPUT)) {
        std::vector<AM_MEDIA_TYPE> types;
        if (SUCCEEDED(p->EnumMediaTypes(&types)) && !types.empty() && types[0].majortype == major)
            return p;
    }
    return {};
}

ComPtr<IPin> libre(IBaseFilter* f) {
    for (const ComPtr<IPin>& p : PinsOf(f, PINDIR_OUTPUT)) {
        ComPtr<IPin> peer;
        if (p->ConnectedTo(peer) != S_OK)
            return p;
    }
    return {};
}

// A tee on the source's output of that kind; its free output, empty when it fails.
ComPtr<IPin> brancher(TFilter& tee, TFilter& source, TFilterGraph* graph, const GUID& major) {
    if (!tee.SetFilterGraph(graph))
        return {};
    auto entrees = PinsOf(tee.Filter(), PINDIR_INPUT);
    ComPtr<IPin> out = sortie(source.Filter(), major);
    if (entrees.empty() || !out || out->Connect(entrees[0], nullptr) != S_OK)
        return {};
    return libre(tee.Filter());
}

} // namespace

extern "C" {

#ifndef PLUGIN_NO_VERSION
int32_t pi_version() {
#ifdef PLUGIN_BAD_VERSION
    return PluginInterfaceVersion + 98;
#else
    journalPlugin("pi_version");
    return PluginInterfaceVersion;
#endif
}
#endif

#ifndef PLUGIN_NO_NAME
void pi_drivername(char* buffer, uint32_t size) {
    journalPlugin("pi_drivername");
#ifdef PLUGIN_LONG_NAME
    // 300 bytes with a tab, and an accent that the 255th character ends in its 256th byte.
    std::string nom = "Long\tnom ";
    while (nom.size() < 254)
        nom += 'x';
    nom += "\xc3\xa9\xc3\xa9";
    while (nom.size() < 300)
        nom += 'y';
#else
    const std::string nom = PLUGIN_DRIVER;
#endif
    std::strncpy(buffer, nom.c_str(), size - 1);
    buffer[size - 1] = '\0';
}
#endif

void pi_friendlyname(char* buffer, uint32_t size) {
    journalPlugin("pi_friendlyname");
    std::strncpy(buffer, "Carte enregistreuse", size - 1);
    buffer[size - 1] = '\0';
}

void pi_create(PluginCell* out, IMoniker* moniker) {
    journalPlugin(("pi_create " + FriendlyNameOf(moniker)).c_str());
    auto* i = new Instance;
    i->source.BindMoniker(moniker);
    i->teeVideo.BindClsid(CLSID_InfTee);
    i->teeSon.BindClsid(CLSID_InfTee);
    *out = reinterpret_cast<PluginCell>(i);
}

void pi_destroy(PluginCell* inst) {
    journalPlugin("pi_destroy");
    delete instanceDe(inst);
}

void pi_sourcefilter(PluginCell* inst, TFilter** out) {
    journalPlugin("pi_sourcefilter");
    *out = &instanceDe(inst)->source;
}

void pi_nbfluxvideo(PluginCell*, int32_t* out) {
    journalPlugin("pi_nbfluxvideo");
    *out = 1;
}

void pi_nbfluxaudio(PluginCell*, int32_t* out) {
    journalPlugin("pi_nbfluxaudio");
#ifdef PLUGIN_BOGUS_COUNTS
    *out = 1000; // more than the host takes
#else
    *out = 1;
#endif
}

void pi_setsourcegraph(PluginCell* inst, TFilter** out, TFilterGraph* graph) {
    journalPlugin("pi_setsourcegraph");
    Instance* i = instanceDe(inst);
    if (sourcePluginRefusee)
        return;
    if (i->source.FilterGraph() == graph || i->source.SetFilterGraph(graph))
        *out = &i->source;
}

void pi_killsourcegraph(PluginCell* inst, TFilterGraph*) {
    journalPlugin("pi_killsourcegraph");
    instanceDe(inst)->source.SetFilterGraph(nullptr);
}

void pi_setvideograph(PluginCell* inst, int32_t index, ComPtr<IPin>* pin, TFilterGraph* graph,
                      std::atomic<bool>*, TFilter** videoTee, uint32_t* native, uint32_t* mux) {
    journalPlugin(("pi_setvideograph " + std::to_string(index)).c_str());
    Instance* i = instanceDe(inst);
    *pin = brancher(i->teeVideo, i->source, graph, MEDIATYPE_Video);
    *videoTee = &i->teeVideo;
    *native = 0x300 | fcAviNatif; // only the low byte counts
    *mux = 0xFF;                  // no format of the program
}

void pi_setaudiograph(PluginCell* inst, int32_t index, ComPtr<IPin>* pin, TFilterGraph* graph,
                      TFilter** audioTee) {
    journalPlugin(("pi_setaudiograph " + std::to_string(index)).c_str());
    Instance* i = instanceDe(inst);
    *pin = brancher(i->teeSon, i->source, graph, MEDIATYPE_Audio);
    *audioTee = &i->teeSon;
}

void pi_killvideograph(PluginCell* inst, ComPtr<IPin>*, TFilterGraph*) {
    journalPlugin("pi_killvideograph");
    instanceDe(inst)->teeVideo.SetFilterGraph(nullptr);
}

void pi_killaudiograph(PluginCell* inst, ComPtr<IPin>*, TFilterGraph*) {
    journalPlugin("pi_killaudiograph");
    instanceDe(inst)->teeSon.SetFilterGraph(nullptr);
}

HRESULT pi_buildmuxgraph(PluginCell*, TFilterGraph*, const char16_t*) {
    journalPlugin("pi_buildmuxgraph");
    return resultatMuxPlugin;
}

HRESULT pi_killmuxgraph(PluginCell*, TFilterGraph*) {
    journalPlugin("pi_killmuxgraph");
    return resultatMuxPlugin;
}

} // extern "C"
