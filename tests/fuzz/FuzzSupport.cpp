/*
 * Copies the input into an anonymous memory file and names it through /proc/self/fd, so the path
 * is good only in this process and while the object lives.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

MemFile::MemFile(const uint8_t* data, size_t size)
    : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    check(fd_ >= 0, "memfd_create failed");
    size_t done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked, so the loop resumes at done; an empty input
        // skips it.
        const ssize_t n = ::write(fd_, data + done, size - done);
        check(n > 0, "writing the input file failed");
        done += size_t(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() {
    ::close(fd_);
}

std::vector<uint8_t> MemFile::contents() const {
    struct stat st {};
    check(::fstat(fd_, &st) == 0, "fstat of the input file failed");
    std::vector<uint8_t> out(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        // pread leaves the descriptor's offset alone.
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(done));
        check(n > 0, "reading the input file back failed");
        done += size_t(n);
    }
    return out;
}

} // namespace fuzz
