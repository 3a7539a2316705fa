// SIGTERM, SIGINT and SIGHUP turned into a call on the user-interface thread, so a
// session logout or a kill closes the program through its ordinary close path. SIGXFSZ
// (a file grown past the size limit) is ignored meanwhile: the write fails instead, and
// the writer reports it like a full disk rather than the program dying mid-recording.
#pragma once

#include <functional>

namespace vcl {

// Installs the signal handlers and ignores SIGXFSZ (once per process; a second call
// replaces the callback). The callback runs from the Qt event loop of the calling thread, once
// per signal received. Call after the QApplication exists.
void InstallTerminationHandler(std::function<void()> onTerminate);
// Restores the default dispositions and drops the callback.
void RemoveTerminationHandler();

} // namespace vcl
