// The DV Splitter: interleaved DV in; out, one video output carrying each whole frame
// ('dvsd') and one 16-bit PCM output per stereo pair of the tape. The outputs appear
// when the input connects, from the format the source declares; the sound of each frame
// is de-shuffled by libdv. Sample times and media times pass through unchanged.
//
// Threads: pins and connections (CheckInput, InputConnected) on the user-interface
// thread; OnPaused on the state thread; Receive and EndOfStream on the input's streaming
// thread, which delivers to every output; the counts on any thread.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/DVAudio.h"

#include <atomic>
#include <memory>
#include <vector>

namespace ds {

class TDVSplitter : public TBCBaseFilter {
public:
    TDVSplitter();
    ~TDVSplitter() override;

    int GetPinCount() override;
    TBCBasePin* GetPin(int n) override;

    // Frames of this run whose sound was damaged (packs of another system than the
    // frame's, or unreadable once sound flows) and given as silence. Any thread.
    int64_t DamagedAudioFrames() const { return m_damagedAudioFrames; }
    // Frames of this run not split at all: not whole, or not of the stream's system.
    // Any thread.
    int64_t DroppedFrames() const { return m_droppedFrames; }

    // --- for the pins
    HRESULT CheckInput(const AM_MEDIA_TYPE* pmt);
    HRESULT InputConnected(const AM_MEDIA_TYPE& mt);
    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();

    class InputPin;
    class OutputPin;

private:
    std::unique_ptr<InputPin> m_input;
    std::vector<std::unique_ptr<OutputPin>> m_outputs; // video, then audio pairs
    dv::AudioDecoder m_audio;
    int m_audioRate = 48000;   // what the audio outputs were connected with
    int m_sentRate = 0;        // what the last audio samples said
    int64_t m_audioFrames = 0; // frames of this run offered to the audio decoder
    std::atomic<int64_t> m_damagedAudioFrames{0};
    std::atomic<int64_t> m_droppedFrames{0};
    AM_MEDIA_TYPE m_rateTypes[3]; // 48, 44.1 and 32 kHz, made at connection time
    bool m_pal = true;

protected:
    HRESULT OnPaused(bool fromStopped) override;
};

// The output formats the splitter gives for a system and a rate.
AM_MEDIA_TYPE MakeDvVideoType(bool pal);
AM_MEDIA_TYPE MakeDvInterleavedType(bool pal, int audioRate = 48000, int pairs = 1);

void RegisterDVSplitter();

} // namespace ds
