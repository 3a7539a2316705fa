// The capture-graph builder over one filter graph, and the table of output writers
// that SetOutputFileName adds by container subtype (the AVI multiplexer with its
// file writer, the Windows Media writer), which the writer filters register.
// Threads: the builder is used on the user-interface thread, like the graph it builds;
// the writer table is filled at start-up, before any graph exists, and only read after.
#pragma once

#include "platform/ds/core/Interfaces.h"

#include <functional>

namespace ds {

ComPtr<ICaptureGraphBuilder2> CreateCaptureGraphBuilder();

// Adds to graph the filters that write fileName as a container of this subtype;
// returns the multiplexer (or writer) and the file sink.
using OutputWriterFactory =
    std::function<HRESULT(IGraphBuilder* graph, const std::string& fileName,
                          ComPtr<IBaseFilter>& mux, ComPtr<IFileSinkFilter>& sink)>;
void RegisterOutputWriter(const GUID& subtype, OutputWriterFactory factory);

} // namespace ds
