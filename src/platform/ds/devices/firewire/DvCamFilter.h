// The capture filter of a FireWire DV camcorder or deck, as the device enumerator's video
// input entries create it.
// Threads: made and driven (formats, tape transport) on the user-interface thread; frames
// arrive on the receiver's thread and go downstream on the capture pin's streaming thread;
// a poller thread of its own reads the time code while the frames carry none. A device
// that goes away is told to the graph from the streaming thread (EC_DEVICE_LOST, which
// holds the filter until delivered). FeedDvCamFrame: any thread, as the receiver's.
#pragma once

#include "platform/ds/core/ds.h"
#include "platform/ds/devices/firewire/Avc.h"

#include <memory>

namespace ds::firewire {

// A filter for the unit; channel carries its AV/C commands (openAvcChannel for the bus).
ComPtr<IBaseFilter> CreateDvCamFilter(const DvUnitInfo& unit, std::unique_ptr<AvcChannel> channel);

// Hands a received frame to the filter as the frame receiver does; for tests without a bus.
void FeedDvCamFrame(IBaseFilter* filter, const uint8_t* frame, size_t length);

} // namespace ds::firewire
