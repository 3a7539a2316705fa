// libiec61883 DV frame reception.
#include "platform/ds/devices/firewire/DvReceiver.h"

#include "platform/ds/devices/firewire/Avc.h"

#include <libiec61883/iec61883.h>
#include <libraw1394/raw1394.h>
#include <poll.h>

namespace ds::firewire {

// Receives a DV unit's frames on a thread of its own and passes each whole one to a handler.
// start() connects to the unit and launches run(), which polls the bus and lets libraw1394
// dispatch what arrived. That dispatch calls dvReceiverFrame, which accepts only complete frames
// of 120000 or 144000 bytes, notes the time code and then calls the handler. Time code and
// counters are atomics, so other threads can read them meanwhile. stop() joins the thread before
// closing the handles it uses, so a handler must not call it: the thread would join itself.
int dvReceiverFrame(unsigned char* data, int len, int complete, void* self) {
    auto* r = static_cast<DvReceiver*>(self);
    if (!complete || (len != 120000 && len != 144000))
        return 0; // a partial frame after a bus glitch: counted as dropped below
    auto* fb = static_cast<iec61883_dv_fb_t>(r->receiver_);
    unsigned incomplete = iec61883_dv_fb_get_incomplete(fb);
    unsigned dropped = incomplete - r->lastIncomplete_;
    r->lastIncomplete_ = incomplete;
    r->noteFrame(data, static_cast<size_t>(len));
    if (r->onFrame_)
        r->onFrame_(data, static_cast<size_t>(len), dropped);
    return 0;
}

DvReceiver::~DvReceiver() {
    stop();
}

bool DvReceiver::start(int port, uint16_t node, FrameHandler onFrame, LostHandler onLost) {
    if (running())
        return false;
    raw1394handle_t h = raw1394_new_handle_on_port(port);
    if (!h)
        return false;
    node_ = node;
    oplug_ = -1;
    iplug_ = -1;
    channel_ =
        iec61883_cmp_connect(h, node, &oplug_, raw1394_get_local_id(h), &iplug_, &bandwidth_);
    if (channel_ < 0)
        channel_ = 63; // a unit without plugs broadcasts on the default channel
    iec61883_dv_fb_t fb = iec61883_dv_fb_init(h, dvReceiverFrame, this);
    if (!fb || iec61883_dv_fb_start(fb, channel_) < 0) {
        if (fb)
            iec61883_dv_fb_close(fb);
        raw1394_destroy_handle(h);
        return false;
    }
    handle_ = h;
    receiver_ = fb;
    lastIncomplete_ = 0;
    onFrame_ = std::move(onFrame);
    onLost_ = std::move(onLost);
    stopping_.store(false);
    thread_ = std::thread([this] { run(); });
    return true;
}

void DvReceiver::stop() {
    if (!thread_.joinable())
        return;
    stopping_.store(true);
    thread_.join();
    auto* h = static_cast<raw1394handle_t>(handle_);
    iec61883_dv_fb_close(static_cast<iec61883_dv_fb_t>(receiver_));
    // Channel 63 without an output plug means start() fell back to the broadcast channel, so there
    // is no connection to break.
    if (channel_ != 63 || oplug_ >= 0)
        iec61883_cmp_disconnect(h, node_, oplug_, raw1394_get_local_id(h), iplug_, channel_,
                                bandwidth_);
    raw1394_destroy_handle(h);
    handle_ = receiver_ = nullptr;
    onFrame_ = nullptr;
    onLost_ = nullptr;
}

void DvReceiver::run() {
    auto* h = static_cast<raw1394handle_t>(handle_);
    while (!stopping_.load()) {
        pollfd p{raw1394_get_fd(h), POLLIN | POLLPRI, 0};
        // The timeout bounds how long stop() waits on a silent bus: stopping_ is looked at again
        // after 100 ms.
        int r = poll(&p, 1, 100);
        if (r == 0)
            continue;
        if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || raw1394_loop_iterate(h) < 0) {
            // The adapter or the unit went away.
            if (onLost_)
                onLost_();
            return;
        }
    }
}

void DvReceiver::noteFrame(const uint8_t* frame, size_t length) {
    frames_.fetch_add(1);
    uint32_t bcd;
    if (dvFrameTimecode(frame, length, bcd)) {
        // The value is stored before the flag, so a reader that sees the flag finds a time code
        // behind it.
        timecode_.store(bcd);
        hasTimecode_.store(true);
        framesWithout_.store(0);
    } else {
        framesWithout_.fetch_add(1);
    }
}

bool DvReceiver::lastTimecode(uint32_t& bcd) const {
    // One frame with a time code resets the count, so a run of up to 24 frames without one still
    // answers with the last value.
    if (!hasTimecode_.load() || framesWithout_.load() >= 25)
        return false;
    bcd = timecode_.load();
    return true;
}

} // namespace ds::firewire
