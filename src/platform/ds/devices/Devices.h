// Registration of the capture drivers with the system device enumerator.
#pragma once

namespace ds {

// Registers every driver of this library (once; later calls do nothing). Call at start-up,
// on the user-interface thread, before the first enumeration.
void RegisterDevices();

void RegisterV4l2Devices();
void RegisterAlsaDevices();
void RegisterFirewireDevices();

} // namespace ds
