// Infinite pin tee: delivers each input sample synchronously to every connected
// output, in output order; each output gets its own sample header (times, media
// times, flags) over the shared read-only data. A new output appears whenever the
// last free one is connected; pins keep their indices.
// Threads: outputs connect and disconnect on the user-interface thread, also while the
// graph runs (recording branches come and go); Receive and EndOfStream come from the
// upstream streaming thread and deliver on it.
#pragma once

#include "platform/ds/core/ds.h"

#include <array>
#include <atomic>
#include <memory>

namespace ds {

class TInfiniteTee : public TBCBaseFilter {
public:
    TInfiniteTee();
    ~TInfiniteTee() override;

    int GetPinCount() override;
    TBCBasePin* GetPin(int n) override;

    // Called by the pins.
    HRESULT Receive(IMediaSample* pSample);
    HRESULT EndOfStream();
    void OutputConnected();
    bool InputConnected();
    const AM_MEDIA_TYPE& InputType();
    IMemAllocator* InputAllocator();

private:
    class InputPin;
    class OutputPin;
    // Outputs are only ever added (a streaming thread may be walking them meanwhile).
    static constexpr int kMaxOutputs = 32;
    std::unique_ptr<InputPin> m_input;
    std::array<std::unique_ptr<OutputPin>, kMaxOutputs> m_outputs;
    std::atomic<int> m_outputCount{0};
};

} // namespace ds
