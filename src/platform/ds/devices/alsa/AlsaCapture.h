// ALSA capture: the capture PCMs of the sound cards, one PCM read as 16-bit interleaved frames
// on a thread of its own with times from the audio position, and a card's simple mixer whose
// capture elements are the sound card's inputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;
typedef struct _snd_config snd_config_t;
typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;

namespace ds::alsa {

struct PcmInfo {
    std::string pcmName;  // what to open: plughw:CARD=<id>,DEV=<n> (converts rate and format)
    std::string cardId;   // the card's stable identifier
    std::string cardName; // "HDA Intel PCH"
    std::string deviceName;
    int card = -1;
    int device = -1;
    std::string friendlyName() const;
    std::string moniker() const; // the same for the same card and device across replugs
};

// The capture PCMs of every card, in card and device order.
std::vector<PcmInfo> enumerateCapture();

struct HardwareCaps {
    std::vector<unsigned> rates; // the usual rates the PCM accepts
    unsigned channelsMin = 0, channelsMax = 0;
    unsigned long periodMin = 0, periodMax = 0; // frames
    unsigned long bufferMin = 0, bufferMax = 0;
};

// One block of captured frames; the data is valid until the callback returns.
struct AudioBlock {
    const int16_t* data = nullptr;
    unsigned long frames = 0;
    int64_t position = 0;       // frames captured before this block since start
    bool discontinuity = false; // an overrun lost frames just before this block
};

class AlsaCapture {
public:
    using BlockHandler = std::function<void(const AudioBlock&)>;
    using LostHandler = std::function<void()>;

    AlsaCapture();
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    bool open(const std::string& pcmName);
    // Opens a PCM defined by configuration text of ALSA's own syntax (tests use the file
    // plug-in this way).
    bool openFromConfig(const std::string& configText, const std::string& pcmName);
    void close();
    bool isOpen() const { return pcm_ != nullptr; }

    HardwareCaps caps() const;
    // 16-bit little-endian interleaved at rate and channels; periodFrames is the block size.
    bool configure(unsigned rate, unsigned channels, unsigned long periodFrames);
    unsigned rate() const { return rate_; }
    unsigned channels() const { return channels_; }
    unsigned long periodFrames() const { return period_; }

    // Reading on the caller's thread: begin, read blocks, end.
    bool begin();
    enum class Read { Data, Timeout, Lost };
    // Up to maxFrames into dst; discontinuity tells that an overrun lost frames before them.
    Read read(int16_t* dst, unsigned long maxFrames, int timeoutMs, unsigned long& frames,
              bool& discontinuity);
    void end();

    bool start(BlockHandler onBlock, LostHandler onLost);
    void stop();
    bool streaming() const { return thread_.joinable(); }
    int64_t position() const { return position_.load(); }
    uint64_t overruns() const { return overruns_.load(); }

private:
    void run();

    snd_pcm_t* pcm_ = nullptr;
    snd_config_t* config_ = nullptr;
    unsigned rate_ = 0, channels_ = 0;
    unsigned long period_ = 0;
    std::vector<int16_t> buffer_;
    BlockHandler onBlock_;
    LostHandler onLost_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> position_{0};
    std::atomic<uint64_t> overruns_{0};
};

// A card's capture inputs as its simple mixer lists them: the elements with a capture switch.
class AlsaMixer {
public:
    AlsaMixer() = default;
    ~AlsaMixer();
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    bool open(const std::string& ctlName); // "hw:<card>"
    void close();
    const std::vector<std::string>& inputs() const { return names_; }
    bool enabled(size_t i) const;
    bool setEnabled(size_t i, bool on);

private:
    snd_mixer_t* mixer_ = nullptr;
    std::vector<std::string> names_;
    std::vector<snd_mixer_elem_t*> elems_;
};

} // namespace ds::alsa
