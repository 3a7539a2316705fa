// One V4L2 capture node: what it offers (formats, sizes, frame intervals, inputs, audio inputs,
// tuner, controls), its configuration, and mmap streaming on a thread of its own. The capture
// filter of the device enumerator stands on it.
#pragma once

#include "platform/ds/devices/v4l2/V4l2Io.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ds::v4l2 {

struct Fraction {
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    bool operator==(const Fraction&) const = default;
};

struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Fraction> intervals; // seconds per frame, fastest first as the driver lists them
};

struct PixelFormat {
    uint32_t fourcc = 0;
    std::string description;
    bool compressed = false;
    std::vector<FrameSize> sizes;
};

struct Input {
    uint32_t index = 0;
    std::string name;
    uint32_t type = 0; // V4L2_INPUT_TYPE_TUNER or _CAMERA
    uint32_t audioset = 0;
    uint32_t tuner = 0;
};

struct AudioInput {
    uint32_t index = 0;
    std::string name;
};

struct Control {
    enum Kind { Integer, Boolean, Menu };
    uint32_t id = 0;
    std::string name;
    Kind kind = Integer;
    int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    std::vector<std::pair<int32_t, std::string>> items; // menu entries
};

struct TunerInfo {
    std::string name;
    uint32_t rangeLow = 0, rangeHigh = 0; // in units of 62.5 kHz (or 62.5 Hz with the low flag)
    bool lowUnits = false;
    uint32_t signal = 0;
    uint32_t audmode = 0;
    uint32_t rxsubchans = 0;
};

struct NodeInfo {
    std::string path;
    std::string card;
    std::string driver;
    std::string busInfo;
    // Stays the same for the same device on the same port across replugs and node renumbering.
    std::string moniker() const;
};

// A delivered frame. The data lives in the driver's buffer until the callback returns.
struct Frame {
    const uint8_t* data = nullptr;
    size_t length = 0;
    int64_t timestamp100ns = 0; // the driver's time (CLOCK_MONOTONIC), in 100 ns units
    uint32_t sequence = 0;
    uint32_t droppedBefore = 0; // frames the driver skipped just before this one
};

class V4l2Device {
public:
    using FrameHandler = std::function<void(const Frame&)>;
    using LostHandler = std::function<void()>;

    explicit V4l2Device(V4l2Io& io = v4l2::io());
    ~V4l2Device();
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    // Every node that captures video by streaming, in node order.
    static std::vector<NodeInfo> enumerate(V4l2Io& io = v4l2::io());

    bool open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const NodeInfo& info() const { return info_; }

    // Read at open.
    const std::vector<PixelFormat>& formats() const { return formats_; }
    const std::vector<Input>& inputs() const { return inputs_; }
    const std::vector<AudioInput>& audioInputs() const { return audioInputs_; }
    const std::vector<Control>& controls() const { return controls_; }

    int currentInput();
    bool setInput(uint32_t index);
    int currentAudioInput();
    bool setAudioInput(uint32_t index);

    bool getControl(uint32_t id, int32_t& value);
    bool setControl(uint32_t id, int32_t value);

    bool hasTuner() const { return hasTuner_; }
    bool tunerInfo(TunerInfo& out);
    bool frequency(uint32_t& value);
    bool setFrequency(uint32_t value);
    bool setAudioMode(uint32_t audmode);

    // Sets the capture format and frame interval; what the driver granted is read back.
    bool setFormat(uint32_t fourcc, uint32_t width, uint32_t height, Fraction interval);
    uint32_t fourcc() const { return fourcc_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t bytesPerLine() const { return bytesPerLine_; }
    uint32_t imageSize() const { return imageSize_; }
    Fraction interval() const { return interval_; }

    // Maps and queues the buffers and starts the stream, for captureOne on the caller's thread.
    bool streamOn(unsigned bufferCount);
    void streamOff();
    enum class Capture { Frame, Timeout, Lost };
    // Waits up to timeoutMs for one frame and hands it to onFrame before the buffer goes back
    // to the driver. Allocates nothing.
    template <class Handler>
    Capture captureOne(int timeoutMs, Handler&& onFrame) {
        Frame f;
        uint32_t index = 0;
        Capture c = dequeue(timeoutMs, f, index);
        if (c == Capture::Frame) {
            onFrame(f);
            requeue(index);
        }
        return c;
    }

    // Maps the buffers and starts the streaming thread, which calls onFrame for every frame and
    // onLost once when the node goes away; neither may block for long.
    bool start(unsigned bufferCount, FrameHandler onFrame, LostHandler onLost);
    void stop();
    bool streaming() const { return streamOn_; }
    bool lost() const { return lost_.load(); }
    uint64_t framesDelivered() const { return delivered_.load(); }
    uint64_t framesDropped() const { return dropped_.load(); }

private:
    int xioctl(unsigned long request, void* arg);
    void readFormats();
    void readInputs();
    void readControls();
    void run();
    void unmapBuffers();
    Capture dequeue(int timeoutMs, Frame& f, uint32_t& index);
    void requeue(uint32_t index);

    V4l2Io& io_;
    int fd_ = -1;
    NodeInfo info_;
    std::vector<PixelFormat> formats_;
    std::vector<Input> inputs_;
    std::vector<AudioInput> audioInputs_;
    std::vector<Control> controls_;
    bool hasTuner_ = false;
    uint32_t fourcc_ = 0, width_ = 0, height_ = 0, bytesPerLine_ = 0, imageSize_ = 0;
    Fraction interval_;

    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    std::vector<Buffer> buffers_;
    FrameHandler onFrame_;
    LostHandler onLost_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> dropped_{0};
    bool streamOn_ = false;
    bool firstFrame_ = true;
    uint32_t expected_ = 0;
};

} // namespace ds::v4l2
