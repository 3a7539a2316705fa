// The capture filter of a FireWire DV camcorder or deck, as the device enumerator's video
// input entries create it.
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
