// What the fuzz targets share: the input as a file of its own (for the readers that take a
// path), and a stop that libFuzzer reports as a crash with the input that caused it.
//
// Threads: libFuzzer calls each target on one thread; nothing here is shared between
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// A memory-backed file holding the input, reached through a path like any file on disk.
// Nothing is written to the file system.
class MemFile {
public:
    MemFile(const uint8_t* data, size_t size);
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    const std::string& path() const { return path_; }
    std::vector<uint8_t> contents() const;

private:
    int fd_;
    std::string path_;
};

// A broken expectation: the input shows a fault even though nothing crashed.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

} // namespace fuzz
