// libv4l2 behind the system-call interface of the V4L2 driver.
#include "platform/ds/devices/v4l2/V4l2Io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <sys/mman.h>

namespace ds::v4l2 {
namespace {

// Forwards device calls to libv4l2, while poll goes straight to the system and listNodes scans
// /dev by name without opening any node. Callers reach an instance through io(), which prefers the
// one stored by setIo and otherwise falls back to the shared SystemIo.
class SystemIo final : public V4l2Io {
public:
    int open(const char* path, int flags) override { return v4l2_open(path, flags); }
    int close(int fd) override { return v4l2_close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        int r;
        // A signal can interrupt the call, so EINTR is retried here; other errors, EAGAIN
        // included, return at once.
        do {
            r = v4l2_ioctl(fd, request, arg);
        } while (r == -1 && errno == EINTR);
        return r;
    }
    void* mmap(size_t length, int prot, int flags, int fd, int64_t offset) override {
        return v4l2_mmap(nullptr, length, prot, flags, fd, offset);
    }
    int munmap(void* addr, size_t length) override { return v4l2_munmap(addr, length); }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        // Unlike ioctl, not retried: callers see -1 with EINTR.
        return ::poll(fds, count, timeoutMs);
    }
    std::vector<std::string> listNodes() override {
        std::vector<std::string> nodes;
        DIR* dir = opendir("/dev");
        if (!dir)
            return nodes;
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            // The size test rejects a bare "video", since all_of is true on an empty range;
            // "video10" passes, "video0a" does not.
            if (name.rfind("video", 0) == 0 && name.size() > 5 &&
                std::all_of(name.begin() + 5, name.end(),
                            [](char c) { return c >= '0' && c <= '9'; }))
                nodes.push_back("/dev/" + name);
        }
        closedir(dir);
        // /dev/video2 before /dev/video10.
        std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return nodes;
    }
};

// Not owned: an instance must outlive its use here.
std::atomic<V4l2Io*> current{nullptr};

} // namespace

V4l2Io& systemIo() {
    static SystemIo io;
    return io;
}

void setIo(V4l2Io* io) {
    current.store(io);
}

V4l2Io& io() {
    // Loaded once, so the pointer tested is the one dereferenced.
    V4l2Io* i = current.load();
    return i ? *i : systemIo();
}

} // namespace ds::v4l2
