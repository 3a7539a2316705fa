// V4L2 capture node: queries at open, configuration, and the mmap streaming loop.
#include "platform/ds/devices/v4l2/V4l2Device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

namespace ds::v4l2 {
namespace {

// Drives one V4L2 node from opening to frame delivery; ioctls on the opened node go through
// xioctl(), which notes when the device has vanished. open() comes first: it checks the node and
// caches its formats, inputs and controls. setFormat() is refused while streaming, so it precedes
// streamOn(), which maps and queues the buffers. Frames are then taken by the caller through
// captureOne() or by the thread that start() creates, both using dequeue() and requeue(). Ending
// the stream joins that thread before unmapping, because handlers read straight from the mapped
// memory. Once lost_ is set, no stream starts until the next open().
std::string text(const uint8_t* s, size_t max) {
    size_t n = strnlen(reinterpret_cast<const char*>(s), max);
    return std::string(reinterpret_cast<const char*>(s), n);
}

// When the driver fills device_caps, capabilities describes the whole physical device and
// device_caps this node alone. A webcam's metadata node can thus show video capture in
// capabilities though the node itself cannot capture.
uint32_t captureCaps(const v4l2_capability& cap) {
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// Both bits are needed because frames are taken through mapped buffers. A node that offers only
// read(), or only the multi-planar capture interface, is turned down.
bool isStreamingCapture(const v4l2_capability& cap) {
    uint32_t caps = captureCaps(cap);
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// The device is gone, as opposed to a request it refuses.
bool vanished(int err) {
    return err == ENODEV || err == ENXIO || err == EIO;
}

} // namespace

std::string NodeInfo::moniker() const {
    // The bus address names the port, the driver and card name the device on it; the node
    // number is left out because it changes when devices are plugged in another order.
    return "v4l2:" + driver + ":" + (busInfo.empty() ? path : busInfo) + ":" + card;
}

V4l2Device::V4l2Device(V4l2Io& io) : io_(io) {}

V4l2Device::~V4l2Device() {
    close();
}

// Each node is opened just long enough to ask its capabilities and is closed again whether or not
// it qualifies. A node that cannot be opened is passed over without an error, so one busy or
// forbidden device does not hide the others.
std::vector<NodeInfo> V4l2Device::enumerate(V4l2Io& io) {
    std::vector<NodeInfo> found;
    for (const std::string& path : io.listNodes()) {
        int fd = io.open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (io.ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && isStreamingCapture(cap)) {
            NodeInfo n;
            n.path = path;
            n.card = text(cap.card, sizeof cap.card);
            n.driver = text(cap.driver, sizeof cap.driver);
            n.busInfo = text(cap.bus_info, sizeof cap.bus_info);
            found.push_back(std::move(n));
        }
        io.close(fd);
    }
    return found;
}

// Returns what the driver returned and leaves errno for the caller, which dequeue() relies on.
// ENODEV, ENXIO and EIO also set lost_; other errors are plain refusals, such as EINVAL at the end
// of an enumeration. Without an open node it fails with EBADF and leaves lost_ alone.
int V4l2Device::xioctl(unsigned long request, void* arg) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    int r = io_.ioctl(fd_, request, arg);
    if (r == -1 && vanished(errno))
        lost_.store(true);
    return r;
}

// Any node already open is closed first, its stream included. On failure the object is left
// closed.
bool V4l2Device::open(const std::string& path) {
    close();
    int fd = io_.open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return false;
    fd_ = fd;
    // Cleared before the first ioctl, since a flag left from the previous device would make
    // streamOn() and dequeue() refuse the new one.
    lost_.store(false);
    v4l2_capability cap{};
    if (xioctl(VIDIOC_QUERYCAP, &cap) != 0 || !isStreamingCapture(cap)) {
        close();
        return false;
    }
    info_.path = path;
    info_.card = text(cap.card, sizeof cap.card);
    info_.driver = text(cap.driver, sizeof cap.driver);
    info_.busInfo = text(cap.bus_info, sizeof cap.bus_info);
    readFormats();
    readInputs();
    readControls();

    // Start from the format and frame interval the node already has, so that the getters answer
    // before any setFormat(). A refusal of either query does not fail the open.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_G_FMT, &fmt) == 0) {
        fourcc_ = fmt.fmt.pix.pixelformat;
        width_ = fmt.fmt.pix.width;
        height_ = fmt.fmt.pix.height;
        bytesPerLine_ = fmt.fmt.pix.bytesperline;
        imageSize_ = fmt.fmt.pix.sizeimage;
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_G_PARM, &parm) == 0)
        interval_ = {parm.parm.capture.timeperframe.numerator,
                     parm.parm.capture.timeperframe.denominator};
    return true;
}

// The stream goes first: stopping it needs the descriptor for STREAMOFF and for giving the buffers
// back. Closing twice does nothing more.
void V4l2Device::close() {
    stop();
    if (fd_ >= 0)
        io_.close(fd_);
    fd_ = -1;
    formats_.clear();
    inputs_.clear();
    audioInputs_.clear();
    controls_.clear();
    hasTuner_ = false;
}

// Three nested enumerations: formats, sizes of each format, intervals of each size. Each asks for
// index 0, 1, 2 and so on until the driver refuses, which is how V4L2 marks the end of a list. A
// format without enumerable sizes is kept with an empty size list.
void V4l2Device::readFormats() {
    formats_.clear();
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc d{};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(VIDIOC_ENUM_FMT, &d) != 0)
            break;
        PixelFormat pf;
        pf.fourcc = d.pixelformat;
        pf.description = text(d.description, sizeof d.description);
        pf.compressed = d.flags & V4L2_FMT_FLAG_COMPRESSED;
        for (uint32_t s = 0;; ++s) {
            v4l2_frmsizeenum fs{};
            fs.index = s;
            fs.pixel_format = d.pixelformat;
            if (xioctl(VIDIOC_ENUM_FRAMESIZES, &fs) != 0)
                break;
            std::vector<std::pair<uint32_t, uint32_t>> dims;
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                dims.push_back({fs.discrete.width, fs.discrete.height});
            } else {
                // A range: offer the usual capture sizes that fall inside it.
                static const std::pair<uint32_t, uint32_t> usual[] = {
                    {160, 120}, {320, 240}, {352, 288}, {640, 480}, {720, 480}, {720, 576}};
                // A size must lie on the driver's grid, counted from the minimum. With a minimum
                // width of 32 and a step of 32, 640 passes (608 is 19 steps) and 720 does not (688
                // is 21.5 steps). A step of 0 skips the test, which would otherwise divide by
                // zero.
                auto& sw = fs.stepwise;
                for (auto [w, h] : usual)
                    if (w >= sw.min_width && w <= sw.max_width && h >= sw.min_height &&
                        h <= sw.max_height &&
                        (sw.step_width == 0 || (w - sw.min_width) % sw.step_width == 0) &&
                        (sw.step_height == 0 || (h - sw.min_height) % sw.step_height == 0))
                        dims.push_back({w, h});
            }
            for (auto [w, h] : dims) {
                FrameSize size{w, h, {}};
                for (uint32_t k = 0;; ++k) {
                    v4l2_frmivalenum fi{};
                    fi.index = k;
                    fi.pixel_format = d.pixelformat;
                    fi.width = w;
                    fi.height = h;
                    if (xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fi) != 0)
                        break;
                    if (fi.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                        size.intervals.push_back({fi.discrete.numerator, fi.discrete.denominator});
                    } else {
                        // A range of intervals is represented by its two ends, fastest first. It
                        // is described by a single answer, so the loop ends here instead of asking
                        // for the next index.
                        size.intervals.push_back(
                            {fi.stepwise.min.numerator, fi.stepwise.min.denominator});
                        size.intervals.push_back(
                            {fi.stepwise.max.numerator, fi.stepwise.max.denominator});
                        break;
                    }
                }
                pf.sizes.push_back(std::move(size));
            }
            // A size range is likewise one answer for the whole format; asking on could only
            // repeat it.
            if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break;
        }
        formats_.push_back(std::move(pf));
    }
}

// Entries are stored in enumeration order from 0, so a position in inputs_ or audioInputs_ is also
// the index that setInput() or setAudioInput() takes.
void V4l2Device::readInputs() {
    inputs_.clear();
    audioInputs_.clear();
    hasTuner_ = false;
    for (uint32_t i = 0;; ++i) {
        v4l2_input in{};
        in.index = i;
        if (xioctl(VIDIOC_ENUMINPUT, &in) != 0)
            break;
        inputs_.push_back(
            {in.index, text(in.name, sizeof in.name), in.type, in.audioset, in.tuner});
        if (in.type == V4L2_INPUT_TYPE_TUNER)
            hasTuner_ = true;
    }
    for (uint32_t i = 0;; ++i) {
        v4l2_audio a{};
        a.index = i;
        if (xioctl(VIDIOC_ENUMAUDIO, &a) != 0)
            break;
        audioInputs_.push_back({a.index, text(a.name, sizeof a.name)});
    }
}

// Collects the controls a user can set. Disabled and read-only ones are left out, so positions in
// controls_ do not follow the driver's own numbering; the id is what addresses a control.
void V4l2Device::readControls() {
    controls_.clear();
    auto add = [this](const v4l2_queryctrl& q) {
        if (q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY))
            return;
        Control c;
        c.id = q.id;
        c.name = text(q.name, sizeof q.name);
        c.minimum = q.minimum;
        c.maximum = q.maximum;
        // A step of 0 becomes 1, so that users of the range can always advance by it.
        c.step = q.step ? q.step : 1;
        c.defaultValue = q.default_value;
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER:
            c.kind = Control::Integer;
            break;
        case V4L2_CTRL_TYPE_BOOLEAN:
            c.kind = Control::Boolean;
            break;
        case V4L2_CTRL_TYPE_MENU:
            c.kind = Control::Menu;
            // Menus may have holes: an index the driver refuses is skipped, and the others keep
            // their own values rather than being renumbered.
            for (int32_t v = q.minimum; v <= q.maximum; ++v) {
                v4l2_querymenu m{};
                m.id = q.id;
                m.index = static_cast<uint32_t>(v);
                if (xioctl(VIDIOC_QUERYMENU, &m) == 0)
                    c.items.push_back({v, text(m.name, sizeof m.name)});
            }
            break;
        default:
            return; // buttons, strings and compound controls have no page here
        }
        controls_.push_back(std::move(c));
    };
    // The driver answers with the first control above the given id and writes that control's id
    // into q. Setting the flag again therefore asks for the one after it, until none is left. The
    // older walk below is used only if the very first request fails.
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    if (xioctl(VIDIOC_QUERYCTRL, &q) == 0) {
        do {
            add(q);
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        } while (xioctl(VIDIOC_QUERYCTRL, &q) == 0);
        return;
    }
    // Drivers from before the enumeration flag: walk the user class by id.
    for (uint32_t id = V4L2_CID_BASE; id < V4L2_CID_LASTP1; ++id) {
        v4l2_queryctrl p{};
        p.id = id;
        if (xioctl(VIDIOC_QUERYCTRL, &p) == 0)
            add(p);
    }
}

// Gives -1 when the driver refuses, which callers can take as no input selected.
int V4l2Device::currentInput() {
    int index = -1;
    return xioctl(VIDIOC_G_INPUT, &index) == 0 ? index : -1;
}

bool V4l2Device::setInput(uint32_t index) {
    int i = static_cast<int>(index);
    return xioctl(VIDIOC_S_INPUT, &i) == 0;
}

int V4l2Device::currentAudioInput() {
    v4l2_audio a{};
    return xioctl(VIDIOC_G_AUDIO, &a) == 0 ? static_cast<int>(a.index) : -1;
}

bool V4l2Device::setAudioInput(uint32_t index) {
    v4l2_audio a{};
    a.index = index;
    return xioctl(VIDIOC_S_AUDIO, &a) == 0;
}

bool V4l2Device::getControl(uint32_t id, int32_t& value) {
    v4l2_control c{};
    c.id = id;
    if (xioctl(VIDIOC_G_CTRL, &c) != 0)
        return false;
    value = c.value;
    return true;
}

bool V4l2Device::setControl(uint32_t id, int32_t value) {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return xioctl(VIDIOC_S_CTRL, &c) == 0;
}

// Asks about tuner 0 only. out is untouched when the call fails. rangeLow and rangeHigh stay in
// the driver's units, and lowUnits tells which unit that is.
bool V4l2Device::tunerInfo(TunerInfo& out) {
    v4l2_tuner t{};
    t.index = 0;
    if (xioctl(VIDIOC_G_TUNER, &t) != 0)
        return false;
    out.name = text(t.name, sizeof t.name);
    out.rangeLow = t.rangelow;
    out.rangeHigh = t.rangehigh;
    out.lowUnits = t.capability & V4L2_TUNER_CAP_LOW;
    out.signal = t.signal;
    out.audmode = t.audmode;
    out.rxsubchans = t.rxsubchans;
    return true;
}

bool V4l2Device::frequency(uint32_t& value) {
    v4l2_frequency f{};
    f.tuner = 0;
    f.type = V4L2_TUNER_ANALOG_TV;
    if (xioctl(VIDIOC_G_FREQUENCY, &f) != 0)
        return false;
    value = f.frequency;
    return true;
}

bool V4l2Device::setFrequency(uint32_t value) {
    v4l2_frequency f{};
    f.tuner = 0;
    f.type = V4L2_TUNER_ANALOG_TV;
    f.frequency = value;
    return xioctl(VIDIOC_S_FREQUENCY, &f) == 0;
}

// The tuner is read first and written back with just the audio mode changed, so the other fields
// hold what the driver reported rather than zeros.
bool V4l2Device::setAudioMode(uint32_t audmode) {
    v4l2_tuner t{};
    t.index = 0;
    if (xioctl(VIDIOC_G_TUNER, &t) != 0)
        return false;
    t.audmode = audmode;
    return xioctl(VIDIOC_S_TUNER, &t) == 0;
}

// Returns true when the pixel format was granted, even if the size was altered; width() and
// height() then hold the granted size. If the driver refuses outright, the previous values stay.
bool V4l2Device::setFormat(uint32_t fourcc, uint32_t width, uint32_t height, Fraction interval) {
    if (streaming())
        return false;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.pixelformat = fourcc;
    fmt.fmt.pix.width = width;
    fmt.fmt.pix.height = height;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(VIDIOC_S_FMT, &fmt) != 0)
        return false;
    // The driver may adjust what it cannot do; the caller compares and decides.
    fourcc_ = fmt.fmt.pix.pixelformat;
    width_ = fmt.fmt.pix.width;
    height_ = fmt.fmt.pix.height;
    bytesPerLine_ = fmt.fmt.pix.bytesperline;
    imageSize_ = fmt.fmt.pix.sizeimage;
    // A zero denominator means the caller has no wish for the interval. A refused interval does
    // not fail the call; interval_ then keeps its former value.
    if (interval.denominator != 0) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe.numerator = interval.numerator;
        parm.parm.capture.timeperframe.denominator = interval.denominator;
        if (xioctl(VIDIOC_S_PARM, &parm) == 0)
            interval_ = {parm.parm.capture.timeperframe.numerator,
                         parm.parm.capture.timeperframe.denominator};
    }
    return fourcc_ == fourcc;
}

// Every failure after the request unmaps what was mapped so far and hands the buffers back, so a
// failed call can be repeated.
bool V4l2Device::streamOn(unsigned bufferCount) {
    if (fd_ < 0 || streamOn_ || lost_.load())
        return false;
    v4l2_requestbuffers req{};
    req.count = bufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_REQBUFS, &req) != 0 || req.count == 0)
        return false;
    // The driver may grant another number of buffers than asked for, so the granted count is used
    // from here on. The entries start out null, which lets unmapBuffers() run when only some of
    // them are mapped.
    buffers_.assign(req.count, {});
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (xioctl(VIDIOC_QUERYBUF, &b) != 0) {
            unmapBuffers();
            return false;
        }
        void* p = io_.mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
        if (p == MAP_FAILED) {
            unmapBuffers();
            return false;
        }
        buffers_[i] = {p, b.length};
        // A driver can fill only queued buffers, so all of them are handed over before the stream
        // starts.
        if (xioctl(VIDIOC_QBUF, &b) != 0) {
            unmapBuffers();
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type) != 0) {
        unmapBuffers();
        return false;
    }
    streamOn_ = true;
    firstFrame_ = true;
    expected_ = 0;
    delivered_.store(0);
    dropped_.store(0);
    return true;
}

// streamOn_ is cleared first, so a second call returns at once. A lost device is sent no more
// ioctls, but its mappings are still released. The capturing thread must have left by now.
void V4l2Device::streamOff() {
    if (!streamOn_)
        return;
    streamOn_ = false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!lost_.load())
        xioctl(VIDIOC_STREAMOFF, &type);
    unmapBuffers();
}

// The handlers are stored before the thread exists and cleared only after it is joined, so run()
// reads them without a lock.
bool V4l2Device::start(unsigned bufferCount, FrameHandler onFrame, LostHandler onLost) {
    if (thread_.joinable() || !streamOn(bufferCount))
        return false;
    onFrame_ = std::move(onFrame);
    onLost_ = std::move(onLost);
    stopping_.store(false);
    thread_ = std::thread([this] { run(); });
    return true;
}

// Also ends a stream begun with streamOn() alone, where there is no thread to join. It must not be
// called from onFrame or onLost, since the thread would then join itself.
void V4l2Device::stop() {
    if (thread_.joinable()) {
        stopping_.store(true);
        thread_.join();
        onFrame_ = nullptr;
        onLost_ = nullptr;
    }
    streamOff();
}

void V4l2Device::unmapBuffers() {
    for (Buffer& b : buffers_)
        if (b.start)
            io_.munmap(b.start, b.length);
    buffers_.clear();
    // A count of 0 frees the driver's buffers. It comes after the unmapping because a driver may
    // refuse to free buffers that are still mapped.
    if (fd_ >= 0 && !lost_.load()) {
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        xioctl(VIDIOC_REQBUFS, &req);
    }
}

// Timeout means no usable frame this time and the caller should simply try again; it covers
// interrupted waits and damaged frames too. Only after Frame does the caller hold a buffer, which
// it must give back with requeue(index). Lost is final for this stream.
V4l2Device::Capture V4l2Device::dequeue(int timeoutMs, Frame& f, uint32_t& index) {
    if (!streamOn_ || lost_.load())
        return Capture::Lost;
    pollfd p{fd_, POLLIN, 0};
    int r = io_.poll(&p, 1, timeoutMs);
    if (r == 0 || (r < 0 && errno == EINTR))
        return Capture::Timeout;
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        lost_.store(true);
        return Capture::Lost;
    }
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_DQBUF, &b) != 0) {
        if (errno == EAGAIN || errno == EINTR)
            return Capture::Timeout;
        lost_.store(true);
        return Capture::Lost;
    }
    if (b.index >= buffers_.size())
        return Capture::Timeout;
    // The driver numbers every frame it captured; a gap is frames it had no free buffer for.
    uint32_t gap = (!firstFrame_ && b.sequence > expected_) ? b.sequence - expected_ : 0;
    // If 7 was expected and 10 arrives, the gap is 3 and 11 is expected next. The first frame has
    // no predecessor, so whatever number it carries counts as no gap.
    firstFrame_ = false;
    expected_ = b.sequence + 1;
    if (b.flags & V4L2_BUF_FLAG_ERROR) {
        // A damaged frame counts as dropped and goes straight back.
        dropped_.fetch_add(gap + 1);
        requeue(b.index);
        return Capture::Timeout;
    }
    dropped_.fetch_add(gap);
    delivered_.fetch_add(1);
    index = b.index;
    f.data = static_cast<const uint8_t*>(buffers_[b.index].start);
    // The length the driver reports is capped at the mapped size, so a reader cannot run past the
    // mapping.
    f.length = std::min<size_t>(b.bytesused, buffers_[b.index].length);
    // Seconds and microseconds become 100 ns units: 12 s and 345678 us give 123456780. Widening
    // before the multiplication keeps it from overflowing.
    f.timestamp100ns = int64_t(b.timestamp.tv_sec) * 10000000 + int64_t(b.timestamp.tv_usec) * 10;
    f.sequence = b.sequence;
    f.droppedBefore = gap;
    return Capture::Frame;
}

void V4l2Device::requeue(uint32_t index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    xioctl(VIDIOC_QBUF, &b);
}

// The wait of 50 ms bounds how long stop() is held up when no frames arrive.
void V4l2Device::run() {
    while (!stopping_.load()) {
        Capture c = captureOne(50, [this](const Frame& f) {
            if (onFrame_)
                onFrame_(f);
        });
        if (c == Capture::Lost)
            break;
    }
    // Told once, after the loop, and only if the device really went: an ordinary stop leaves lost_
    // clear.
    if (lost_.load() && onLost_)
        onLost_();
}

} // namespace ds::v4l2
