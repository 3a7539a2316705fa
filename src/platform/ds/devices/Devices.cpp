// The capture drivers of this library, one registration each.
#include "platform/ds/devices/Devices.h"

#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"

namespace ds {

// Runs the driver registrations in a fixed order on the first call, the virtual control last,
// after the virtual devices it follows. The flag is set before the work and has no lock, so calls
// must stay on one thread.
void RegisterDevices() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterV4l2Devices();
    RegisterAlsaDevices();
    RegisterFirewireDevices();
    virt::RegisterVirtualVideoDevice();
    virt::RegisterVirtualSoundDevice();
    virt::RegisterVirtualMpegDevice();
    virt::RegisterVirtualDVCamcorder();
    virt::StartVirtualControl();
}

} // namespace ds
