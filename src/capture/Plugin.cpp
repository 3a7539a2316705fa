// Loading and checking plug-in files, the scan of the plug-in folder, and the plug-in
// device that forwards the graph operations to its plug-in's entry points.
#include "capture/Plugin.h"

#include "filters/sv_superposer.h"
#include "graph/AVgraph.h"
#include "settings/Preferences.h"

#include <QString>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

using namespace ds;

namespace {

// Checks, loads and calls shared-object plug-ins, and adapts one plug-in instance to the capture
// device interface. The scan loads each candidate just long enough to read its driver name, then
// lets its module go; creating a device loads the file again and repeats the checks. From then on
// each graph operation looks up its entry point by name and passes the instance cell with the
// graph. The source part must be in place before a stream is built, and the modules of created
// devices are also held by the list, beyond the devices themselves.
constexpr const char* Suffixe = ".psv";

// What the file at path is, read without waiting on it: a FIFO or a device is never opened
// for reading, and the check is made on the opened file itself.
bool verifierFichier(const std::string& path, std::string& raison) {
    if (path.empty() || path.front() != '/') {
        raison = "chemin non absolu";
        return false;
    }
    // stat follows symbolic links, so a link to a regular file passes. Testing the type before
    // opening matters because opening a device or a FIFO can itself have effects.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        raison = std::string("fichier introuvable : ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        raison = "n'est pas un fichier ordinaire";
        return false;
    }
    // The path may name something else by now. O_NONBLOCK keeps the open from hanging on a FIFO
    // put there since the stat, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        raison = std::string("illisible : ") + std::strerror(errno);
        return false;
    }
    unsigned char entete[4] = {};
    // Overwrites st with the opened file's own data, so the size tested further down belongs to
    // the file that was read and not to whatever the path named earlier.
    const bool ordinaire = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t lus = ordinaire ? ::read(fd, entete, sizeof entete) : -1;
    ::close(fd);
    if (!ordinaire) {
        raison = "n'est pas un fichier ordinaire";
        return false;
    }
    if (st.st_size == 0) {
        raison = "fichier vide";
        return false;
    }
    // A file of one to three bytes gives a short read and is refused here too. The literal is in
    // two pieces because a hex escape takes every hex digit that follows: written as one, the E
    // would become part of the escape.
    if (lus != ssize_t(sizeof entete) || std::memcmp(entete,
                                                     "\x7f"
                                                     "ELF",
                                                     4) != 0) {
        raison = "n'est pas une bibliothèque partagée";
        return false;
    }
    return true;
}

// Lengths of a UTF-8 sequence from its first byte, 0 for a byte that cannot start one.
int longueurUtf8(unsigned char c) {
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Whether the second byte of a sequence starting with c continues it: beyond the usual
// 10xxxxxx form, the ranges that keep out overlong forms, surrogates and code points past
// U+10FFFF.
bool secondOctetValide(unsigned char c, unsigned char second) {
    switch (c) {
    // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte starts at A0.
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    // ED A0 80 would be U+D800, the first surrogate, so the second byte stops at 9F.
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    // F0 8F BF BF would be U+FFFF, which fits in three bytes, so the second byte starts at 90.
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    // F4 90 80 80 would be U+110000, one past the last code point, so the second byte stops at 8F.
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return (second & 0xC0) == 0x80;
    }
}

// Turns a cell written by a plug-in into a format the program can hold. Only the low byte counts:
// 0x0102 reads as code 2. A code above fcMp3, or one of the two excluded ones, becomes fcAucun, so
// no value outside the enumeration gets through.
TFormatCapture formatVerifie(uint32_t cellule) {
    const uint32_t code = cellule & 0xFF;
    return code <= fcMp3 && code != fcCode4 && code != fcDefaut ? TFormatCapture(code) : fcAucun;
}

// Both ends are allowed: 0 and 16 pass, -1 and 17 do not.
bool nombreDeFluxPermis(int32_t n) {
    return n >= 0 && n <= PluginMaxStreams;
}

std::u16string utf16(const std::string& s) {
    return QString::fromStdString(s).toStdU16String();
}

} // namespace

// ---------------------------------------------------------------- modules

std::shared_ptr<TPluginModule> TPluginModule::Load(const std::string& path, std::string& raison) {
    raison.clear();
    if (!verifierFichier(path, raison))
        return nullptr;
    // Discards an error left by an earlier call, so that the text read after a failed dlopen
    // belongs to this file.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here, with a reason to report, instead of in the
    // middle of a later call. RTLD_LOCAL keeps the plug-in's symbols from being used to resolve
    // those of other libraries; plug-ins all export the same pi_ names.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        raison = std::string("chargement impossible : ") + (e ? e : "erreur inconnue");
        return nullptr;
    }
    // The handle gets its owner at once, so each refusal below closes the library simply by
    // returning. The constructor is private, which rules out make_shared.
    std::shared_ptr<TPluginModule> module(new TPluginModule(h));
    auto* version = module->Entry<pi_version_t>("pi_version");
    if (!version) {
        raison = "point d'entrée pi_version absent";
        return nullptr;
    }
    int32_t v = 0;
    try {
        v = version();
    } catch (...) {
        // An entry point must not throw: one that does is not a plug-in of this program.
        raison = "pi_version a levé une exception";
        return nullptr;
    }
    if (v != PluginInterfaceVersion) {
        raison = "interface de version " + std::to_string(v) + " au lieu de " +
                 std::to_string(PluginInterfaceVersion);
        return nullptr;
    }
    return module;
}

TPluginModule::~TPluginModule() {
    ::dlclose(handle_);
}

void* TPluginModule::Export(const char* name) const {
    return ::dlsym(handle_, name);
}

// Walks the bytes one character at a time. Without a NUL, fin equals size, so nothing is read past
// the buffer. A blank counts as a character like any other, and the limit is in characters: 255 of
// them can take up to 1020 bytes.
std::string NomPluginPropre(const char* buffer, size_t size) {
    const size_t fin = std::find(buffer, buffer + size, '\0') - buffer;
    std::string nom;
    size_t caracteres = 0;
    for (size_t i = 0; i < fin && caracteres < PluginNameMaxLength; ++caracteres) {
        const auto c = static_cast<unsigned char>(buffer[i]);
        // n is the sequence length, and drops to 0 as soon as a continuation byte is wrong or lies
        // past the end, which also ends the inner loop. Only one byte is then skipped and decoding
        // resumes at the next: E0 80 80 gives three blanks, while C3 A9 is copied whole as one
        // character.
        int n = longueurUtf8(c);
        for (int k = 1; k < n; ++k) {
            const auto suite = static_cast<unsigned char>(i + size_t(k) < fin ? buffer[i + k] : 0);
            if (i + size_t(k) >= fin ||
                !(k == 1 ? secondOctetValide(c, suite) : (suite & 0xC0) == 0x80))
                n = 0;
        }
        if (n == 0) {
            nom += ' '; // a byte that is not text
            ++i;
        } else if (n == 1) {
            nom += c < 0x20 || c == 0x7F ? ' ' : char(c);
            ++i;
        } else {
            nom.append(buffer + i, size_t(n));
            i += size_t(n);
        }
    }
    return nom;
}

std::string GetPluginString(const TPluginModule& module, const char* exportName) {
    auto* f = module.Entry<pi_name_t>(exportName);
    if (!f)
        return {};
    // Zeroed beforehand, so an entry point that writes nothing gives an empty name.
    std::vector<char> buffer(PluginNameBufferSize, '\0');
    try {
        f(buffer.data(), PluginNameBufferSize);
    } catch (...) {
        return {}; // no name: the plug-in claims nothing
    }
    return NomPluginPropre(buffer.data(), buffer.size());
}

// ---------------------------------------------------------------- list

TpluginList* GetPluginList() {
    // Gives nullptr both when there is no list and when the host is of another type, so callers
    // test the result.
    return dynamic_cast<TpluginList*>(PluginList);
}

TpluginList::~TpluginList() = default;

TpluginData& TpluginList::GetPlugin(int i) {
    if (i < 0 || i >= Count())
        throw std::out_of_range("plug-in " + std::to_string(i));
    return *items_[size_t(i)];
}

// Leaves modules_ alone: a new scan must not unload code that existing devices still run.
void TpluginList::Clear() {
    items_.clear();
    refuses_.clear();
}

void TpluginList::Refuser(std::string fileName, std::string raison) {
    refuses_.push_back({std::move(fileName), std::move(raison)});
}

// Compares module objects, not file names. Each Load makes a new object, so two devices made from
// the same file add two entries, each with its own dlopen reference.
void TpluginList::Garder(std::shared_ptr<TPluginModule> module) {
    if (module && std::find(modules_.begin(), modules_.end(), module) == modules_.end())
        modules_.push_back(std::move(module));
}

// The first match wins, so list order decides between plug-ins with the same driver name. Enabled
// is not consulted here, only Refuse.
int TpluginList::IndexOfDriverName(const std::string& name) {
    // A plug-in without a driver name claims nothing, not even a device without a name.
    if (name.empty())
        return -1;
    for (int i = 0; i < Count(); ++i)
        if (!items_[size_t(i)]->Refuse && items_[size_t(i)]->DriverName == name)
            return i;
    return -1;
}

std::shared_ptr<TCaptureDevice> TpluginList::CreateDevice(int p, IMoniker* moniker,
                                                          const std::string& name, int number) {
    // Starts at the requested plug-in, then moves to the next one with the same driver name. The
    // loop ends because each further turn first marks an entry as refused, and the lookup skips
    // those; at -1 no plug-in is left.
    for (int i = p; i >= 0 && i < Count(); i = IndexOfDriverName(name)) {
        TpluginData& plugin = *items_[size_t(i)];
        std::string raison;
        bool refuse = false;
        std::shared_ptr<TCaptureDevice> d =
            TPlugInCaptureDevice::Create(moniker, name, number, plugin.FileName, raison, refuse);
        if (!refuse) {
            // The caller disables the plug-in it asked for; one that came after it is
            // disabled here.
            if (!d && i != p)
                DisablePlugin(i);
            return d;
        }
        // Out of the list for every device, its reason in the report: the next plug-in with
        // that driver name is tried.
        plugin.Refuse = true;
        plugin.Enabled = false;
        Refuser(plugin.FileName, raison);
    }
    return nullptr;
}

void TpluginList::DisablePlugin(int p) {
    if (p >= 0 && p < Count())
        items_[size_t(p)]->Enabled = false;
}

void ScanPlugins() {
    TpluginList* liste = GetPluginList();
    if (!liste || !pPluginsDir)
        return;
    liste->Clear();
    std::string dossier = pPluginsDir->Value.str();
    if (!dossier.empty() && dossier.back() != '/')
        dossier += '/';
    std::error_code ec;
    // The loader refuses relative paths, so the folder is made absolute before its entries are
    // collected.
    const std::filesystem::path racine = std::filesystem::absolute(dossier, ec);
    if (ec || dossier.empty())
        return;
    std::vector<std::string> fichiers;
    // The error code overloads do not throw: a missing or unreadable folder gives no files, and an
    // error on the way ends the walk with the names found so far.
    for (std::filesystem::directory_iterator it(racine, ec), fin; !ec && it != fin;
         it.increment(ec)) {
        const std::string nom = it->path().filename().string();
        // The strict comparison leaves out a file named just ".psv".
        if (nom.size() > std::strlen(Suffixe) &&
            nom.compare(nom.size() - std::strlen(Suffixe), std::string::npos, Suffixe) == 0)
            fichiers.push_back(it->path().lexically_normal().string());
    }
    // Directory order is arbitrary. Sorting makes the result repeatable, and it settles which
    // plug-in wins when two claim the same device: a.psv comes before b.psv.
    std::sort(fichiers.begin(), fichiers.end());
    for (const std::string& f : fichiers) {
        std::string raison;
        std::shared_ptr<TPluginModule> module = TPluginModule::Load(f, raison);
        if (!module) {
            liste->Refuser(f, raison);
            continue;
        }
        // A plug-in that gives no driver name is still listed, but it never matches a device. The
        // module goes out of scope here, so the scan itself keeps no library open.
        liste->Add(std::make_unique<TpluginData>(GetPluginString(*module, "pi_drivername"), f));
    }
}

// ---------------------------------------------------------------- device

TPlugInCaptureDevice::TPlugInCaptureDevice(std::shared_ptr<TPluginModule> module,
                                           ComPtr<IMoniker> moniker,
                                           const std::string& friendlyName, int number,
                                           const std::string& displayBase)
    : TCaptureDevice(friendlyName, number, displayBase), module_(std::move(module)),
      moniker_(std::move(moniker)) {}

// Arguments go by value, so results come back only through the pointers among them. A false return
// covers both a missing entry point and an exception, and a cell may have been written before the
// exception.
template <class F, class... Args>
bool TPlugInCaptureDevice::appeler(const char* name, Args... args) {
    F* f = module_->Entry<F>(name);
    if (!f)
        return false;
    try {
        f(args...);
        return true;
    } catch (...) {
        // Whatever a plug-in lets out fails the operation that called it.
        return false;
    }
}

template <class F, class... Args>
HRESULT TPlugInCaptureDevice::resultat(const char* name, Args... args) {
    F* f = module_->Entry<F>(name);
    if (!f)
        return E_NOTIMPL;
    try {
        return f(args...);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

std::shared_ptr<TPlugInCaptureDevice>
TPlugInCaptureDevice::Create(IMoniker* moniker, const std::string& friendlyName, int number,
                             const std::string& fileName, std::string& raison, bool& refuse) {
    refuse = false;
    std::shared_ptr<TPluginModule> module = TPluginModule::Load(fileName, raison);
    if (!module)
        return nullptr;
    // The name is read again because the file is loaded afresh and may have changed since the
    // scan.
    if (GetPluginString(*module, "pi_drivername") != friendlyName) {
        raison = "le nom du pilote a changé";
        return nullptr;
    }
    const std::string affiche = GetPluginString(*module, "pi_friendlyname");
    std::shared_ptr<TPlugInCaptureDevice> d(
        new TPlugInCaptureDevice(module, moniker, friendlyName, number, affiche));
    PluginCell cellule = 0;
    // The outcome of the call is not tested: the cell starts at 0, so a missing pi_create ends as
    // "aucune instance" below.
    d->appeler<pi_create_t>("pi_create", &cellule, moniker);
    d->Instance = cellule;
    // With Instance at 0 the destructor does not call pi_destroy. From here on, any return that
    // drops d destroys the plug-in's instance.
    if (d->Instance == 0) {
        raison = "aucune instance";
        return nullptr;
    }
    TFilter* source = nullptr;
    d->appeler<pi_sourcefilter_t>("pi_sourcefilter", &d->Instance, &source);
    d->SourceFilter = source;
    // Both start at 0, so a plug-in that lacks one of the count entry points serves no stream of
    // that kind and is still accepted.
    int32_t video = 0, audio = 0;
    d->appeler<pi_count_t>("pi_nbfluxvideo", &d->Instance, &video);
    d->appeler<pi_count_t>("pi_nbfluxaudio", &d->Instance, &audio);
    // The plug-in stays loaded until the list goes, at exit, whatever becomes of the device.
    if (TpluginList* liste = GetPluginList())
        liste->Garder(module);
    // Counts out of range say that the plug-in does not know what it serves: none of its
    // streams is trusted.
    if (!nombreDeFluxPermis(video) || !nombreDeFluxPermis(audio)) {
        raison = "nombres de flux hors limites (" + std::to_string(video) + " vidéo, " +
                 std::to_string(audio) + " audio ; de 0 à " + std::to_string(PluginMaxStreams) +
                 " permis)";
        // Tells CreateDevice to rule out the plug-in for all devices. The earlier failures leave
        // it false, and the plug-in can then still be found for another device.
        refuse = true;
        return nullptr;
    }
    d->NbFluxVideo = video;
    d->NbFluxAudio = audio;
    d->Valid = true;
    d->DeviceKind = dkPlugIn;
    return d;
}

// module_ is a member, so it still holds the library while this body calls into it.
TPlugInCaptureDevice::~TPlugInCaptureDevice() {
    // The sources hold their device: none of this device's is connected any more.
    if (Instance != 0)
        appeler<pi_destroy_t>("pi_destroy", &Instance);
}

ds::TFilter* TPlugInCaptureDevice::SetSourceGraph() {
    TFilter* source = nullptr;
    if (dm)
        appeler<pi_setsourcegraph_t>("pi_setsourcegraph", &Instance, &source, &dm->fg);
    sourceEnPlace_ = source != nullptr;
    return source;
}

bool TPlugInCaptureDevice::KillSourceGraph() {
    // Cleared before the call and whatever its result, so no stream can be built until a later
    // SetSourceGraph succeeds.
    sourceEnPlace_ = false;
    return dm && appeler<pi_killsourcegraph_t>("pi_killsourcegraph", &Instance, &dm->fg);
}

bool TPlugInCaptureDevice::SetVideoGraph(int index, ComPtr<IPin>& pin) {
    pin = nullptr;
    // Without its source part in the graph, a stream has nothing to come from.
    if (!dm || !superposeur || !sourceEnPlace_ || index < 1 || index > NbFluxVideo)
        return false;
    // Streams are numbered from 1: with NbFluxVideo at 2, indexes 1 and 2 reach the plug-in, 0 and
    // 3 do not.
    uint32_t natif = 0, mux = 0;
    const bool ok =
        appeler<pi_setvideograph_t>("pi_setvideograph", &Instance, int32_t(index), &pin, &dm->fg,
                                    &superposeur->SourceFlipped, &VideoFilter, &natif, &mux);
    NativeFormat = formatVerifie(natif);
    MuxFormat = formatVerifie(mux);
    // An exception may come after the pin was written. Dropping it keeps the result and the pin in
    // agreement: true exactly when there is a pin.
    if (!ok)
        pin = nullptr;
    return bool(pin);
}

bool TPlugInCaptureDevice::SetAudioGraph(int index, ComPtr<IPin>& pin) {
    pin = nullptr;
    if (!dm || !sourceEnPlace_ || index < 1 || index > NbFluxAudio)
        return false;
    if (!appeler<pi_setaudiograph_t>("pi_setaudiograph", &Instance, int32_t(index), &pin, &dm->fg,
                                     &AudioFilter))
        pin = nullptr;
    return bool(pin);
}

bool TPlugInCaptureDevice::KillVideoGraph() {
    // The entry point requires a pin cell, but the caller has no use for it; anything put there is
    // released on return.
    ComPtr<IPin> brouillon;
    const bool ok =
        dm && appeler<pi_killgraph_t>("pi_killvideograph", &Instance, &brouillon, &dm->fg);
    // Cleared even when the call failed, so that the device keeps no pointer to a tee the plug-in
    // may have removed.
    VideoFilter = nullptr;
    return ok;
}

bool TPlugInCaptureDevice::KillAudioGraph() {
    ComPtr<IPin> brouillon;
    const bool ok =
        dm && appeler<pi_killgraph_t>("pi_killaudiograph", &Instance, &brouillon, &dm->fg);
    AudioFilter = nullptr;
    return ok;
}

bool TPlugInCaptureDevice::BuildMuxGraph(const std::string& fileName) {
    // Held in a named variable so that the characters passed to the plug-in stay valid for the
    // whole call.
    const std::u16string nom = utf16(fileName);
    // Only S_OK counts as done: another success code such as S_FALSE gives false, as does the
    // E_NOTIMPL of a plug-in without this entry point.
    return dm && resultat<pi_buildmuxgraph_t>("pi_buildmuxgraph", &Instance, &dm->fg,
                                              nom.c_str()) == S_OK;
}

bool TPlugInCaptureDevice::KillMuxGraph() {
    return dm && resultat<pi_killmuxgraph_t>("pi_killmuxgraph", &Instance, &dm->fg) == S_OK;
}
