// The scene list file: a header holding the list's own name and a scene count that is
// back-patched at the close, then one entry per scene. The count only ever names entries
// that were written whole, so a reader never meets a cut entry it was told to expect.
#include "graph/ecrire_scnUnit.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int32_t MaxScenes = 32768;

// One open list, under g_lock. The lock is only ever contended if a list were closed
// while its graph still runs; in the program creation and the close bracket the run.
struct ListeScn {
    int fd = -1;
    std::string name;     // as written, at most 255 bytes
    int32_t count = 0;    // whole entries written
    off_t countPos = 0;   // of the 16-bit count field in the header
    off_t end = 0;        // end of the last whole entry
    bool stopped = false; // a write failed: nothing more is appended
    Tsv_SceneDetect* detector = nullptr;
};

std::mutex g_lock;
ListeScn g_list;
std::atomic<bool> g_open{false};

// A growing byte image of what is written next, on the stack: the longest piece is the
// header (65 + 255 bytes).
class Bloc {
public:
    void bytes(std::initializer_list<uint8_t> b) {
        for (uint8_t v : b)
            buf_[n_++] = v;
    }
    void text(const std::string& s) {
        for (char c : s)
            buf_[n_++] = uint8_t(c);
    }
    void zeros(size_t count) {
        for (size_t i = 0; i < count; ++i)
            buf_[n_++] = 0;
    }
    void i32(int32_t v) {
        const auto u = uint32_t(v);
        bytes({uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
    }
    // The one-byte length and the name.
    void name(const std::string& s) {
        buf_[n_++] = uint8_t(s.size());
        text(s);
    }
    const uint8_t* data() const { return buf_.data(); }
    size_t size() const { return n_; }

private:
    std::array<uint8_t, 65 + LongueurNomScnMax> buf_{};
    size_t n_ = 0;
};

bool writeAt(int fd, off_t at, const uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, p + done, n - done, at + off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// The name the list gives itself: the path, or its last component when the path is too
// long for the one-byte length; empty when neither fits.
std::string nameFor(const std::string& path) {
    if (path.size() <= LongueurNomScnMax)
        return path;
    const std::string last = path.substr(path.rfind('/') + 1);
    return last.size() <= LongueurNomScnMax ? last : std::string();
}

// With the lock held. A list stopped by a failed write loses what part of the failed
// entry reached the file, so that it ends at its last whole entry.
bool closeLocked(ListeScn& l) {
    bool ok = !l.stopped;
    if (l.stopped && ::ftruncate(l.fd, l.end) != 0)
        ok = false;
    const uint16_t count = uint16_t(l.count);
    const uint8_t field[2] = {uint8_t(count), uint8_t(count >> 8)};
    if (!writeAt(l.fd, l.countPos, field, sizeof field))
        ok = false;
    if (::close(l.fd) != 0)
        ok = false;
    if (l.detector)
        l.detector->SetSceneProc(nullptr);
    l = {};
    return ok;
}

} // namespace

bool formatAvecListeScenes(TFormatCapture format) {
    switch (format) {
    case fcAucun:
    case fcImageParImage:
    case fcWav:
    case fcMp3:
        return false;
    default:
        return true;
    }
}

bool creerFichierScn(const std::string& path, Tsv_SceneDetect* detector) {
    fermerFichierScn();
    const std::string name = nameFor(path);
    if (name.empty())
        return false;

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const auto L = off_t(name.size());
    Bloc h;
    h.bytes({0x63, 0x26, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x0A, 0x00});
    h.text("SourceTape");
    h.name(name);
    h.zeros(8);
    h.bytes({0x00, 0x00}); // the scene count, written at the close
    h.bytes({0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00});
    h.text("ClipP");
    h.zeros(3);
    h.bytes({0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00});
    h.text("Scene");
    h.zeros(5);
    if (!writeAt(fd, 0, h.data(), h.size())) {
        ::close(fd);
        return false;
    }

    std::lock_guard guard(g_lock);
    g_list.fd = fd;
    g_list.name = name;
    g_list.count = 0;
    g_list.countPos = 33 + L;
    g_list.end = off_t(h.size());
    g_list.stopped = false;
    g_list.detector = detector;
    g_open = true;
    if (detector)
        detector->SetSceneProc(ajouterScene);
    return true;
}

void ajouterScene(const TDVFrameInfo& first, const TDVFrameInfo& closing) {
    std::lock_guard guard(g_lock);
    ListeScn& l = g_list;
    if (l.fd < 0 || l.stopped || l.count >= MaxScenes)
        return;
    // Frame numbers count from 1 in the list; the 32-bit fields wrap as the counters do.
    const auto A = int32_t(int64_t(first.FrameNumber) + 1);
    const auto B = int32_t(int64_t(closing.FrameNumber) + 1);
    Bloc e;
    if (l.count == 0) {
        e.i32(B);
        e.bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x80});
        e.name(l.name);
        e.zeros(8);
        e.i32(B);
    } else {
        const auto D = int32_t(int64_t(B) - A + 1);
        e.bytes({0x03, 0x80, 0xF0, 0x00, 0x00, 0x00, 0x05, 0x80, 0x00});
        e.i32(A);
        e.i32(D);
        e.bytes({0x00, 0x00, 0x00, 0x00, 0x07, 0x00});
        e.i32(A);
        e.i32(D);
        e.i32(A);
    }
    if (writeAt(l.fd, l.end, e.data(), e.size())) {
        l.end += off_t(e.size());
        ++l.count;
        return;
    }
    // Whatever part of the entry reached the file is cut off at the close.
    l.stopped = true;
}

bool fermerFichierScn() {
    std::lock_guard guard(g_lock);
    if (g_list.fd < 0)
        return false;
    g_open = false;
    return closeLocked(g_list);
}

bool fichierScnOuvert() {
    return g_open;
}
