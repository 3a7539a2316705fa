// The capture filter of a V4L2 node, as the device enumerator's video input entries create it.
#pragma once

#include "platform/ds/core/ds.h"

#include <string>

namespace ds::v4l2 {

// A capture filter on the node at path; empty when the node cannot be opened.
ComPtr<IBaseFilter> CreateV4l2Filter(const std::string& path);

} // namespace ds::v4l2
