// The file-backed registry: an in-memory tree per root, read from and saved to a text
// file in the form of a registry export. Saving is all or nothing (a temporary file,
// flushed, renamed over the old one); a damaged file is kept beside as ".bad" and what
// could be read of it is used.
#include "platform/win/Registry.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

std::string fold(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))
        .toCaseFolded()
        .toStdString();
}

bool validUtf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
        if (!len || i + len > n || (len == 2 && c < 0xC2))
            return false;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

enum ValueType : uint32_t { REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4 };

struct RegValue {
    std::string name;
    std::string folded;
    uint32_t type = REG_SZ;
    std::string text;           // REG_SZ, REG_EXPAND_SZ
    uint32_t dword = 0;         // REG_DWORD
    std::vector<uint8_t> bytes; // REG_BINARY and any other type
};

std::vector<std::string> splitPath(const std::string& key) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : key) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else
            cur += c;
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

const char* rootName(HKEY root) {
    switch (root) {
    case HKEY_CURRENT_USER:
        return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
        return "HKEY_LOCAL_MACHINE";
    default:
        return "HKEY_CLASSES_ROOT";
    }
}

} // namespace

class RegistryKeyNode {
public:
    std::string name;
    std::string folded;
    std::vector<RegValue> values;
    std::vector<std::unique_ptr<RegistryKeyNode>> children;

    RegistryKeyNode* child(const std::string& n) {
        std::string f = fold(n);
        for (auto& c : children)
            if (c->folded == f)
                return c.get();
        return nullptr;
    }
    RegistryKeyNode* addChild(const std::string& n) {
        if (RegistryKeyNode* c = child(n))
            return c;
        auto c = std::make_unique<RegistryKeyNode>();
        c->name = n;
        c->folded = fold(n);
        children.push_back(std::move(c));
        return children.back().get();
    }
    bool removeChild(const std::string& n) {
        std::string f = fold(n);
        for (auto it = children.begin(); it != children.end(); ++it)
            if ((*it)->folded == f) {
                children.erase(it);
                return true;
            }
        return false;
    }
    RegValue* value(const std::string& n) {
        std::string f = fold(n);
        for (auto& v : values)
            if (v.folded == f)
                return &v;
        return nullptr;
    }
    // The value called n, created when missing; an existing one keeps its spelling.
    RegValue& setValue(const std::string& n) {
        if (RegValue* v = value(n))
            return *v;
        RegValue v;
        v.name = n;
        v.folded = fold(n);
        values.push_back(std::move(v));
        return values.back();
    }
    bool removeValue(const std::string& n) {
        std::string f = fold(n);
        for (auto it = values.begin(); it != values.end(); ++it)
            if (it->folded == f) {
                values.erase(it);
                return true;
            }
        return false;
    }
};

namespace {

// ---- text form ----------------------------------------------------------------

std::string escapeString(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

void writeHex(std::string& out, const std::string& head, const std::vector<uint8_t>& bytes) {
    out += head;
    size_t col = head.size();
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
        col += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++col;
            if (col > 76) { // wrapped as exports do
                out += "\\\n  ";
                col = 2;
            }
        }
    }
    out += '\n';
}

void writeKey(std::string& out, const RegistryKeyNode& node, const std::string& path) {
    out += '[' + path + "]\n";
    for (const RegValue& v : node.values) {
        std::string head = v.name.empty() ? std::string("@=") : '"' + escapeString(v.name) + "\"=";
        if (v.type == REG_SZ) {
            out += head + '"' + escapeString(v.text) + "\"\n";
        } else if (v.type == REG_DWORD) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
            out += head + buf + '\n';
        } else if (v.type == REG_BINARY) {
            writeHex(out, head + "hex:", v.bytes);
        } else if (v.type == REG_EXPAND_SZ) {
            std::vector<uint8_t> b(v.text.begin(), v.text.end());
            b.push_back(0);
            writeHex(out, head + "hex(2):", b);
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            writeHex(out, head + buf, v.bytes);
        }
    }
    out += '\n';
    for (const auto& c : node.children)
        writeKey(out, *c, path + '\\' + c->name);
}

std::string serialize(const RegistryKeyNode& root, HKEY rootKey) {
    std::string out = "REGEDIT4\n\n";
    for (const auto& c : root.children)
        writeKey(out, *c, std::string(rootName(rootKey)) + '\\' + c->name);
    return out;
}

// Reads what it can; sets damaged on anything it has to skip.
class Parser {
public:
    Parser(const std::string& text, HKEY root, RegistryKeyNode& tree)
        : s_(text), root_(root), tree_(tree) {}

    bool run() {
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            pos_ = 3;
        skipBlank();
        if (s_.compare(pos_, 8, "REGEDIT4") == 0) {
            pos_ += 8;
            if (!atLineEnd())
                damaged_ = true;
            skipLine();
        } else if (pos_ < s_.size()) {
            damaged_ = true;
        }
        while (true) {
            skipBlank();
            if (pos_ >= s_.size())
                break;
            char c = s_[pos_];
            if (c == ';') {
                skipLine();
            } else if (c == '[') {
                keyLine();
            } else if (c == '"' || c == '@') {
                valueLine();
            } else {
                damaged_ = true;
                skipLine();
            }
        }
        return !damaged_;
    }

private:
    void skipBlank() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    void skipSpaces() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool atLineEnd() {
        skipSpaces();
        return pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r';
    }
    void skipLine() {
        while (pos_ < s_.size() && s_[pos_] != '\n')
            ++pos_;
    }

    void keyLine() {
        size_t end = s_.find_first_of("]\n", pos_);
        if (end == std::string::npos || s_[end] != ']') {
            damaged_ = true;
            key_ = nullptr;
            skipLine();
            return;
        }
        std::string path = s_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (!atLineEnd())
            damaged_ = true;
        skipLine();
        bool remove = !path.empty() && path[0] == '-';
        if (remove)
            path.erase(0, 1);
        std::vector<std::string> parts = splitPath(path);
        if (parts.size() < 2 || fold(parts[0]) != fold(rootName(root_)) || !validUtf8(path)) {
            damaged_ = true;
            key_ = nullptr;
            return;
        }
        RegistryKeyNode* node = &tree_;
        for (size_t i = 1; i < parts.size(); ++i) {
            if (remove && i + 1 == parts.size()) {
                node->removeChild(parts[i]);
                key_ = nullptr;
                return;
            }
            node = node->addChild(parts[i]);
        }
        key_ = node;
    }

    // A quoted text with \\ and \" escaped; raw line breaks belong to the text.
    std::optional<std::string> quoted() {
        if (pos_ >= s_.size() || s_[pos_] != '"')
            return std::nullopt;
        ++pos_;
        std::string out;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"')
                return out;
            if (c == '\\' && pos_ < s_.size() && (s_[pos_] == '\\' || s_[pos_] == '"'))
                c = s_[pos_++];
            out += c;
        }
        return std::nullopt;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::optional<std::vector<uint8_t>> hexBytes() {
        std::vector<uint8_t> out;
        while (true) {
            skipSpaces();
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
                (s_[pos_ + 1] == '\n' || s_[pos_ + 1] == '\r')) { // continued on the next line
                pos_ += 1;
                skipBlank();
                continue;
            }
            if (atLineEnd())
                return out;
            if (pos_ + 1 >= s_.size())
                return std::nullopt;
            int hi = hexDigit(s_[pos_]), lo = hexDigit(s_[pos_ + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
            pos_ += 2;
            skipSpaces();
            if (pos_ < s_.size() && s_[pos_] == ',')
                ++pos_;
            else if (!atLineEnd() && s_[pos_] != '\\')
                return std::nullopt;
        }
    }

    void valueLine() {
        std::string name;
        if (s_[pos_] == '@') {
            ++pos_;
        } else {
            auto n = quoted();
            if (!n) {
                damaged_ = true;
                skipLine();
                return;
            }
            name = *n;
        }
        skipSpaces();
        if (pos_ >= s_.size() || s_[pos_] != '=' || !key_ || !validUtf8(name)) {
            damaged_ = true;
            skipLine();
            return;
        }
        ++pos_;
        skipSpaces();
        RegValue v;
        bool ok = true;
        if (pos_ < s_.size() && s_[pos_] == '"') {
            auto t = quoted();
            ok = t && validUtf8(*t) && atLineEnd();
            if (ok) {
                v.type = REG_SZ;
                v.text = *t;
            }
        } else if (s_.compare(pos_, 6, "dword:") == 0) {
            pos_ += 6;
            size_t start = pos_;
            uint32_t d = 0;
            while (pos_ < s_.size() && hexDigit(s_[pos_]) >= 0 && pos_ - start < 8)
                d = d * 16 + static_cast<uint32_t>(hexDigit(s_[pos_++]));
            ok = pos_ > start && atLineEnd();
            v.type = REG_DWORD;
            v.dword = d;
        } else if (s_.compare(pos_, 3, "hex") == 0) {
            pos_ += 3;
            uint32_t type = REG_BINARY;
            if (pos_ < s_.size() && s_[pos_] == '(') {
                size_t close = s_.find(')', pos_);
                ok = close != std::string::npos && close > pos_ + 1 && close - pos_ <= 9;
                if (ok) {
                    type = 0;
                    for (size_t k = pos_ + 1; k < close && ok; ++k) {
                        int h = hexDigit(s_[k]);
                        ok = h >= 0;
                        type = type * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
                    }
                    pos_ = close + 1;
                }
            }
            ok = ok && pos_ < s_.size() && s_[pos_] == ':';
            std::optional<std::vector<uint8_t>> bytes;
            if (ok) {
                ++pos_;
                bytes = hexBytes();
                ok = bytes.has_value();
            }
            if (ok) {
                v.type = type;
                if (type == REG_EXPAND_SZ) {
                    std::string t(bytes->begin(), bytes->end());
                    if (!t.empty() && t.back() == '\0')
                        t.pop_back();
                    ok = validUtf8(t);
                    v.text = t;
                } else {
                    v.bytes = std::move(*bytes);
                }
            }
        } else if (pos_ < s_.size() && s_[pos_] == '-') {
            ++pos_;
            key_->removeValue(name);
            if (!atLineEnd())
                damaged_ = true;
            skipLine();
            return;
        } else {
            ok = false;
        }
        if (!ok) {
            damaged_ = true;
            skipLine();
            return;
        }
        skipLine();
        RegValue& slot = key_->setValue(name);
        v.name = slot.name;
        v.folded = slot.folded;
        slot = std::move(v);
    }

    const std::string& s_;
    size_t pos_ = 0;
    HKEY root_;
    RegistryKeyNode& tree_;
    RegistryKeyNode* key_ = nullptr;
    bool damaged_ = false;
};

struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileStamp stampOf(const std::string& path) {
    FileStamp st;
    struct stat sb;
    if (::stat(path.c_str(), &sb) == 0) {
        st.exists = true;
        st.dev = sb.st_dev;
        st.ino = sb.st_ino;
        st.size = sb.st_size;
        st.mtime = sb.st_mtim;
    }
    return st;
}

bool makeDirs(const std::string& dir) {
    if (dir.empty())
        return true;
    struct stat sb;
    if (::stat(dir.c_str(), &sb) == 0)
        return S_ISDIR(sb.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(dir.substr(0, slash)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string dirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::atomic<bool> injectedWriteFailure{false};

// Writes a whole file or nothing: a temporary beside it, flushed to disk, then renamed.
bool writeAtomically(const std::string& path, const std::string& data) {
    std::string dir = dirOf(path);
    if (!makeDirs(dir))
        return false;
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    const char* p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (left > 0) {
        if (injectedWriteFailure && left <= data.size() / 2) {
            errno = ENOSPC;
            ok = false;
            break;
        }
        ssize_t n = ::write(fd, p, injectedWriteFailure ? (left + 1) / 2 : left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool readFile(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

// The saved keys of one root and the file that holds them.
class RegistryStore {
public:
    RegistryStore(std::string path, HKEY root) : path_(std::move(path)), root_(root) { load(); }

    RegistryKeyNode& tree() { return tree_; }
    void touch() { dirty_ = true; }

    // Picks up a file changed by someone else since it was read, unless changes wait.
    void refresh() {
        if (!dirty_ && !(stampOf(path_) == stamp_))
            load();
    }

    // Forgets changes not saved yet: the keys become what the file holds.
    void revert() {
        dirty_ = false;
        load();
    }

    void save() {
        if (!dirty_)
            return;
        if (!writeAtomically(path_, serialize(tree_, root_)))
            throw ERegistryException("Impossible d'enregistrer " + path_ + ": " +
                                     std::strerror(errno));
        dirty_ = false;
        stamp_ = stampOf(path_);
    }

private:
    void load() {
        tree_ = RegistryKeyNode();
        stamp_ = stampOf(path_);
        std::string text;
        if (!stamp_.exists || !readFile(path_, text))
            return;
        Parser parser(text, root_, tree_);
        if (!parser.run())
            writeAtomically(path_ + ".bad", text); // kept for whoever wants to look
    }

    std::string path_;
    HKEY root_;
    RegistryKeyNode tree_;
    FileStamp stamp_;
    bool dirty_ = false;
};

namespace {

std::mutex storesLock;
std::map<std::string, std::shared_ptr<RegistryStore>> stores;
std::optional<std::string> directXOverride;

std::shared_ptr<RegistryStore> userStore() {
    std::lock_guard<std::mutex> lock(storesLock);
    std::string path = UserRegistryFile();
    auto& slot = stores[path];
    if (!slot)
        slot = std::make_shared<RegistryStore>(path, HKEY_CURRENT_USER);
    else
        slot->refresh();
    return slot;
}

std::string configHome() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x == '/')
        return x;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// XDG user directories (user-dirs.dirs): XDG_DOCUMENTS_DIR="$HOME/Documents" lines.
std::map<std::string, std::string> xdgUserDirs() {
    std::map<std::string, std::string> dirs;
    std::string text;
    if (!readFile(configHome() + "/user-dirs.dirs", text))
        return dirs;
    const char* h = std::getenv("HOME");
    std::string home = h ? h : "";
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
        if (val.size() < 2 || val.front() != '"' || val.back() != '"')
            continue;
        val = val.substr(1, val.size() - 2);
        if (val.compare(0, 5, "$HOME") == 0)
            val = home + val.substr(5);
        else if (val.empty() || val[0] != '/')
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
            if (it != dirs.end())
                k->setValue(value).text = it->second;
        }
    } else if (root == HKEY_LOCAL_MACHINE) {
        RegistryKeyNode* k = top->addChild("Software")->addChild("Microsoft")->addChild("DirectX");
        std::string version = directXOverride ? *directXOverride : DirectXVersionValue;
        if (version.empty())
            top->child("Software")->child("Microsoft")->removeChild("DirectX");
        else
            k->setValue("Version").text = version;
    }
    return top;
}

} // namespace

std::string UserRegistryFile() {
    return configHome() + "/strovia/hkcu.reg";
}

void SetRegistryWriteFailureForTest(bool fail) {
    injectedWriteFailure = fail;
}

void SetDirectXVersionForTest(const std::string* version) {
    std::lock_guard<std::mutex> lock(storesLock);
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
    try {
        Flush();
    } catch (const ERegistryException&) {
        // Kept in memory; the next accessor that saves tries again.
    }
}

void TRegistry::SetRootKey(HKEY root) {
    if (store_ && root != root_) {
        try {
            Flush();
        } catch (const ERegistryException&) {
        }
    }
    CloseKey();
    root_ = root;
    store_ = root == HKEY_CURRENT_USER ? userStore() : nullptr;
    facts_ = factsFor(root);
}

std::vector<std::string> TRegistry::absolute(const std::string& key) const {
    std::vector<std::string> parts = splitPath(key);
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
    if (f && !path.empty() && f->children.empty())
        return f;
    *fact = false;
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
    CloseKey();
    currentPath_ = path;
    open_ = true;
    readOnly_ = fact || !store_;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    if (!OpenKey(key, false))
        return false;
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey() {
    open_ = false;
    readOnly_ = false;
    currentPath_.clear();
}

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
            names.push_back(c->name);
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
    if (!k || readOnly_ || !k->removeValue(name))
        return false;
    store_->touch();
    return true;
}

bool TRegistry::GetDataInfo(const std::string& name, TRegDataInfo& info) {
    info = TRegDataInfo();
    RegistryKeyNode* k = current();
    RegValue* v = k ? k->value(name) : nullptr;
    if (!v)
        return false;
    switch (v->type) {
    case REG_SZ:
        info.RegData = TRegDataType::rdString;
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
    if (!v || v->type != REG_DWORD)
        invalidType(name);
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
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | v->bytes[static_cast<size_t>(i)];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::string TRegistry::ReadString(const std::string& name) {
    RegistryKeyNode* k = current();
    RegValue* v = k ? k->value(name) : nullptr;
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
    if (bufSize < 0 || v->bytes.size() > static_cast<size_t>(bufSize))
        invalidType(name);
    if (!v->bytes.empty())
        std::memcpy(buffer, v->bytes.data(), v->bytes.size());
    return static_cast<int>(v->bytes.size());
}

void TRegistry::requireWritable(const char* what) {
    if (!open_ || readOnly_ || !store_ || !current())
        throw ERegistryException(std::string("Impossible d'écrire ") + what);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    requireWritable(name.c_str());
    RegValue& v = current()->setValue(name);
    v.type = REG_DWORD;
    v.dword = static_cast<uint32_t>(value);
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

void TRegistry::Flush() {
    if (store_)
        store_->save();
}

} // namespace win
