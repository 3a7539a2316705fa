// The system calls the V4L2 driver makes, behind one small interface: the default instance goes
// through libv4l2 (which also converts formats that drivers expose oddly), tests put a fake kernel
// in its place.
// Threads: called from the user-interface thread (open, controls) and from capture pins'
// streaming threads (poll, dequeue) at once; an instance must allow it. setIo only while
// no device is open (tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>
#include <vector>

namespace ds::v4l2 {

class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    // Each call returns what the system call returns and leaves the error in errno.
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(size_t length, int prot, int flags, int fd, int64_t offset) = 0;
    virtual int munmap(void* addr, size_t length) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    // The capture node candidates, /dev/video* in name order.
    virtual std::vector<std::string> listNodes() = 0;
};

// The machine's own: libv4l2 and /dev.
V4l2Io& systemIo();

// Swaps the instance that new devices use (nullptr: the system one); for tests.
void setIo(V4l2Io* io);
V4l2Io& io();

} // namespace ds::v4l2
