// The AVI multiplexer: every connected input becomes a stream of an OpenDML AVI file
// written through the byte stream of the file writer behind its output. Pin 0 is the
// output; inputs follow from pin 1, a free one always last. Headers are written when
// the filter starts and completed when it stops, before Stop returns; a run stopped before
// its first picture removes its file.
//
// Threads: pins, connections, the interleaving settings and SetRiffLimit on the
// user-interface thread while stopped; OnPaused and OnStopped on the state thread;
// Receive on each input's streaming thread. The inputs' threads and the state thread
// share the file under m_writeLock, the last lock taken: nothing is called under it but
// the file writer's byte stream.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/filters/AviWriter.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ds {

enum InterleavingMode {
    INTERLEAVE_NONE = 0,
    INTERLEAVE_CAPTURE = 1,
    INTERLEAVE_FULL = 2,
    INTERLEAVE_NONE_BUFFERED = 3,
};

class IConfigInterleaving : public virtual IUnknown {
public:
    virtual HRESULT put_Mode(InterleavingMode mode) = 0;
    virtual HRESULT get_Mode(InterleavingMode* mode) = 0;
    virtual HRESULT put_Interleaving(const REFERENCE_TIME* interleave,
                                     const REFERENCE_TIME* preroll) = 0;
    virtual HRESULT get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) = 0;
};

class TAviMux : public TBCBaseFilter, public IConfigInterleaving {
public:
    TAviMux();
    ~TAviMux() override;

    int GetPinCount() override;
    TBCBasePin* GetPin(int n) override;

    HRESULT put_Mode(InterleavingMode mode) override;
    HRESULT get_Mode(InterleavingMode* mode) override;
    HRESULT put_Interleaving(const REFERENCE_TIME* interleave,
                             const REFERENCE_TIME* preroll) override;
    HRESULT get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) override;

    // Size limit of each RIFF part (1 GiB); smaller values let tests see the rollover.
    void SetRiffLimit(uint64_t bytes) { m_riffLimit = bytes; }

    class InputPin;
    class OutputPin;

    // --- for the pins
    void InputConnected();
    HRESULT Receive(InputPin* pin, IMediaSample* sample);

protected:
    HRESULT OnPaused(bool fromStopped) override;
    void OnStopped() override;

private:
    class StreamOutput;
    // Raises EC_ERRORABORT once per run with what the file's stream answered.
    void fail();
    HRESULT writeError() const;
    bool ensureBegun();
    // Removes the file of the file writer behind the output; the state thread, stopped.
    void removeFile();

    std::unique_ptr<OutputPin> m_output;
    std::vector<std::unique_ptr<InputPin>> m_inputs;
    std::atomic<InterleavingMode> m_mode{INTERLEAVE_CAPTURE};
    REFERENCE_TIME m_interleave = UNITS, m_preroll = 0;
    uint64_t m_riffLimit = AviWriter::DefaultRiffLimit;

    std::mutex m_writeLock; // the inputs' streaming threads share one file
    std::unique_ptr<StreamOutput> m_out;
    std::unique_ptr<AviWriter> m_writer;
    bool m_failed = false;
    bool m_begun = false;
};

// Registers the multiplexer and the AVI output of the capture-graph builder (the
// multiplexer with a file writer behind it).
void RegisterAviMux();

} // namespace ds
