// Registration of the system filters with the filter registry (for monikers,
// intelligent connection and the capture-graph builder's writers).
#pragma once

namespace ds {

// Registers every system filter once; later calls do nothing. User-interface thread.
void RegisterSystemFilters();

void RegisterInfiniteTee();
void RegisterColorConverter();
void RegisterAcmWrapper();
void RegisterFileWriter();
void RegisterSampleGrabber();
void RegisterVideoRenderer();
void RegisterAudioRenderer();

} // namespace ds
