// Disk space, beeps and the DirectX version.
#include "settings/DSFunctions.h"

#include "platform/ds/core/ds.h"
#include "platform/win/Registry.h"
#include "platform/win/System.h"

#include <QString>

#include <cctype>
#include <optional>
#include <vector>

namespace {

// Binds filter components to installed filters, lists the video compressors, and wraps the
// system's disk, sound and registry services. Both selection functions and the compressor list go
// through enumerer, which returns an empty list when there is no device enumerator. The DirectX
// functions form a chain: DirectXVersionText reads the registry, DirectXVersionFromValue turns the
// value into a short text, and DirectXMajorVersion parses that text again.
std::vector<ds::ComPtr<ds::IMoniker>> enumerer(const ds::GUID& category) {
    std::vector<ds::ComPtr<ds::IMoniker>> monikers;
    ds::ComPtr<ds::ICreateDevEnum> devEnum = ds::CreateSystemDeviceEnum();
    if (devEnum)
        devEnum->CreateClassEnumerator(category, &monikers, 0);
    return monikers;
}

// Compares as Unicode text, so accented letters also match in either case.
bool memeTexte(const std::string& a, const std::string& b) {
    return QString::fromUtf8(a.c_str()).compare(QString::fromUtf8(b.c_str()),
                                                Qt::CaseInsensitive) == 0;
}

} // namespace

bool SelectFilterByCLSID(const ds::GUID& category, const ds::CLSID& clsid, ds::TFilter& filter) {
    // The filter leaves its graph before the search, so it is out of the graph even when the
    // result is false.
    filter.SetFilterGraph(nullptr);
    for (auto& m : enumerer(category)) {
        std::optional<ds::CLSID> c = ds::ClsidOf(m.get());
        if (c && *c == clsid) {
            filter.BindMoniker(m);
            return true;
        }
    }
    return false;
}

bool SelectFilterByName(const ds::GUID& category, const std::string& name, ds::TFilter& filter) {
    filter.SetFilterGraph(nullptr);
    ds::ComPtr<ds::IMoniker> last;
    // No early exit: among entries of the same name the last one has to win.
    for (auto& m : enumerer(category))
        if (memeTexte(ds::FriendlyNameOf(m.get()), name))
            last = m;
    if (!last)
        return false;
    filter.BindMoniker(last);
    return true;
}

bool FillVideoCompressors(std::vector<std::string>& list) {
    list.clear();
    try {
        for (auto& m : enumerer(ds::CLSID_VideoCompressorCategory))
            list.push_back(ds::FriendlyNameOf(m.get()));
        return true;
    } catch (...) {
        return false;
    }
}

int64_t DiskFreeBytes(const std::string& path) {
    uint64_t caller = 0, total = 0, free = 0;
    if (!win::GetDiskFreeSpaceEx(path, &caller, &total, &free))
        return 0;
    return static_cast<int64_t>(free);
}

void PlayBeep0() {
    win::PlaySoundResource("beep0");
}

void PlayBeep1() {
    win::PlaySoundResource("beep1");
}

namespace {

bool decimal(const std::string& s, int& out) {
    // Nine digits at most, since 999999999 still fits in an int and ten digits may not. On failure
    // out may hold a partial number.
    if (s.empty() || s.size() > 9)
        return false;
    out = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

} // namespace

// Traced for 4.09.00.0904: the parts are 4, 09, 00 and 0904, of which the second and third give 9
// and 0. The last character, 4, gives 4 + 96 = 100, the letter d, which becomes c: "9.0c".
std::string DirectXVersionFromValue(const std::string& value) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = value.find('.', start);
        parts.push_back(
            value.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    int major, minor;
    if (parts.size() < 4 || !decimal(parts[1], major) || !decimal(parts[2], minor) || value.empty())
        return "Erreur";
    int letter = static_cast<unsigned char>(value.back()) - '0' + 96;
    // A final 0 gives 96, just below 'a', so the text ends in a space, as in "9.0 ".
    if (letter < 'a' || letter > 'z') // only a digit or a letter-like code names a revision
        letter = ' ';
    if (letter == 'd')
        letter = 'c';
    return std::to_string(major) + "." + std::to_string(minor) + static_cast<char>(letter);
}

std::string DirectXVersionText() {
    try {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly("\\Software\\Microsoft\\DirectX") || !reg.ValueExists("Version"))
            return "Erreur";
        return DirectXVersionFromValue(reg.ReadString("Version"));
    } catch (const win::ERegistryException&) {
        return "Erreur";
    }
}

int DirectXMajorVersion() {
    std::string t = DirectXVersionText();
    size_t dot = t.find('.');
    int major;
    // "Erreur" has no dot and so gives 0, while "9.0c" gives 9.
    if (dot == std::string::npos || !decimal(t.substr(0, dot), major))
        return 0;
    return major;
}
