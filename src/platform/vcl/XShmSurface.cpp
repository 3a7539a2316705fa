// MIT-SHM frames on the application's own X connection. A frame in lent memory is put
// from there; any other is copied into two segments of the surface's own, used in turn, so
// that a frame is not written into the picture the server may still be reading.
#include "platform/vcl/XShmSurface.h"

#include <QGuiApplication>

#include <cstring>
#include <list>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace vcl {

namespace {

// Set while a segment is being attached: a server that cannot reach our memory answers
// the attach with an error, which must not end the program.
bool g_attachFailed = false;
int attachError(Display*, XErrorEvent*) {
    g_attachFailed = true;
    return 0;
}

} // namespace

struct TXShmSurface::State {
    Display* display = nullptr;
    GC gc = nullptr;
    unsigned long gcWindow = 0;
    struct Segment {
        XShmSegmentInfo info{};
        XImage* image = nullptr;
    };
    Segment segments[2];
    int next = 0;
    int width = 0, height = 0;

    // Lent memory whose last holder let it go, on any thread and maybe after the surface's
    // end: the memory is already detached from ours, the server may let go of it too.
    struct Returns {
        std::mutex mutex;
        std::vector<ShmSeg> segments;
    };
    std::shared_ptr<Returns> returns = std::make_shared<Returns>();
    struct Lent {
        XShmSegmentInfo info{};
        size_t bytes = 0;
        XImage* image = nullptr; // over the memory, for the last size put from it
    };
    size_t refused = 0;   // the size of the last lending the server refused, not tried again
    std::list<Lent> lent; // newest last; the images point at their entries' info
    uint64_t inPlace = 0;

    ~State() {
        Release();
        // The server lets go of what was lent; the holders keep their memory until they
        // release it.
        for (Lent& l : lent) {
            XShmDetach(display, &l.info);
            DestroyImage(l.image);
        }
        if (!lent.empty())
            XSync(display, False);
        if (gc)
            XFreeGC(display, gc);
    }

    static void DestroyImage(XImage*& image) {
        if (!image)
            return;
        image->data = nullptr; // the memory is not the image's
        XDestroyImage(image);
        image = nullptr;
    }

    // A new segment of that many bytes attached on both sides, marked for removal as soon
    // as both have detached (even after a crash). False when the server cannot share it.
    bool Attach(XShmSegmentInfo& info, size_t bytes) {
        info = XShmSegmentInfo{};
        info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info.shmid < 0)
            return false;
        void* at = shmat(info.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(info.shmid, IPC_RMID, nullptr);
            info = XShmSegmentInfo{};
            return false;
        }
        info.shmaddr = static_cast<char*>(at);
        info.readOnly = True;
        g_attachFailed = false;
        XErrorHandler previous = XSetErrorHandler(attachError);
        const Status ok = XShmAttach(display, &info);
        XSync(display, False);
        XSetErrorHandler(previous);
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (!ok || g_attachFailed) {
            shmdt(info.shmaddr);
            info = XShmSegmentInfo{};
            return false;
        }
        return true;
    }

    // The server lets go of lent memory that its holders have released.
    void Reap() {
        std::vector<ShmSeg> gone;
        {
            std::lock_guard lock(returns->mutex);
            gone.swap(returns->segments);
        }
        for (ShmSeg seg : gone)
            for (auto l = lent.begin(); l != lent.end(); ++l)
                if (l->info.shmseg == seg) {
                    XShmDetach(display, &l->info);
                    DestroyImage(l->image);
                    lent.erase(l);
                    break;
                }
    }

    GC GcFor(unsigned long window) {
        if (!gc || gcWindow != window) {
            if (gc)
                XFreeGC(display, gc);
            gc = XCreateGC(display, window, 0, nullptr);
            gcWindow = window;
        }
        return gc;
    }

    // The lent memory a picture at pixels with rows of width × 4 bytes lies in, with an
    // image of its size over it; nullptr when it lies elsewhere.
    Lent* LentFor(const uint8_t* pixels, int w, int h, int stride) {
        if (stride != w * 4)
            return nullptr;
        // Newest first: an address released on another thread may already be lent again.
        for (auto l = lent.rbegin(); l != lent.rend(); ++l) {
            if (reinterpret_cast<const uint8_t*>(l->info.shmaddr) != pixels)
                continue;
            if (size_t(stride) * size_t(h) > l->bytes)
                return nullptr;
            if (!l->image || l->image->width != w || l->image->height != h) {
                DestroyImage(l->image);
                const int screen = DefaultScreen(display);
                l->image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap,
                                           l->info.shmaddr, &l->info, unsigned(w), unsigned(h));
                if (l->image && l->image->bytes_per_line != stride)
                    DestroyImage(l->image);
            }
            return l->image ? &*l : nullptr;
        }
        return nullptr;
    }

    void Release() {
        bool attached = false;
        for (Segment& s : segments) {
            if (!s.image)
                continue;
            XShmDetach(display, &s.info);
            attached = true;
            DestroyImage(s.image);
            shmdt(s.info.shmaddr);
            s.info = XShmSegmentInfo{};
        }
        if (attached)
            XSync(display, False); // the server has let go before the memory goes
        width = height = 0;
    }

    // Segments for pictures of that size; false when the server cannot share them.
    bool Size(int w, int h) {
        if (w == width && h == height && segments[0].image)
            return true;
        Release();
        const int screen = DefaultScreen(display);
        for (Segment& s : segments) {
            s.image = XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr,
                                      &s.info, unsigned(w), unsigned(h));
            const bool fits = s.image && s.image->bits_per_pixel == 32;
            if (!fits || !Attach(s.info, size_t(s.image->bytes_per_line) * size_t(h))) {
                DestroyImage(s.image);
                Release();
                return false;
            }
            s.image->data = s.info.shmaddr;
        }
        width = w;
        height = h;
        return true;
    }
};

TXShmSurface::TXShmSurface(std::unique_ptr<State> state) : m_state(std::move(state)) {}

TXShmSurface::~TXShmSurface() = default;

std::unique_ptr<TXShmSurface> TXShmSurface::Create() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !XShmQueryExtension(display))
        return nullptr;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    // The frames' bytes are B, G, R, x: a 24-bit true-colour screen of that order.
    if (DefaultDepth(display, screen) != 24 || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0xff00 || visual->blue_mask != 0xff ||
        ImageByteOrder(display) != LSBFirst)
        return nullptr;
    auto state = std::make_unique<State>();
    state->display = display;
    // One small segment tells whether the server can reach our memory at all.
    if (!state->Size(16, 16))
        return nullptr;
    return std::unique_ptr<TXShmSurface>(new TXShmSurface(std::move(state)));
}

ds::FrameBuffer TXShmSurface::Lend(size_t bytes) {
    State& s = *m_state;
    s.Reap();
    State::Lent l;
    if (!bytes || bytes == s.refused)
        return {};
    if (!s.Attach(l.info, bytes)) {
        s.refused = bytes;
        return {};
    }
    l.bytes = bytes;
    // The release may come on any thread: it detaches the memory from ours, and leaves the
    // server's side to the surface, on its own thread.
    std::shared_ptr<uint8_t[]> memory(reinterpret_cast<uint8_t*>(l.info.shmaddr),
                                      [returns = s.returns, seg = l.info.shmseg](uint8_t* p) {
                                          shmdt(p);
                                          std::lock_guard lock(returns->mutex);
                                          returns->segments.push_back(seg);
                                      });
    s.lent.push_back(l);
    return ds::FrameBuffer(std::move(memory), bytes);
}

bool TXShmSurface::Holds(const ds::FrameBuffer& buffer) {
    State& s = *m_state;
    s.Reap();
    for (const State::Lent& l : s.lent)
        if (reinterpret_cast<const uint8_t*>(l.info.shmaddr) == buffer.data() &&
            l.bytes == buffer.size())
            return true;
    return false;
}

uint64_t TXShmSurface::PutInPlace() const {
    return m_state->inPlace;
}

bool TXShmSurface::Put(unsigned long window, const uint8_t* pixels, int width, int height,
                       int stride) {
    State& s = *m_state;
    if (!window || width <= 0 || height <= 0)
        return false;
    s.Reap();
    if (State::Lent* l = s.LentFor(pixels, width, height, stride)) {
        XShmPutImage(s.display, window, s.GcFor(window), l->image, 0, 0, 0, 0, unsigned(width),
                     unsigned(height), False);
        XFlush(s.display);
        ++s.inPlace;
        return true;
    }
    if (!s.Size(width, height))
        return false;
    State::Segment& seg = s.segments[s.next];
    s.next ^= 1;
    const size_t row = size_t(width) * 4;
    auto* dst = reinterpret_cast<uint8_t*>(seg.image->data);
    if (size_t(seg.image->bytes_per_line) == row && size_t(stride) == row) {
        std::memcpy(dst, pixels, row * size_t(height));
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + size_t(y) * size_t(seg.image->bytes_per_line),
                        pixels + size_t(y) * size_t(stride), row);
    }
    XShmPutImage(s.display, window, s.GcFor(window), seg.image, 0, 0, 0, 0, unsigned(width),
                 unsigned(height), False);
    XFlush(s.display);
    return true;
}

} // namespace vcl
