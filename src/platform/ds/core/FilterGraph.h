// The filter graph: holds filters under unique names, connects them directly or
// through registered converters, runs them with one reference clock, stops them
// downstream first, and brings their events to the user-interface thread.
// The object answers IGraphBuilder, IFilterGraph, IMediaControl, IMediaFilter
// (SetSyncSource, GetSyncSource), IMediaEventEx, IMediaEventSink and IFilterChain.
// Threads: IMediaEventSink::Notify from any thread, without waiting; everything else on
// the user-interface thread (Run, Pause and Stop on the state thread, which is that one).
#pragma once

#include "platform/ds/core/Interfaces.h"

namespace ds {

// Create on the user-interface thread: events are delivered on the creating thread.
ComPtr<IGraphBuilder> CreateFilterGraph();

// Downstream-first order of the graph's filters (the order of Stop, Pause and Run).
std::vector<ComPtr<IBaseFilter>> DownstreamFirst(const std::vector<ComPtr<IBaseFilter>>& filters);

// Pins of a filter in its order, optionally of one direction only.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir);
// The filter owning pin (nullptr for nullptr).
ComPtr<IBaseFilter> OwnerOf(IPin* pin);
// The graph name of a filter (empty outside a graph).
std::string NameOf(IBaseFilter* filter);

// What a graph does with an event handler's failure when no failure handler is attached:
// writes it to standard error.
void ReportHandlerFailure(int32_t code, const std::string& what);

} // namespace ds
