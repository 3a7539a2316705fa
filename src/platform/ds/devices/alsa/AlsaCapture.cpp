// ALSA capture PCMs and mixers.
#include "platform/ds/devices/alsa/AlsaCapture.h"

#include <alsa/asoundlib.h>

namespace ds::alsa {

// Finds the sound cards' capture PCMs, reads one of them in blocks, and switches a card's capture
// inputs. A PCM is opened, configured and then begun; configure and begin refuse when the step
// before them is lacking, and close undoes them all. Blocks are then taken either by the caller
// with read and end, or by a thread that start creates, which uses the same read and hands each
// block to a callback until stop. Both ways advance one frame position and one overrun count,
// which begin sets back to zero.
std::string PcmInfo::friendlyName() const {
    // The device name is added only when it tells more than the card's: card "Desk" with device
    // "Line" gives "Desk - Line", while an empty or equal device name gives plain "Desk".
    return deviceName.empty() || deviceName == cardName ? cardName : cardName + " - " + deviceName;
}

std::string PcmInfo::moniker() const {
    // Built on the card's id, since its number can change with the order of plugging in; id "USB"
    // and device 0 give "alsa:USB:0".
    return "alsa:" + cardId + ":" + std::to_string(device);
}

std::vector<PcmInfo> enumerateCapture() {
    std::vector<PcmInfo> found;
    // -1 asks for the first card, and the library puts -1 back after the last, which ends the
    // loop. The device loop inside works the same way.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        std::string ctlName = "hw:" + std::to_string(card);
        snd_ctl_t* ctl = nullptr;
        // A card that can't be opened is passed over, so the others are still listed.
        if (snd_ctl_open(&ctl, ctlName.c_str(), 0) < 0)
            continue;
        snd_ctl_card_info_t* ci;
        snd_ctl_card_info_alloca(&ci);
        if (snd_ctl_card_info(ctl, ci) == 0) {
            int dev = -1;
            while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
                snd_pcm_info_t* pi;
                snd_pcm_info_alloca(&pi);
                snd_pcm_info_set_device(pi, static_cast<unsigned>(dev));
                snd_pcm_info_set_subdevice(pi, 0);
                snd_pcm_info_set_stream(pi, SND_PCM_STREAM_CAPTURE);
                if (snd_ctl_pcm_info(ctl, pi) < 0)
                    continue; // playback only
                PcmInfo p;
                p.card = card;
                p.device = dev;
                p.cardId = snd_ctl_card_info_get_id(ci);
                p.cardName = snd_ctl_card_info_get_name(ci);
                p.deviceName = snd_pcm_info_get_name(pi);
                p.pcmName = "plughw:CARD=" + p.cardId + ",DEV=" + std::to_string(dev);
                found.push_back(std::move(p));
            }
        }
        snd_ctl_close(ctl);
    }
    return found;
}

AlsaCapture::AlsaCapture() = default;

AlsaCapture::~AlsaCapture() {
    close();
}

bool AlsaCapture::open(const std::string& pcmName) {
    close();
    // A failed open leaves the pointer null, which isOpen and close rely on.
    return snd_pcm_open(&pcm_, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, 0) == 0 ||
           (pcm_ = nullptr, false);
}

bool AlsaCapture::openFromConfig(const std::string& configText, const std::string& pcmName) {
    close();
    snd_input_t* in = nullptr;
    if (snd_config_top(&config_) < 0)
        return false;
    if (snd_input_buffer_open(&in, configText.data(), static_cast<ssize_t>(configText.size())) <
        0) {
        close();
        return false;
    }
    // The text is loaded into a configuration tree of this object's own, so the PCM name is looked
    // up there. The tree is kept in config_ until close.
    int err = snd_config_load(config_, in);
    snd_input_close(in);
    if (err < 0 ||
        snd_pcm_open_lconf(&pcm_, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, 0, config_) < 0) {
        // Null before close, so that close frees only the configuration and doesn't close a PCM
        // that never opened.
        pcm_ = nullptr;
        close();
        return false;
    }
    return true;
}

void AlsaCapture::close() {
    // The capture thread must be gone before its PCM is closed. Everything is then put back to
    // zero, so a second close does nothing and begin fails until configure has run again.
    stop();
    if (pcm_)
        snd_pcm_close(pcm_);
    pcm_ = nullptr;
    if (config_)
        snd_config_delete(config_);
    config_ = nullptr;
    rate_ = channels_ = 0;
    period_ = 0;
}

HardwareCaps AlsaCapture::caps() const {
    HardwareCaps c;
    if (!pcm_)
        return c;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm_, hw) < 0)
        return c;
    // Narrows the space to the one sample format configure uses, so the ranges read below hold for
    // it. Testing a rate doesn't narrow the space further, so each rate is tried against the same
    // one.
    snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE);
    static const unsigned usual[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
    for (unsigned r : usual)
        if (snd_pcm_hw_params_test_rate(pcm_, hw, r, 0) == 0)
            c.rates.push_back(r);
    snd_pcm_hw_params_get_channels_min(hw, &c.channelsMin);
    snd_pcm_hw_params_get_channels_max(hw, &c.channelsMax);
    int dir = 0;
    snd_pcm_uframes_t f = 0;
    if (snd_pcm_hw_params_get_period_size_min(hw, &f, &dir) == 0)
        c.periodMin = f;
    if (snd_pcm_hw_params_get_period_size_max(hw, &f, &dir) == 0)
        c.periodMax = f;
    if (snd_pcm_hw_params_get_buffer_size_min(hw, &f) == 0)
        c.bufferMin = f;
    if (snd_pcm_hw_params_get_buffer_size_max(hw, &f) == 0)
        c.bufferMax = f;
    return c;
}

bool AlsaCapture::configure(unsigned rate, unsigned channels, unsigned long periodFrames) {
    // Refused while the capture thread exists, because buffer_ is reallocated below and that
    // thread reads into it.
    if (!pcm_ || streaming() || rate == 0 || channels == 0 || periodFrames == 0)
        return false;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = periodFrames;
    snd_pcm_uframes_t buffer = periodFrames * 8;
    int dir = 0;
    // Each call narrows what the next may choose from. Rate and channels must be met exactly,
    // while period and buffer take the nearest size and write it back, so period_ can differ from
    // the request. Asking for 960 frames at 48000 Hz also asks for a buffer of 7680, or 160 ms of
    // slack for a late reader.
    if (snd_pcm_hw_params_any(pcm_, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hw, channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm_, hw, rate, 0) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, &dir) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer) < 0 ||
        snd_pcm_hw_params(pcm_, hw) < 0)
        return false;
    rate_ = rate;
    channels_ = channels;
    period_ = period;
    // The only buffer the capture thread uses, sized once here.
    buffer_.assign(period_ * channels_, 0);
    return true;
}

bool AlsaCapture::begin() {
    // A zero period means configure hasn't succeeded since the last close.
    if (!pcm_ || period_ == 0)
        return false;
    if (snd_pcm_prepare(pcm_) < 0 || snd_pcm_start(pcm_) < 0)
        return false;
    position_.store(0);
    overruns_.store(0);
    return true;
}

AlsaCapture::Read AlsaCapture::read(int16_t* dst, unsigned long maxFrames, int timeoutMs,
                                    unsigned long& frames, bool& discontinuity) {
    frames = 0;
    discontinuity = false;
    for (;;) {
        // Waiting with a timeout keeps a stop prompt when the card delivers nothing.
        int w = snd_pcm_wait(pcm_, timeoutMs);
        if (w == 0)
            return Read::Timeout;
        // An error from the wait goes down the same path as one from the read, so an overrun is
        // handled alike wherever it shows up. A read may return fewer frames than maxFrames.
        snd_pcm_sframes_t n = w < 0 ? w : snd_pcm_readi(pcm_, dst, maxFrames);
        if (n == -EAGAIN)
            return Read::Timeout;
        if (n == -EPIPE || n == -ESTRPIPE) {
            // Overrun or suspend: what was lost is gone; the next block says so.
            overruns_.fetch_add(1);
            discontinuity = true;
            // After an overrun, recovery leaves the stream prepared but not running. It has to be
            // started again, or the next wait would see no frames.
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0 && snd_pcm_start(pcm_) >= 0)
                continue;
            return Read::Lost;
        }
        if (n < 0)
            return Read::Lost;
        frames = static_cast<unsigned long>(n);
        position_.fetch_add(n);
        return Read::Data;
    }
}

void AlsaCapture::end() {
    if (pcm_)
        snd_pcm_drop(pcm_);
}

bool AlsaCapture::start(BlockHandler onBlock, LostHandler onLost) {
    // The handlers are stored only after begin succeeds and before the thread exists, so run reads
    // them without a lock.
    if (!pcm_ || streaming() || !begin())
        return false;
    onBlock_ = std::move(onBlock);
    onLost_ = std::move(onLost);
    stopping_.store(false);
    thread_ = std::thread([this] { run(); });
    return true;
}

void AlsaCapture::stop() {
    if (!thread_.joinable())
        return;
    // The order matters: the flag ends the loop within about one read timeout, the join makes sure
    // nobody is reading, and only then are the stream dropped and the handlers cleared. Without a
    // thread this returns at once, so a caller who used begin must call end.
    stopping_.store(true);
    thread_.join();
    end();
    onBlock_ = nullptr;
    onLost_ = nullptr;
}

void AlsaCapture::run() {
    while (!stopping_.load()) {
        unsigned long frames = 0;
        bool discontinuity = false;
        // Taken before the read, which advances the position; after two blocks of 960 frames the
        // third is given position 1920.
        int64_t before = position_.load();
        Read r = read(buffer_.data(), period_, 100, frames, discontinuity);
        if (r == Read::Timeout)
            continue;
        // The loss is reported on this thread, which then ends but stays joinable. streaming()
        // therefore remains true, and start refuses, until stop has joined it.
        if (r == Read::Lost) {
            if (onLost_)
                onLost_();
            return;
        }
        AudioBlock b;
        b.data = buffer_.data();
        b.frames = frames;
        b.position = before;
        b.discontinuity = discontinuity;
        if (onBlock_)
            onBlock_(b);
    }
}

AlsaMixer::~AlsaMixer() {
    close();
}

bool AlsaMixer::open(const std::string& ctlName) {
    close();
    if (snd_mixer_open(&mixer_, 0) < 0) {
        mixer_ = nullptr;
        return false;
    }
    if (snd_mixer_attach(mixer_, ctlName.c_str()) < 0 ||
        snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 || snd_mixer_load(mixer_) < 0) {
        close();
        return false;
    }
    // names_ and elems_ grow together, so one index serves both; the input pins keep that index.
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_capture_switch(e))
            continue;
        names_.push_back(snd_mixer_selem_get_name(e));
        elems_.push_back(e);
    }
    return true;
}

void AlsaMixer::close() {
    if (mixer_)
        snd_mixer_close(mixer_);
    mixer_ = nullptr;
    // The elements belong to the mixer just closed, so their pointers must not outlive it.
    names_.clear();
    elems_.clear();
}

bool AlsaMixer::enabled(size_t i) const {
    if (i >= elems_.size())
        return false;
    int v = 0;
    // The front left channel speaks for the whole element, as setEnabled writes all channels
    // alike.
    return snd_mixer_selem_get_capture_switch(elems_[i], SND_MIXER_SCHN_FRONT_LEFT, &v) == 0 &&
           v != 0;
}

bool AlsaMixer::setEnabled(size_t i, bool on) {
    if (i >= elems_.size())
        return false;
    return snd_mixer_selem_set_capture_switch_all(elems_[i], on ? 1 : 0) == 0;
}

} // namespace ds::alsa
