// Walks the RIFF chunks of an AVI file, its OpenDML 'RIFF AVIX' extensions included, to
// the video stream headers, reading only the chunk heads, the list types and the stream
// headers: the 'movi' lists, the indexes and every other payload are stepped over, so
// the walk costs the same whatever the recording's length.
#include "graph/fpsunit.h"

#include <array>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where dwScale sits in a 'strh' chunk, counted from the chunk's code, and the bytes of
// the header the walk reads (through the frame rectangle).
constexpr int64_t StrhScaleOffset = 28;
constexpr size_t StrhBytes = 56;
// The lists of an AVI file nest three deep below the RIFF chunk (hdrl, then strl or odml);
// a list deeper than this is stepped over like any payload, so that no file, however its
// lists nest, can exhaust the stack.
constexpr int MaxListDepth = 8;

// One walk over one open file. Reads are absolute, so a chunk whose size lies cannot
// move the walk anywhere but to the end it claims, cut at the end of the list holding it
// (of the file at top level): each chunk head is read once at each level of lists.
class AviWalk {
public:
    AviWalk(int fd, int64_t fileSize) : fd_(fd), size_(fileSize) {}

    // The position of dwScale in the last video stream header, or -1.
    int64_t parcourirAvi();

private:
    int64_t lireChunk(int64_t at, int64_t end, int level, bool topLevel);
    bool lire(int64_t at, void* into, size_t n);

    int fd_;
    int64_t size_;
    int64_t scalePos_ = -1;
    bool error_ = false;
};

bool AviWalk::lire(int64_t at, void* into, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pread(fd_, static_cast<uint8_t*>(into) + done, n - done, off_t(at + int64_t(done)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            error_ = true;
            return false;
        }
        done += size_t(r);
    }
    return true;
}

int64_t AviWalk::parcourirAvi() {
    int64_t pos = 0;
    while (pos < size_) {
        const int64_t taken = lireChunk(pos, size_, 0, true);
        if (error_ || taken == 8)
            break;
        pos += taken;
    }
    return scalePos_;
}

// The bytes the chunk at `at` takes with its 8-byte head; 8 for a chunk that ends the walk
// at top level (not "RIFF") or is empty.
int64_t AviWalk::lireChunk(int64_t at, int64_t end, int level, bool topLevel) {
    uint8_t head[8];
    if (!lire(at, head, sizeof head))
        return 0;
    const uint32_t code = le32(head);
    if (topLevel && code != fourCC("RIFF"))
        return 8;
    int64_t size = le32(head + 4);
    size += size & 1;
    const int64_t payload = at + 8;
    if (payload + size > end)
        size = end - payload;
    if (size <= 0)
        return 8;

    if (code == fourCC("RIFF") || code == fourCC("LIST")) {
        uint8_t type[4];
        if (size < 4 || !lire(payload, type, sizeof type))
            return size + 8;
        if (le32(type) == fourCC("movi") || level >= MaxListDepth)
            return size + 8;
        int64_t pos = payload + 4;
        int64_t left = size - 4;
        while (left > 7) {
            const int64_t taken = lireChunk(pos, payload + size, level + 1, false);
            if (error_ || taken > left)
                break;
            pos += taken;
            left -= taken;
        }
    } else if (code == fourCC("strh")) {
        // A header too short to hold dwScale and dwRate is not one to rewrite.
        std::array<uint8_t, StrhBytes> strh{};
        const size_t n = size_t(std::min<int64_t>(size, StrhBytes));
        if (!lire(payload, strh.data(), n))
            return size + 8;
        const uint32_t type = le32(strh.data());
        if ((type == fourCC("vids") || type == fourCC("iavs")) && n >= StrhScaleOffset)
            scalePos_ = at + StrhScaleOffset;
    }
    return size + 8;
}

} // namespace

std::optional<uint32_t> echelleFramerate(double fps) {
    if (!std::isfinite(fps) || fps <= 0)
        return std::nullopt;
    // nearbyint rounds in the current mode, halves to even by default.
    const double scale = std::nearbyint(1000000.0 / fps);
    if (!(scale >= 1 && scale <= 4294967295.0))
        return std::nullopt;
    return uint32_t(scale);
}

bool fixerFramerateAvi(const std::string& fileName, double fps) {
    const auto scale = echelleFramerate(fps);
    if (!scale)
        return false;

    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool written = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const int64_t at = AviWalk(fd, int64_t(st.st_size)).parcourirAvi();
        if (at >= 0) {
            uint8_t fields[8];
            const uint32_t values[2] = {*scale, 1000000};
            for (int i = 0; i < 8; ++i)
                fields[i] = uint8_t(values[i / 4] >> (8 * (i % 4)));
            ssize_t r;
            do
                r = ::pwrite(fd, fields, sizeof fields, off_t(at));
            while (r < 0 && errno == EINTR);
            written = r == ssize_t(sizeof fields);
        }
    }
    if (::close(fd) != 0)
        written = false;
    return written;
}
