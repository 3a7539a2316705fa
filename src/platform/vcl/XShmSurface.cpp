// MIT-SHM frames on the application's own X connection. Two segments are used in turn, so
// that a frame is not written into the picture the server may still be reading.
#include "platform/vcl/XShmSurface.h"

#include <QGuiApplication>

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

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

    ~State() {
        Release();
        if (gc)
            XFreeGC(display, gc);
    }

    void Release() {
        bool attached = false;
        for (Segment& s : segments) {
            if (!s.image)
                continue;
            XShmDetach(display, &s.info);
            attached = true;
            s.image->data = nullptr;
            XDestroyImage(s.image);
            s.image = nullptr;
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
            if (!s.image || s.image->bits_per_pixel != 32) {
                if (s.image)
                    XDestroyImage(s.image);
                s.image = nullptr;
                Release();
                return false;
            }
            const size_t bytes = size_t(s.image->bytes_per_line) * size_t(h);
            s.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            void* at =
                s.info.shmid >= 0 ? shmat(s.info.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (at == reinterpret_cast<void*>(-1)) {
                if (s.info.shmid >= 0)
                    shmctl(s.info.shmid, IPC_RMID, nullptr);
                s.image->data = nullptr;
                XDestroyImage(s.image);
                s.image = nullptr;
                Release();
                return false;
            }
            s.info.shmaddr = s.image->data = static_cast<char*>(at);
            s.info.readOnly = True;
            g_attachFailed = false;
            XErrorHandler previous = XSetErrorHandler(attachError);
            const Status ok = XShmAttach(display, &s.info);
            XSync(display, False);
            XSetErrorHandler(previous);
            // Marked for removal now: it goes when both sides have detached, even after a crash.
            shmctl(s.info.shmid, IPC_RMID, nullptr);
            if (!ok || g_attachFailed) {
                shmdt(s.info.shmaddr);
                s.image->data = nullptr;
                XDestroyImage(s.image);
                s.image = nullptr;
                s.info = XShmSegmentInfo{};
                Release();
                return false;
            }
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

bool TXShmSurface::Put(unsigned long window, const uint8_t* pixels, int width, int height,
                       int stride) {
    State& s = *m_state;
    if (!window || width <= 0 || height <= 0 || !s.Size(width, height))
        return false;
    if (!s.gc || s.gcWindow != window) {
        if (s.gc)
            XFreeGC(s.display, s.gc);
        s.gc = XCreateGC(s.display, window, 0, nullptr);
        s.gcWindow = window;
    }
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
    XShmPutImage(s.display, window, s.gc, seg.image, 0, 0, 0, 0, unsigned(width), unsigned(height),
                 False);
    XFlush(s.display);
    return true;
}

} // namespace vcl
