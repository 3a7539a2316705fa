// A fake V4L2 kernel behind the driver's system-call interface: nodes with capabilities,
// formats, inputs, controls and a tuner, mmap buffers, and frames the test pushes one by one.
#pragma once

#include "platform/ds/devices/v4l2/V4l2Io.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>

namespace fakev4l2 {

// Answers the driver's open, ioctl, mmap and poll calls from plain data, so capture code runs
// without a device. A test describes a device as a Node, the driver opens it by path, and handle
// serves each request from the Node's fields. A buffer index goes from queued to done when the
// test pushes a frame, then to the driver on DQBUF, and back to queued on QBUF. The calls that
// stream or answer the driver hold one mutex, and a shared condition variable wakes poll and
// waitQueued when the state changes.
struct Size {
    uint32_t w, h;
    // Seconds per frame, the inverse of a rate: {1, 25} is 25 frames a second.
    std::vector<std::pair<uint32_t, uint32_t>> intervals; // num/den
};
// sizes must not be empty, since setting a format falls back to the first one, and should run from
// small to large because the last size that fits wins.
struct Format {
    uint32_t fourcc;
    const char* description;
    uint32_t flags;
    std::vector<Size> sizes;
};
// q is handed out whole to a control query, and its minimum and maximum also bound what can be
// set. menu stays empty for controls that are not menus.
struct Ctrl {
    v4l2_queryctrl q;
    std::vector<std::string> menu;
    int32_t value;
};

// One device's state, shared by every descriptor opened on its path. Format, input and streaming
// belong to the device and outlast a close.
struct Node {
    std::string card = "Carte test", driver = "fakecap", bus = "usb-0000:00:14.0-3";
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<Format> formats;
    std::vector<v4l2_input> inputs;
    std::vector<v4l2_audio> audios;
    std::vector<Ctrl> ctrls;
    bool tuner = false;
    uint32_t frequency = 0, audmode = V4L2_TUNER_MODE_STEREO;
    int input = 0;
    uint32_t audio = 0;
    v4l2_pix_format pix{};
    v4l2_fract interval{1, 25};
    // mmap hands out pointers straight into these vectors, so they hold only until the next
    // REQBUFS replaces the buffers.
    std::vector<std::vector<uint8_t>> buffers;
    // Indexes waiting to be filled, oldest first. An index the driver has dequeued is in neither
    // queued nor done until it is queued again.
    std::deque<uint32_t> queued;
    struct Done {
        uint32_t index, sequence, bytes, flags;
        timeval ts;
    };
    std::deque<Done> done;
    bool streaming = false;
    // Set by unplug and not cleared by the kernel: open then fails with ENOENT, requests fail with
    // ENODEV, and poll reports an error.
    bool gone = false;
    // A request is logged before it is handled, so refused ones appear too, but not those on an
    // unknown descriptor.
    std::vector<unsigned long> log; // every ioctl request in order
};

// Clearing first and copying at most n - 1 bytes keeps the field terminated: a 40-character name
// in a 32-byte field keeps 31. n must be at least 1, or n - 1 wraps round.
inline void copyName(uint8_t* dst, size_t n, const std::string& s) {
    std::memset(dst, 0, n);
    std::memcpy(dst, s.data(), std::min(n - 1, s.size()));
}

class Kernel : public ds::v4l2::V4l2Io {
public:
    std::map<std::string, std::shared_ptr<Node>> nodes;

    // Adding a path again replaces its node, while descriptors already open keep the old one. No
    // lock is taken, so set the nodes up before another thread uses the kernel.
    std::shared_ptr<Node> add(const std::string& path) {
        auto n = std::make_shared<Node>();
        nodes[path] = n;
        return n;
    }

    // The driver fills the next queued buffer; false when none is queued.
    bool push(const std::string& path, uint32_t sequence, int64_t timestampUs, uint8_t fill,
              uint32_t flags = 0) {
        std::lock_guard lock(m_);
        Node& n = *nodes.at(path);
        // A node that is not streaming also refuses the frame, even with buffers queued.
        if (n.queued.empty() || !n.streaming)
            return false;
        uint32_t i = n.queued.front();
        n.queued.pop_front();
        auto& buf = n.buffers[i];
        std::fill(buf.begin(), buf.end(), fill);
        // Whole seconds and the rest in microseconds: 1500000 becomes 1 s and 500000 us.
        timeval tv{static_cast<time_t>(timestampUs / 1000000),
                   static_cast<suseconds_t>(timestampUs % 1000000)};
        // The frame counts as filling sizeimage bytes. The sequence number is the caller's, so a
        // test can skip some to imitate frames lost by the driver.
        n.done.push_back({i, sequence, n.pix.sizeimage, flags, tv});
        cv_.notify_all();
        return true;
    }
    // Waits until the driver has buffers queued again (the consumer returned them).
    bool waitQueued(const std::string& path, size_t count) {
        std::unique_lock lock(m_);
        // QBUF arrives through ioctl, which notifies, so the count is checked again after each
        // request. The result is false if five seconds pass first.
        return cv_.wait_for(lock, std::chrono::seconds(5),
                            [&] { return nodes.at(path)->queued.size() >= count; });
    }
    // The node and its buffers stay alive, so memory the driver has mapped can still be read after
    // the device has gone.
    void unplug(const std::string& path) {
        std::lock_guard lock(m_);
        nodes.at(path)->gone = true;
        cv_.notify_all();
    }

    int open(const char* path, int) override {
        std::lock_guard lock(m_);
        auto it = nodes.find(path);
        if (it == nodes.end() || it->second->gone) {
            errno = ENOENT;
            return -1;
        }
        // Numbers rise from 100 and are not handed out again, so a request on a closed descriptor
        // gets EBADF instead of reaching another node.
        int fd = next_++;
        fds_[fd] = it->second;
        return fd;
    }
    // Only the descriptor is forgotten. Streaming goes on until STREAMOFF.
    int close(int fd) override {
        std::lock_guard lock(m_);
        fds_.erase(fd);
        return 0;
    }
    void* mmap(size_t length, int, int, int fd, int64_t offset) override {
        std::lock_guard lock(m_);
        auto n = fds_.at(fd);
        // The offset is a token from QUERYBUF, buffer index times 4096, not a position in memory:
        // 8192 means buffer 2, however large the buffers are.
        size_t i = static_cast<size_t>(offset) / 4096;
        if (n->gone || i >= n->buffers.size() || length > n->buffers[i].size())
            return MAP_FAILED;
        return n->buffers[i].data();
    }
    // The memory belongs to the node's vectors, so there is nothing to release.
    int munmap(void*, size_t) override { return 0; }
    int poll(pollfd* fds, nfds_t, int timeoutMs) override {
        std::unique_lock lock(m_);
        // Only the first entry is served. This copy of the shared pointer keeps the node alive
        // while the wait gives up the lock, even if the descriptor is closed meanwhile.
        auto n = fds_.at(fds[0].fd);
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return n->gone || !n->done.empty(); });
        // An unplugged device reports POLLERR even with finished frames waiting. After a timeout
        // revents is 0, and so is the result.
        fds[0].revents = n->gone ? POLLERR : (!n->done.empty() ? POLLIN : 0);
        return fds[0].revents ? 1 : 0;
    }
    // Paths come out in sorted order, as the map keeps them, whatever order they were added in.
    std::vector<std::string> listNodes() override {
        std::lock_guard lock(m_);
        std::vector<std::string> v;
        for (auto& [path, n] : nodes)
            if (!n->gone)
                v.push_back(path);
        return v;
    }

    int ioctl(int fd, unsigned long req, void* arg) override {
        std::lock_guard lock(m_);
        auto it = fds_.find(fd);
        if (it == fds_.end()) {
            errno = EBADF;
            return -1;
        }
        Node& n = *it->second;
        n.log.push_back(req);
        if (n.gone) {
            errno = ENODEV;
            return -1;
        }
        int r = handle(n, req, arg);
        // Any request may change what a waiter looks for: QBUF satisfies waitQueued, for instance.
        // Notifying here covers them all, so handle need not do it.
        cv_.notify_all();
        return r;
    }

private:
    static int fail(int e) {
        errno = e;
        return -1;
    }

    // The pointer leads into the node's own list and holds only while that list is unchanged. Null
    // means the format is not offered.
    const Format* findFormat(Node& n, uint32_t fourcc) {
        for (auto& f : n.formats)
            if (f.fourcc == fourcc)
                return &f;
        return nullptr;
    }

    // Runs with the mutex held and takes arg to be the structure that belongs to req. In the
    // enumerations, EINVAL for an index past the end is how the caller learns that the list is
    // finished.
    int handle(Node& n, unsigned long req, void* arg) {
        switch (req) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            *c = {};
            copyName(c->card, sizeof c->card, n.card);
            copyName(c->driver, sizeof c->driver, n.driver);
            copyName(c->bus_info, sizeof c->bus_info, n.bus);
            // The added flag tells the caller that device_caps is filled in as well.
            c->capabilities = n.caps | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = n.caps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            if (d->index >= n.formats.size())
                return fail(EINVAL);
            auto& f = n.formats[d->index];
            d->pixelformat = f.fourcc;
            d->flags = f.flags;
            copyName(d->description, sizeof d->description, f.description);
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            auto* f = findFormat(n, s->pixel_format);
            if (!f || s->index >= f->sizes.size())
                return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {f->sizes[s->index].w, f->sizes[s->index].h};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* s = static_cast<v4l2_frmivalenum*>(arg);
            auto* f = findFormat(n, s->pixel_format);
            if (!f)
                return fail(EINVAL);
            // Intervals belong to one exact size, so a size that is not listed fails at index 0.
            for (auto& z : f->sizes)
                if (z.w == s->width && z.h == s->height && s->index < z.intervals.size()) {
                    s->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                    s->discrete = {z.intervals[s->index].first, z.intervals[s->index].second};
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_G_FMT:
            static_cast<v4l2_format*>(arg)->fmt.pix = n.pix;
            return 0;
        case VIDIOC_S_FMT: {
            if (n.streaming)
                return fail(EBUSY);
            auto& p = static_cast<v4l2_format*>(arg)->fmt.pix;
            const Format* f = findFormat(n, p.pixelformat);
            // An unknown format is not an error: the first one offered takes its place, and the
            // caller has to read back what it was given. The node therefore needs at least one
            // format.
            if (!f)
                f = &n.formats.front();
            // Nearest size the format offers.
            const Size* best = &f->sizes.front();
            // The last listed size that fits both ways wins, else the first. With 640x480 and
            // 1280x720 on offer, 800x600 gives 640x480, and so does 100x100, although it is larger
            // than asked.
            for (auto& z : f->sizes)
                if (z.w <= p.width && z.h <= p.height)
                    best = &z;
            p.pixelformat = f->fourcc;
            p.width = best->w;
            p.height = best->h;
            p.bytesperline = f->fourcc == V4L2_PIX_FMT_YUYV ? best->w * 2 : 0;
            // YUYV takes two bytes a pixel, 614400 for 640x480. Other formats get half a byte a
            // pixel, 153600, as an upper bound. REQBUFS sizes the buffers from this, so the format
            // has to be set first.
            p.sizeimage =
                f->fourcc == V4L2_PIX_FMT_YUYV ? best->w * best->h * 2 : best->w * best->h / 2;
            n.pix = p;
            return 0;
        }
        case VIDIOC_G_PARM:
            static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = n.interval;
            return 0;
        case VIDIOC_S_PARM:
            // The interval is stored as given, without a look at the ones listed for the size.
            n.interval = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
            return 0;
        case VIDIOC_ENUMINPUT: {
            auto* in = static_cast<v4l2_input*>(arg);
            if (in->index >= n.inputs.size())
                return fail(EINVAL);
            *in = n.inputs[in->index];
            return 0;
        }
        case VIDIOC_G_INPUT:
            *static_cast<int*>(arg) = n.input;
            return 0;
        case VIDIOC_S_INPUT: {
            int i = *static_cast<int*>(arg);
            if (i < 0 || size_t(i) >= n.inputs.size())
                return fail(EINVAL);
            n.input = i;
            return 0;
        }
        case VIDIOC_ENUMAUDIO: {
            auto* a = static_cast<v4l2_audio*>(arg);
            if (a->index >= n.audios.size())
                return fail(EINVAL);
            *a = n.audios[a->index];
            return 0;
        }
        case VIDIOC_G_AUDIO:
            if (n.audios.empty())
                return fail(EINVAL);
            *static_cast<v4l2_audio*>(arg) = n.audios[n.audio];
            return 0;
        case VIDIOC_S_AUDIO: {
            auto* a = static_cast<v4l2_audio*>(arg);
            if (a->index >= n.audios.size())
                return fail(EINVAL);
            n.audio = a->index;
            return 0;
        }
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            // With the flag set, the caller asks for the first control above the given id, and the
            // flag alone starts from 0. The scan takes the first match, so ctrls must be in rising
            // id order or some would be skipped.
            if (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
                uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
                for (auto& c : n.ctrls)
                    if (c.q.id > after) {
                        *q = c.q;
                        return 0;
                    }
                return fail(EINVAL);
            }
            for (auto& c : n.ctrls)
                if (c.q.id == q->id) {
                    *q = c.q;
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            for (auto& c : n.ctrls)
                if (c.q.id == m->id && m->index < c.menu.size()) {
                    copyName(m->name, sizeof m->name, c.menu[m->index]);
                    return 0;
                }
            return fail(EINVAL);
        }
        // Reading and writing share the lookup, and an unknown id fails both.
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            for (auto& c : n.ctrls)
                if (c.q.id == v->id) {
                    if (req == VIDIOC_G_CTRL) {
                        v->value = c.value;
                    } else {
                        // A value out of range leaves the old one in place: 256 for a control of 0
                        // to 255 gives ERANGE.
                        if (v->value < c.q.minimum || v->value > c.q.maximum)
                            return fail(ERANGE);
                        c.value = v->value;
                    }
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_G_TUNER: {
            if (!n.tuner)
                return fail(EINVAL);
            auto* t = static_cast<v4l2_tuner*>(arg);
            copyName(t->name, sizeof t->name, "Tuner TV");
            // V4L2 counts tuner frequencies in steps of 62.5 kHz unless a capability flag says
            // otherwise, so 16 make a MHz: 44 * 16 = 704 is 44 MHz.
            t->rangelow = 44 * 16;
            t->rangehigh = 958 * 16;
            t->signal = 0xffff;
            t->audmode = n.audmode;
            t->rxsubchans = V4L2_TUNER_SUB_STEREO;
            return 0;
        }
        case VIDIOC_S_TUNER:
            // Of the structure passed in, the audio mode alone is kept.
            n.audmode = static_cast<v4l2_tuner*>(arg)->audmode;
            return 0;
        case VIDIOC_G_FREQUENCY:
            if (!n.tuner)
                return fail(EINVAL);
            static_cast<v4l2_frequency*>(arg)->frequency = n.frequency;
            return 0;
        case VIDIOC_S_FREQUENCY:
            if (!n.tuner)
                return fail(EINVAL);
            n.frequency = static_cast<v4l2_frequency*>(arg)->frequency;
            return 0;
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (n.streaming)
                return fail(EBUSY);
            // All the buffers asked for are granted, and a count of 0 releases them. Each has at
            // least one byte, even if no format has set sizeimage.
            n.buffers.assign(r->count,
                             std::vector<uint8_t>(std::max<uint32_t>(n.pix.sizeimage, 1)));
            // Indexes into the old set may not exist in the new one, so both lists start empty.
            n.queued.clear();
            n.done.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= n.buffers.size())
                return fail(EINVAL);
            b->length = static_cast<uint32_t>(n.buffers[b->index].size());
            // Gives the token that mmap divides by 4096 to find the buffer again.
            b->m.offset = b->index * 4096;
            return 0;
        }
        case VIDIOC_QBUF:
            // The index must be one granted by REQBUFS, since push uses it directly. Queueing
            // before STREAMON is allowed.
            n.queued.push_back(static_cast<v4l2_buffer*>(arg)->index);
            return 0;
        case VIDIOC_DQBUF: {
            // This does not block: with no finished frame it fails at once with EAGAIN, so waiting
            // is left to poll.
            if (n.done.empty())
                return fail(EAGAIN);
            auto d = n.done.front();
            n.done.pop_front();
            auto* b = static_cast<v4l2_buffer*>(arg);
            b->index = d.index;
            b->sequence = d.sequence;
            b->bytesused = d.bytes;
            b->timestamp = d.ts;
            // The driver is told that timestamps are on the monotonic clock. Flags given to push,
            // such as an error mark, pass through.
            b->flags = d.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            return 0;
        }
        case VIDIOC_STREAMON:
            n.streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            // Finished frames not yet fetched are lost, and the buffers, though still allocated,
            // must be queued again before the next start.
            n.streaming = false;
            n.queued.clear();
            n.done.clear();
            return 0;
        default:
            // The answer Linux gives for a request that a device does not support.
            return fail(ENOTTY);
        }
    }

    std::mutex m_;
    // Frame waits and queue waits share this one variable, so wake-ups use notify_all: notify_one
    // could wake the wrong waiter.
    std::condition_variable cv_;
    std::map<int, std::shared_ptr<Node>> fds_;
    int next_ = 100;
};

// audioset is a bit mask over the audio inputs: 1 selects audio 0, and 2 selects audio 1. Fields
// not set here stay zero.
inline v4l2_input input(uint32_t index, const char* name, uint32_t type, uint32_t audioset) {
    v4l2_input in{};
    in.index = index;
    copyName(in.name, sizeof in.name, name);
    in.type = type;
    in.audioset = audioset;
    return in;
}

inline v4l2_audio audio(uint32_t index, const char* name) {
    v4l2_audio a{};
    a.index = index;
    copyName(a.name, sizeof a.name, name);
    return a;
}

// The control starts at its default value, with a step of 1 and no flags.
inline Ctrl control(uint32_t id, const char* name, uint32_t type, int32_t min, int32_t max,
                    int32_t def, std::vector<std::string> menu = {}) {
    Ctrl c{};
    c.q.id = id;
    copyName(c.q.name, sizeof c.q.name, name);
    c.q.type = type;
    c.q.minimum = min;
    c.q.maximum = max;
    c.q.step = 1;
    c.q.default_value = def;
    c.menu = std::move(menu);
    c.value = def;
    return c;
}

// A TV card: YUYV and MJPEG, a tuner, composite and S-Video, four controls.
inline std::shared_ptr<Node> tvCard(Kernel& k, const std::string& path) {
    auto n = k.add(path);
    // YUYV comes first, which makes it the fallback for unknown formats, and each size list rises
    // as the size choice needs.
    n->formats = {
        {V4L2_PIX_FMT_YUYV,
         "YUYV 4:2:2",
         0,
         {{320, 240, {{1, 30}, {1, 25}}}, {640, 480, {{1, 30}, {1, 15}}}}},
        {V4L2_PIX_FMT_MJPEG,
         "Motion-JPEG",
         V4L2_FMT_FLAG_COMPRESSED,
         {{640, 480, {{1, 30}}}, {1280, 720, {{1, 30}}}}},
    };
    n->inputs = {input(0, "Television", V4L2_INPUT_TYPE_TUNER, 1),
                 input(1, "Composite1", V4L2_INPUT_TYPE_CAMERA, 2),
                 input(2, "S-Video", V4L2_INPUT_TYPE_CAMERA, 2)};
    n->inputs[0].tuner = 0;
    n->audios = {audio(0, "Tuner audio"), audio(1, "Line in")};
    // Without this, tuner and frequency queries fail with EINVAL.
    n->tuner = true;
    // Listed in rising id order, which stepping from one control to the next depends on.
    n->ctrls = {control(V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, 0, 255, 128),
                control(V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 127, 64),
                control(V4L2_CID_AUTOGAIN, "Gain, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1),
                control(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", V4L2_CTRL_TYPE_MENU,
                        0, 2, 1, {"Disabled", "50 Hz", "60 Hz"})};
    // What a format query returns before the driver sets one, so it must agree with itself: 320
    // pixels of two bytes make the 640-byte line. The node's default interval of 1/25 is one that
    // this size offers.
    n->pix.pixelformat = V4L2_PIX_FMT_YUYV;
    n->pix.width = 320;
    n->pix.height = 240;
    n->pix.bytesperline = 640;
    n->pix.sizeimage = 320 * 240 * 2;
    return n;
}

} // namespace fakev4l2
