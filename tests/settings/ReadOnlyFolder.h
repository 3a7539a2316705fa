// A folder that takes no file, as on a disk mounted read-only, for the code that one
// function runs. Root writes through permission bits, so for root the folder is mounted
// read-only over itself in a mount namespace of the running thread alone; anyone else
// gets the folder's write bits taken away while the function runs.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace test {

// Runs f on a thread that sees dir read-only; false, without running it, when this
// system allows neither way.
inline bool InReadOnlyFolder(const std::string& dir, const std::function<void()>& f) {
    bool ran = false;
    if (::geteuid() != 0) {
        struct stat sb;
        if (::stat(dir.c_str(), &sb) != 0 || ::chmod(dir.c_str(), 0555) != 0)
            return false;
        std::thread([&] {
            ran = true;
            f();
        }).join();
        ::chmod(dir.c_str(), sb.st_mode & 07777);
        return ran;
    }
    std::thread([&] {
        // The namespace goes with the thread: nothing else sees the mount.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return;
        ran = true;
        f();
    }).join();
    return ran;
}

} // namespace test
