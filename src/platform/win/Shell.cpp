// Trash, open and launch on a Linux desktop.
#include "platform/win/Shell.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win {

namespace {

// Finds the user's home folder, moves files to a freedesktop trash, and opens or starts things
// through Qt. MoveToTrash first tries the trash under the data folder and, when the rename reports
// another file system, one at the top of that file system. Both attempts go through moveInto,
// which reserves a name with an info file, renames the file, and leaves the cause of a failed
// rename in errno for that decision. The home folder comes from HOME or else the password
// database, whose answer can be replaced under the lock here.
std::mutex passwordHomeLock;
std::optional<std::string> passwordHomeOverride;

std::string passwordHome() {
    {
        std::lock_guard<std::mutex> lock(passwordHomeLock);
        if (passwordHomeOverride)
            return *passwordHomeOverride;
    }
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback of 4096.
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    while (true) {
        passwd pw;
        passwd* found = nullptr;
        int err = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles and the call is repeated, until
        // it has reached 1 MiB.
        if (err == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // An unknown user gives err 0 with found null. The folder is copied out because pw_dir
        // points into buf.
        return err == 0 && found && found->pw_dir ? std::string(found->pw_dir) : std::string();
    }
}

// An absolute path that names something other than the root.
bool usableHome(const std::string& home) {
    return !home.empty() && home[0] == '/' && home.find_first_not_of('/') != std::string::npos;
}

bool isDir(const std::string& p) {
    struct stat sb;
    return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

bool ensureDir(const std::string& p, mode_t mode) {
    // The second isDir covers another process creating the folder between the first test and
    // mkdir. Only the last level is made, so the parent must exist.
    return isDir(p) || ::mkdir(p.c_str(), mode) == 0 || (errno == EEXIST && isDir(p));
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

std::string baseName(const std::string& path) {
    std::string p = path;
    // Trailing slashes go first, so "/a/b/" gives "b" and not an empty name.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentOf(const std::string& p) {
    size_t slash = p.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : p.substr(0, slash);
}

// The top of the file system that holds path: the highest folder above it on the same
// device.
std::string mountTop(const std::string& path) {
    std::string dir = parentOf(path);
    struct stat sb;
    if (::stat(dir.c_str(), &sb) != 0)
        return "/";
    // With a volume mounted at /mnt/usb, the file /mnt/usb/d/f starts at /mnt/usb/d, climbs to
    // /mnt/usb and stops there, since /mnt has another device number.
    while (dir != "/") {
        std::string up = parentOf(dir);
        struct stat ps;
        if (::stat(up.c_str(), &ps) != 0 || ps.st_dev != sb.st_dev)
            return dir;
        dir = up;
    }
    return "/";
}

// Moves path into trash (its files/ and info/ folders), recording where it came from:
// recordedPath is absolute for the home trash, relative to the volume for a volume's.
bool moveInto(const std::string& trash, const std::string& path, const std::string& recordedPath) {
    if (!ensureDir(trash, 0700) || !ensureDir(trash + "/files", 0700) ||
        !ensureDir(trash + "/info", 0700))
        return false;
    std::string name = baseName(path);
    char stamp[32];
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // Slashes stay as they are and other special characters are encoded, so "/a b" is recorded as
    // "/a%20b".
    QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(recordedPath.c_str()), "/");
    std::string info =
        "[Trash Info]\nPath=" + encoded.toStdString() + "\nDeletionDate=" + stamp + "\n";
    // A name already taken gets a number: f, then f.2, f.3 and so on up to f.9999.
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
        std::string infoPath = trash + "/info/" + candidate + ".trashinfo";
        // The info file, created exclusively, reserves the name.
        int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        bool ok = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
        // close stands first in the expression so that the descriptor is released even after a
        // failed or short write.
        ok = ::close(fd) == 0 && ok;
        std::string target = trash + "/files/" + candidate;
        struct stat sb;
        // Checked because rename would replace an existing file of that name without an error.
        if (ok && ::lstat(target.c_str(), &sb) == 0) { // a stray file without its info
            ::unlink(infoPath.c_str());
            continue;
        }
        if (ok && ::rename(path.c_str(), target.c_str()) == 0)
            return true;
        // Saved because unlink may change errno, and MoveToTrash needs to see EXDEV from the
        // rename.
        int saved = errno;
        ::unlink(infoPath.c_str());
        errno = saved;
        return false;
    }
    return false;
}

} // namespace

std::string UserHomeFolder() {
    const char* h = std::getenv("HOME");
    if (h && usableHome(h))
        return h;
    std::string home = passwordHome();
    return usableHome(home) ? home : std::string();
}

void SetPasswordHomeForTest(const std::string* home) {
    std::lock_guard<std::mutex> lock(passwordHomeLock);
    if (home)
        passwordHomeOverride = *home;
    else
        passwordHomeOverride.reset();
}

bool MoveToTrash(const std::string& given) {
    if (given.empty())
        return false;
    std::string path = absolutePath(given);
    struct stat sb;
    // lstat looks at a link itself, so a link whose target is gone can still be moved.
    if (::lstat(path.c_str(), &sb) != 0)
        return false;
    std::string dataHome;
    // A relative XDG_DATA_HOME is ignored in favour of the home folder.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
        dataHome = x;
    else if (std::string home = UserHomeFolder(); !home.empty())
        dataHome = home + "/.local/share";
    if (dataHome.empty() || !isDir(dataHome))
        return false; // no home trash to put it in
    if (moveInto(dataHome + "/Trash", path, path))
        return true;
    // Only a move between file systems is worth a second try; other errors end here.
    if (errno != EXDEV)
        return false;
    // Another file system: its own trash at its top.
    std::string top = mountTop(path);
    std::string trash =
        (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(::getuid());
    // For the top /mnt/usb, the path /mnt/usb/d/f is recorded as d/f; when the top is "/" the path
    // stays absolute.
    std::string relative =
        path.compare(0, top.size(), top) == 0 && top != "/" ? path.substr(top.size() + 1) : path;
    return moveInto(trash, path, relative);
}

bool ShellOpen(const std::string& target) {
    QString t = QString::fromUtf8(target.c_str());
    // Text with neither "://" nor a leading "mailto:" is taken as a local path, so characters such
    // as # or % in a file name are not read as address syntax.
    QUrl url = t.contains("://") || t.startsWith("mailto:") ? QUrl(t) : QUrl::fromLocalFile(t);
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool LaunchProgram(const std::string& program, const std::vector<std::string>& args) {
    if (program.empty())
        return false;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromUtf8(a.c_str());
    return QProcess::startDetached(QString::fromUtf8(program.c_str()), list);
}

} // namespace win
