// Umbrella header of the filter-graph framework (namespace ds). Which thread calls what
// is said in each header; the lock rules are in BaseClasses.h.
#pragma once

#include "platform/ds/core/BaseClasses.h"
#include "platform/ds/core/CaptureGraphBuilder.h"
#include "platform/ds/core/Clock.h"
#include "platform/ds/core/Components.h"
#include "platform/ds/core/FilterGraph.h"
#include "platform/ds/core/FilterRegistry.h"
#include "platform/ds/core/FrameMailbox.h"
#include "platform/ds/core/Guid.h"
#include "platform/ds/core/HResult.h"
#include "platform/ds/core/Interfaces.h"
#include "platform/ds/core/MediaType.h"
#include "platform/ds/core/Renderer.h"
#include "platform/ds/core/Source.h"
#include "platform/ds/core/Transform.h"
#include "platform/ds/core/Unknown.h"
#include "platform/ds/core/Uuids.h"
