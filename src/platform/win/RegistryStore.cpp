// The registry's files: reading them, saving them all or nothing, and telling the user
// when a file is damaged or cannot be saved.
#include "platform/win/RegistryStore.h"

#include "platform/win/Notices.h"
#include "platform/win/Shell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win {

namespace {

FileStamp stampOf(const std::string& path) {
    FileStamp st;
    struct stat sb;
    if (::stat(path.c_str(), &sb) == 0) {
        st.exists = true;
        st.mode = sb.st_mode;
        st.dev = sb.st_dev;
        st.ino = sb.st_ino;
        st.size = sb.st_size;
        st.mtime = sb.st_mtim;
    }
    return st;
}

// 0, or the errno of the step that failed.
int makeDirs(const std::string& dir) {
    if (dir.empty())
        return 0;
    struct stat sb;
    if (::stat(dir.c_str(), &sb) == 0)
        return S_ISDIR(sb.st_mode) ? 0 : ENOTDIR;
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        if (int err = makeDirs(dir.substr(0, slash)))
            return err;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

std::string dirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::atomic<bool> injectedWriteFailure{false};

// Writes a whole file or nothing: a temporary beside it, flushed to disk, then renamed.
// 0, or the errno of the step that failed (the temporary is then removed).
int writeAtomically(const std::string& path, const std::string& data) {
    std::string dir = dirOf(path);
    if (int err = makeDirs(dir))
        return err;
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return errno;
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    const char* p = data.data();
    size_t left = data.size();
    while (!err && left > 0) {
        if (injectedWriteFailure && left <= data.size() / 2) {
            err = ENOSPC;
            break;
        }
        ssize_t n = ::write(fd, p, injectedWriteFailure ? (left + 1) / 2 : left);
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(name.data(), path.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(name.data());
        return err;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

// What a failed write means, for the user.
std::string frenchReason(int err) {
    switch (err) {
    case ENOSPC:
        return "le disque est plein";
    case EDQUOT:
        return "le quota du disque est atteint";
    case EACCES:
    case EPERM:
        return "l'écriture dans ce dossier n'est pas permise";
    case EROFS:
        return "le disque n'est accessible qu'en lecture";
    case ENOENT:
        return "le dossier n'existe pas";
    case ENOTDIR:
        return "un nom de son chemin est celui d'un fichier et non d'un dossier";
    case EIO:
        return "erreur d'entrée-sortie sur le disque";
    case EISDIR:
        return "c'est un dossier";
    default:
        return std::string("erreur système ") + std::to_string(err) + " (" + std::strerror(err) +
               ")";
    }
}

// What a path that should be a file is instead, for the user; empty for a file.
std::string notAFile(mode_t mode) {
    if (S_ISREG(mode))
        return std::string();
    if (S_ISDIR(mode))
        return "c'est un dossier et non un fichier";
    if (S_ISFIFO(mode))
        return "c'est un tube nommé et non un fichier";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "c'est un périphérique et non un fichier";
    if (S_ISSOCK(mode))
        return "c'est une prise de communication et non un fichier";
    return "ce n'est pas un fichier ordinaire";
}

// Whether the store's folder, or the first folder above it that exists, takes new
// files: 0, or the reason it does not; at names the folder (or file) it is about.
int cannotWriteIn(const std::string& dir, std::string& at) {
    std::string d = dir;
    while (true) {
        struct stat sb;
        at = d;
        if (::stat(d.c_str(), &sb) == 0)
            return !S_ISDIR(sb.st_mode)                    ? ENOTDIR
                   : ::access(d.c_str(), W_OK | X_OK) == 0 ? 0
                                                           : errno;
        size_t slash = d.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return 0; // nothing above exists to ask: the save will say why it fails
        d.resize(slash);
    }
}

// Returned by readAtMost for a path that is not a regular file (a folder, a named pipe,
// a device), which is never read: a pipe would wait for a writer for good, a device may
// never end, and opening some devices acts on them.
constexpr int NotARegularFile = -1;

// At most limit bytes of a regular file: 0, EFBIG when it holds more, NotARegularFile
// (and its kind in kind), or the errno of why it cannot be read. The file is looked at
// before it is opened, and opened without waiting: nothing here blocks.
int readAtMost(const std::string& path, size_t limit, std::string& out, mode_t* kind = nullptr) {
    out.clear();
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0)
        return errno;
    if (kind)
        *kind = sb.st_mode;
    if (!S_ISREG(sb.st_mode))
        return NotARegularFile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = ::fstat(fd, &sb) != 0 ? errno : 0;
    if (!err && kind)
        *kind = sb.st_mode;
    if (!err && !S_ISREG(sb.st_mode)) // replaced since it was looked at
        err = NotARegularFile;
    char buf[65536];
    while (!err && out.size() <= limit) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        else if (n == 0)
            break;
        else
            out.append(buf, size_t(n));
    }
    if (!err && out.size() > limit)
        err = EFBIG;
    ::close(fd);
    return err;
}

// The names a damaged file is kept under, beside it: "hkcu.reg.bad", then
// "hkcu.reg.bad.2" and on, so that an earlier damaged copy is never replaced.
constexpr int MaxKeptCopies = 100;
std::string keptName(const std::string& path, int n) {
    return path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
}

// Keeps text as a damaged copy of path: in the copy that already holds the same bytes,
// else under the first free name (made by a hard link, which never replaces a file).
// 0 and the name, or the errno of the step that failed.
int keepCopy(const std::string& path, const std::string& text, std::string& kept) {
    for (int n = 1; n <= MaxKeptCopies; ++n) {
        std::string name = keptName(path, n);
        struct stat sb;
        if (::lstat(name.c_str(), &sb) != 0)
            break;
        std::string old;
        if (S_ISREG(sb.st_mode) && size_t(sb.st_size) == text.size() &&
            readAtMost(name, text.size(), old) == 0 && old == text) {
            kept = name;
            return 0;
        }
    }
    std::string tmp = path + ".bad-tmp";
    if (int err = writeAtomically(tmp, text))
        return err;
    int err = EEXIST;
    for (int n = 1; n <= MaxKeptCopies && err == EEXIST; ++n) {
        kept = keptName(path, n);
        err = ::link(tmp.c_str(), kept.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(tmp.c_str());
    return err;
}

// Moves what is at path (a file, a folder, a pipe, a link as it is) aside, under the
// first free name, without reading it; an earlier copy is never replaced. 0, or the
// errno of the step that failed.
int moveAside(const std::string& path, std::string& kept) {
    int err = EEXIST;
    for (int n = 1; n <= MaxKeptCopies && err == EEXIST; ++n) {
        kept = keptName(path, n);
        err = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0
                  ? 0
                  : errno;
        if (err != EINVAL && err != ENOSYS)
            continue;
        // A file system that cannot rename without replacing: a hard link never replaces.
        err = ::link(path.c_str(), kept.c_str()) == 0 ? 0 : errno;
        if (!err && ::unlink(path.c_str()) != 0) {
            err = errno;
            ::unlink(kept.c_str());
        }
    }
    return err;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
    return readAtMost(path, MaxRegistryFileBytes, out) == 0;
}

RegistryStore::RegistryStore(std::string path, HKEY root) : path_(std::move(path)), root_(root) {
    std::string at;
    unwritable_ = cannotWriteIn(dirOf(path_), at);
    load();
    // Said once, when the file is first read: each failed save says so again.
    if (unwritable_ && !damageTold_)
        NotifyUser("Les réglages ne pourront pas être enregistrés dans « " + path_ + " » : " +
                   (unwritable_ == ENOTDIR ? "« " + at + " » est un fichier et non un dossier"
                                           : frenchReason(unwritable_)) +
                   ". Les réglages changés pendant cette session seront perdus à sa fin.");
}

void RegistryStore::refresh() {
    if (!dirty_ && !(stampOf(path_) == stamp_))
        load();
}

void RegistryStore::revert() {
    dirty_ = false;
    load();
}

void RegistryStore::save() {
    if (!dirty_)
        return;
    if (int err = writeAtomically(path_, WriteRegistryText(tree_, root_)))
        throw ERegistryException("Les réglages n'ont pas pu être enregistrés dans « " + path_ +
                                 " » : " + frenchReason(err) + ".");
    dirty_ = false;
    stamp_ = stampOf(path_);
}

void RegistryStore::load() {
    tree_ = RegistryKeyNode();
    damageTold_ = false;
    stamp_ = stampOf(path_);
    if (!stamp_.exists)
        return;
    // Far larger than any settings file: not read at all, so that a runaway writer
    // costs neither the memory nor the time of reading it, and moved aside so that the
    // next save does not replace it.
    const bool huge = S_ISREG(stamp_.mode) && size_t(stamp_.size) > MaxRegistryFileBytes;
    std::string text;
    mode_t kind = stamp_.mode;
    const int readErr = huge ? 0 : readAtMost(path_, MaxRegistryFileBytes, text, &kind);
    if (readErr == ENOENT) { // gone since it was looked at: no file, as at a first start
        stamp_ = FileStamp();
        return;
    }
    if (huge || readErr) {
        std::string kept;
        int err = moveAside(path_, kept);
        std::string told = "Le fichier des réglages « " + path_ + " » ";
        told += readErr == NotARegularFile ? "ne peut pas être lu (" + notAFile(kind) + ")"
                : huge || readErr == EFBIG
                    ? "est trop volumineux pour être lu (" +
                          std::to_string(
                              (std::max(stamp_.size, off_t(text.size())) + (1 << 20) - 1) >> 20) +
                          " Mo)"
                    : "ne peut pas être lu (" +
                          (readErr == EACCES ? std::string("sa lecture n'est pas permise")
                                             : frenchReason(readErr)) +
                          ")";
        told += " : tous les réglages ont repris leur valeur par défaut. ";
        if (err)
            told += "Il n'a pas pu être mis de côté : " + frenchReason(err) + ".";
        else
            told += "Il est mis de côté dans « " + kept + " ».";
        tell(std::move(told), err);
        stamp_ = stampOf(path_);
        return;
    }
    if (!ReadRegistryText(text, root_, tree_))
        keepDamaged(text, std::string());
}

void RegistryStore::keepDamaged(const std::string& text, const std::string& detail) {
    // What could be read is used, the rest takes its defaults, and the file as it was is
    // kept for whoever wants to look.
    std::string kept;
    int err = keepCopy(path_, text, kept);
    std::string told = "Le fichier des réglages « " + path_ +
                       " » était endommagé : les réglages qui n'ont pas pu y être lus ont "
                       "repris leur valeur par défaut" +
                       (detail.empty() ? std::string() : " (" + detail + ")") + ". ";
    if (err)
        told += "Sa copie n'a pas pu être gardée : " + frenchReason(err) + ".";
    else
        told += "Une copie du fichier endommagé est gardée dans « " + kept + " ».";
    tell(std::move(told), err);
}

void RegistryStore::tell(std::string text, int keepErr) {
    damageTold_ = true;
    // The same file read again (a failed save reverts to it) is not said again.
    if (stamp_ == toldStamp_)
        return;
    toldStamp_ = stamp_;
    // A folder that takes no file: the one notice also says that nothing will be saved.
    if (unwritable_ && keepErr)
        text += " Les réglages ne pourront pas non plus être enregistrés dans ce dossier.";
    NotifyUser(std::move(text));
}

void RegistryStore::reportUnreadable(const std::string& detail) {
    if (damageTold_ || !stamp_.exists || !(stampOf(path_) == stamp_))
        return;
    std::string text;
    if (readAtMost(path_, MaxRegistryFileBytes, text) == 0)
        keepDamaged(text, detail);
}

namespace {

std::mutex storesLock;
std::map<std::string, std::shared_ptr<RegistryStore>> stores;

} // namespace

std::string ConfigHome() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    if (x && *x == '/')
        return x;
    std::string home = UserHomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string UserRegistryFile() {
    std::string config = ConfigHome();
    return config.empty() ? std::string() : config + "/strovia/hkcu.reg";
}

std::shared_ptr<RegistryStore> UserStore() {
    std::string path = UserRegistryFile();
    if (path.empty()) {
        NotifyUser("Aucun dossier personnel n'est connu pour cet utilisateur (ni HOME, ni "
                   "XDG_CONFIG_HOME, ni compte) : les réglages ne seront pas enregistrés.");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(storesLock);
    auto& slot = stores[path];
    if (!slot)
        slot = std::make_shared<RegistryStore>(path, HKEY_CURRENT_USER);
    else
        slot->refresh();
    return slot;
}

void SetRegistryWriteFailureForTest(bool fail) {
    injectedWriteFailure = fail;
}

} // namespace win
