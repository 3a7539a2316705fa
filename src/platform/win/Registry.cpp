// The registry accessor: keys of the user's root from its file store, keys of other
// programs answered from this system's facts.
#include "platform/win/Registry.h"

#include "platform/win/Notices.h"
#include "platform/win/RegistryStore.h"
#include "platform/win/Shell.h"

#include <QString>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace win {

namespace {

// Gives registry-style access to keys and values: the current user's keys live in a saved store,
// while a small tree built from the system's state answers for a few keys of other programs.
// absolute turns a key name into a path and find decides which tree answers. The open key is kept
// as a path, not a node pointer, and current looks it up anew at each use. The Write methods pass
// requireWritable, change the value and call touch on the store; Flush saves, as do the destructor
// and a change of root.
std::mutex directXLock;
std::optional<std::string> directXOverride;

// XDG user directories (user-dirs.dirs): XDG_DOCUMENTS_DIR="$HOME/Documents" lines.
std::map<std::string, std::string> xdgUserDirs() {
    std::map<std::string, std::string> dirs;
    std::string text;
    std::string config = ConfigHome();
    if (config.empty() || !ReadWholeFile(config + "/user-dirs.dirs", text))
        return dirs;
    const std::string home = UserHomeFolder();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string val = line.substr(eq + 1);
        // The quotes must be the first and last characters of the value, so a line with blanks
        // after the closing quote is skipped.
        if (val.size() < 2 || val.front() != '"' || val.back() != '"')
            continue;
        val = val.substr(1, val.size() - 2);
        // With a home of /home/u, $HOME/Films keeps /Films from position 5 and becomes
        // /home/u/Films. A value without $HOME must already be an absolute path.
        if (val.compare(0, 5, "$HOME") == 0) {
            if (home.empty())
                continue; // not a folder under the root
            val = home + val.substr(5);
        } else if (val.empty() || val[0] != '/')
            continue;
        dirs[key] = val;
    }
    return dirs;
}

// Keys of other programs that the program reads, answered from this system's facts.
std::shared_ptr<RegistryKeyNode> factsFor(HKEY root) {
    auto top = std::make_shared<RegistryKeyNode>();
    if (root == HKEY_CURRENT_USER) {
        RegistryKeyNode* k = top->addChild("Software")
                                 ->addChild("Microsoft")
                                 ->addChild("Windows")
                                 ->addChild("CurrentVersion")
                                 ->addChild("Explorer")
                                 ->addChild("Shell Folders");
        auto dirs = xdgUserDirs();
        const std::pair<const char*, const char*> names[] = {{"Personal", "XDG_DOCUMENTS_DIR"},
                                                             {"My Pictures", "XDG_PICTURES_DIR"},
                                                             {"My Video", "XDG_VIDEOS_DIR"}};
        for (auto [value, xdg] : names) {
            auto it = dirs.find(xdg);
            // A folder that the file does not name leaves its value out, so the reader meets a
            // missing value rather than an empty path.
            if (it != dirs.end())
                k->setValue(value).text = it->second;
        }
    } else if (root == HKEY_LOCAL_MACHINE) {
        RegistryKeyNode* k = top->addChild("Software")->addChild("Microsoft")->addChild("DirectX");
        std::string version = DirectXVersionValue;
        {
            std::lock_guard<std::mutex> lock(directXLock);
            if (directXOverride)
                version = *directXOverride;
        }
        // An empty version removes the key itself, so opening DirectX fails instead of giving an
        // empty Version.
        if (version.empty())
            top->child("Software")->child("Microsoft")->removeChild("DirectX");
        else
            k->setValue("Version").text = version;
    }
    return top;
}

} // namespace

// Null goes back to DirectXVersionValue. An existing accessor sees the change at its next
// SetRootKey or OpenKey, which build the facts again.
void SetDirectXVersionForTest(const std::string* version) {
    std::lock_guard<std::mutex> lock(directXLock);
    if (version)
        directXOverride = *version;
    else
        directXOverride.reset();
}

// ---- the accessor -----------------------------------------------------------------

TRegistry::TRegistry() {
    SetRootKey(HKEY_CURRENT_USER);
}

TRegistry::~TRegistry() {
    flushOrTell();
}

// The destructor must not throw, so a failed save becomes a notice here.
void TRegistry::flushOrTell() {
    try {
        Flush();
    } catch (const ERegistryException& e) {
        // The changes stay in memory for the next save; the user learns that this one
        // failed.
        NotifyUser(e.what());
    }
}

void TRegistry::SetRootKey(HKEY root) {
    // Changes made under the old root are saved while store_ still points to their store. Setting
    // the same root again saves nothing, but still closes the key and renews the facts.
    if (store_ && root != root_)
        flushOrTell();
    CloseKey();
    root_ = root;
    // The other roots have no store, which limits them to the facts and makes their keys
    // read-only.
    store_ = root == HKEY_CURRENT_USER ? UserStore() : nullptr;
    facts_ = factsFor(root);
}

std::vector<std::string> TRegistry::absolute(const std::string& key) const {
    std::vector<std::string> parts = splitPath(key);
    // A leading backslash ignores the open key: with Software\Foo open, Bar leads to
    // Software\Foo\Bar, but \Bar starts from the root.
    if (!key.empty() && key[0] == '\\')
        return parts;
    std::vector<std::string> full = open_ ? currentPath_ : std::vector<std::string>{};
    full.insert(full.end(), parts.begin(), parts.end());
    return full;
}

// Finds the key at path: a key answered from facts when the path names one, else among
// the saved keys, creating it there when asked. The folders above a fact key are
// ordinary keys, except on a root with no saved keys at all.
RegistryKeyNode* TRegistry::find(const std::vector<std::string>& path, bool create, bool* fact) {
    RegistryKeyNode* f = facts_.get();
    for (const std::string& p : path) {
        f = f ? f->child(p) : nullptr;
        if (!f)
            break;
    }
    *fact = true;
    if (!store_)
        return f;
    // Only a fact key without children hides the store: Shell Folders is answered from the facts,
    // while Software, which has children there, is looked up among the saved keys.
    if (f && !path.empty() && f->children.empty())
        return f;
    *fact = false;
    // Checked before the walk, so a path that is too deep creates none of its levels.
    if (path.size() > MaxKeyDepth)
        return nullptr;
    RegistryKeyNode* node = &store_->tree();
    for (const std::string& p : path) {
        RegistryKeyNode* next = node->child(p);
        if (!next) {
            if (!create)
                return nullptr;
            next = node->addChild(p);
            store_->touch();
        }
        node = next;
    }
    return node;
}

// Null when no key is open or when the path no longer leads to a node, as after the open key was
// deleted; callers have to test for it.
RegistryKeyNode* TRegistry::current() {
    if (!open_)
        return nullptr;
    bool fact;
    return find(currentPath_, false, &fact);
}

std::string TRegistry::CurrentPath() const {
    std::string p;
    for (const auto& s : currentPath_)
        p += (p.empty() ? "" : "\\") + s;
    return p;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    facts_ = factsFor(root_); // the system's facts as they are now
    std::vector<std::string> path = absolute(key);
    bool fact = false;
    RegistryKeyNode* node = find(path, canCreate, &fact);
    if (!node)
        return false;
    // Closed only now: absolute needed the former path, and a failed open must leave the former
    // key open.
    CloseKey();
    currentPath_ = path;
    open_ = true;
    readOnly_ = fact || !store_;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    if (!OpenKey(key, false))
        return false;
    // Set after OpenKey, which gives the flag its own value.
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey() {
    open_ = false;
    readOnly_ = false;
    currentPath_.clear();
}

// Uses the facts of the last SetRootKey or OpenKey, without renewing them.
bool TRegistry::KeyExists(const std::string& key) {
    bool fact;
    return find(absolute(key), false, &fact) != nullptr;
}

bool TRegistry::DeleteKey(const std::string& key) {
    std::vector<std::string> path = absolute(key);
    if (path.empty() || !store_)
        return false;
    bool fact;
    std::vector<std::string> parentPath(path.begin(), path.end() - 1);
    // Removal goes through the parent. For a key of one part the parent path is empty, and find
    // then gives the root of the store.
    RegistryKeyNode* parent = find(parentPath, false, &fact);
    if (!parent || fact)
        return false;
    if (!parent->removeChild(path.back()))
        return false;
    store_->touch();
    return true;
}

bool TRegistry::HasSubKeys() {
    RegistryKeyNode* k = current();
    return k && !k->children.empty();
}

std::vector<std::string> TRegistry::GetKeyNames() {
    std::vector<std::string> names;
    if (RegistryKeyNode* k = current())
        for (const auto& c : k->children)
            names.push_back(c.name);
    return names;
}

std::vector<std::string> TRegistry::GetValueNames() {
    std::vector<std::string> names;
    if (RegistryKeyNode* k = current())
        for (const auto& v : k->values)
            names.push_back(v.name);
    return names;
}

bool TRegistry::ValueExists(const std::string& name) {
    RegistryKeyNode* k = current();
    return k && k->value(name);
}

bool TRegistry::DeleteValue(const std::string& name) {
    RegistryKeyNode* k = current();
    // A read-only key gives false here, where the Write methods throw. Past this test store_ is
    // not null, since OpenKey makes a key without a store read-only.
    if (!k || readOnly_ || !k->removeValue(name))
        return false;
    store_->touch();
    return true;
}

bool TRegistry::GetDataInfo(const std::string& name, TRegDataInfo& info) {
    // Reset first, so that GetDataType returns the default type when the value is missing.
    info = TRegDataInfo();
    RegistryKeyNode* k = current();
    RegValue* v = k ? k->value(name) : nullptr;
    if (!v)
        return false;
    switch (v->type) {
    case REG_SZ:
        info.RegData = TRegDataType::rdString;
        // Counts the UTF-8 bytes and a closing zero: "abc" gives 4, "é" gives 3.
        info.DataSize = static_cast<int>(v->text.size() + 1);
        break;
    case REG_EXPAND_SZ:
        info.RegData = TRegDataType::rdExpandString;
        info.DataSize = static_cast<int>(v->text.size() + 1);
        break;
    case REG_DWORD:
        info.RegData = TRegDataType::rdInteger;
        info.DataSize = 4;
        break;
    case REG_BINARY:
        info.RegData = TRegDataType::rdBinary;
        info.DataSize = static_cast<int>(v->bytes.size());
        break;
    default:
        info.RegData = TRegDataType::rdUnknown;
        info.DataSize = static_cast<int>(v->bytes.size());
    }
    return true;
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
    TRegDataInfo info;
    GetDataInfo(name, info);
    return info.RegData;
}

int TRegistry::GetDataSize(const std::string& name) {
    TRegDataInfo info;
    // -1 tells a missing value from an empty binary one, whose size is 0.
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

namespace {
[[noreturn]] void invalidType(const std::string& name) {
    throw ERegistryException("Type de données incorrect pour '" + name + "'");
}
} // namespace

int32_t TRegistry::ReadInteger(const std::string& name) {
    RegistryKeyNode* k = current();
    RegValue* v = k ? k->value(name) : nullptr;
    // A missing value throws like a wrong type, so a caller with a default must check ValueExists
    // first.
    if (!v || v->type != REG_DWORD)
        invalidType(name);
    // The stored bits are taken as signed: 0xFFFFFFFF reads as -1, which is what WriteInteger
    // stores for it.
    return static_cast<int32_t>(v->dword);
}

bool TRegistry::ReadBool(const std::string& name) {
    return ReadInteger(name) != 0;
}

double TRegistry::ReadFloat(const std::string& name) {
    RegistryKeyNode* k = current();
    RegValue* v = k ? k->value(name) : nullptr;
    if (!v || v->type != REG_BINARY || v->bytes.size() != 8)
        invalidType(name);
    uint64_t bits = 0;
    // Goes from byte 7 down, so byte 0 ends up least significant: 00 00 00 00 00 00 F0 3F gives
    // 0x3FF0000000000000, which is 1.0.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | v->bytes[static_cast<size_t>(i)];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::string TRegistry::ReadString(const std::string& name) {
    RegistryKeyNode* k = current();
    RegValue* v = k ? k->value(name) : nullptr;
    // Unlike the numeric reads, a missing value or a closed key gives an empty string; only a
    // wrong type throws.
    if (!v)
        return std::string();
    if (v->type != REG_SZ && v->type != REG_EXPAND_SZ)
        invalidType(name);
    return v->text;
}

int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufSize) {
    RegistryKeyNode* k = current();
    RegValue* v = k ? k->value(name) : nullptr;
    if (!v || v->type != REG_BINARY)
        invalidType(name);
    // A buffer that is too small throws and receives nothing. A larger one is filled only up to
    // the returned size.
    if (bufSize < 0 || v->bytes.size() > static_cast<size_t>(bufSize))
        invalidType(name);
    if (!v->bytes.empty())
        std::memcpy(buffer, v->bytes.data(), v->bytes.size());
    return static_cast<int>(v->bytes.size());
}

void TRegistry::requireWritable(const char* what) {
    // current is tested too, because the open key may have been deleted since OpenKey; the writers
    // use its result without a check of their own.
    if (!open_ || readOnly_ || !store_ || !current())
        throw ERegistryException(std::string("Impossible d'écrire ") + what);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    requireWritable(name.c_str());
    RegValue& v = current()->setValue(name);
    v.type = REG_DWORD;
    v.dword = static_cast<uint32_t>(value);
    // The value may have held another type before, so its old text and bytes are dropped.
    v.text.clear();
    v.bytes.clear();
    store_->touch();
}

void TRegistry::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteFloat(const std::string& name, double value) {
    WriteBinaryData(name, &value, sizeof value); // little-endian machine: least significant first
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    requireWritable(name.c_str());
    RegValue& v =
        current()->setValue(validUtf8(name) ? name : QString::fromUtf8(name.c_str()).toStdString());
    v.type = REG_SZ;
    // The file is UTF-8: bytes that are not (a device's raw name) become U+FFFD rather
    // than make the whole save fail.
    v.text =
        validUtf8(value)
            ? value
            : QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).toStdString();
    v.bytes.clear();
    store_->touch();
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int bufSize) {
    requireWritable(name.c_str());
    // Tested before setValue, so a refused size leaves no new value behind.
    if (bufSize < 0)
        throw ERegistryException("Taille incorrecte pour '" + name + "'");
    RegValue& v = current()->setValue(name);
    v.type = REG_BINARY;
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    v.bytes.assign(b, b + bufSize);
    v.text.clear();
    store_->touch();
}

void TRegistry::Revert() {
    if (store_)
        store_->revert();
}

void TRegistry::ReportUnreadableValues(const std::string& detail) {
    if (store_)
        store_->reportUnreadable(detail);
}

// An ERegistryException from the save reaches the caller here; flushOrTell is the variant that
// turns it into a notice.
void TRegistry::Flush() {
    if (store_)
        store_->save();
}

} // namespace win
