// SIGTERM, SIGINT and SIGHUP turned into a call on the user-interface thread, so a
// session logout or a kill closes the program through its ordinary close path.
#pragma once

#include <functional>

namespace vcl {

// Installs the signal handlers (once per process; a second call replaces the
// callback). The callback runs from the Qt event loop of the calling thread, once
// per signal received. Call after the QApplication exists.
void InstallTerminationHandler(std::function<void()> onTerminate);
// Restores the default dispositions and drops the callback.
void RemoveTerminationHandler();

} // namespace vcl
