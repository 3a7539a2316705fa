// The capture filter of a V4L2 node, as the device enumerator's video input entries create it.
// Threads: made and configured (formats, controls, crossbar) on the user-interface thread;
// the capture pin dequeues frames on its streaming thread, which also tells the graph of a
// node that vanished (EC_DEVICE_LOST).
#pragma once

#include "platform/ds/core/ds.h"

#include <string>

namespace ds::v4l2 {

// A capture filter on the node at path; empty when the node cannot be opened.
ComPtr<IBaseFilter> CreateV4l2Filter(const std::string& path);

} // namespace ds::v4l2
