// The registry's files: reading them, saving them all or nothing, and telling the user
// when a file is damaged or cannot be saved.
#include "platform/win/RegistryStore.h"

#include "platform/win/Notices.h"
#include "platform/win/Shell.h"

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
    case ENOTDIR:
        return "le dossier n'existe pas";
    case EIO:
        return "erreur d'entrée-sortie sur le disque";
    default:
        return std::string("erreur système ") + std::to_string(err) + " (" + std::strerror(err) +
               ")";
    }
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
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

RegistryStore::RegistryStore(std::string path, HKEY root) : path_(std::move(path)), root_(root) {
    load();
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
    stamp_ = stampOf(path_);
    std::string text;
    if (!stamp_.exists || !ReadWholeFile(path_, text))
        return;
    if (ReadRegistryText(text, root_, tree_))
        return;
    // Damaged: what could be read is used, the rest takes its defaults, and the file as
    // it was is kept for whoever wants to look.
    const std::string bad = path_ + ".bad";
    std::string told = "Le fichier des réglages « " + path_ +
                       " » était endommagé : les réglages qui n'ont pas pu y être lus ont "
                       "repris leur valeur par défaut. ";
    if (int err = writeAtomically(bad, text))
        told += "Sa copie n'a pas pu être gardée dans « " + bad + " » : " + frenchReason(err) + ".";
    else
        told += "Une copie du fichier endommagé est gardée dans « " + bad + " ».";
    NotifyUser(told);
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
