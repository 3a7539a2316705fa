// Services over the media stack and the system: binding a filter component to an
// installed filter, the video compressor list, free disk space, the two snapshot beeps
// and the installed DirectX version.
//
// Threads: the user-interface thread (filter components, the device enumerator and the
// registry belong to it); DiskFreeBytes, PlayBeep0, PlayBeep1 and
// DirectXVersionFromValue may also run on any other thread.
#pragma once

#include "platform/ds/core/Guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ds {
class TFilter;
}

// Takes filter out of its graph and binds it to the first entry of the category whose
// class identifier is clsid; false when there is none.
bool SelectFilterByCLSID(const ds::GUID& category, const ds::CLSID& clsid, ds::TFilter& filter);
// The same with the last entry whose friendly name equals name, without regard to case.
bool SelectFilterByName(const ds::GUID& category, const std::string& name, ds::TFilter& filter);
// Empties list and adds the friendly name of every installed video compressor, in
// enumeration order; false, keeping the names added so far, on an error.
bool FillVideoCompressors(std::vector<std::string>& list);

// Free bytes of the volume that holds path (all of them, not the caller's quota);
// 0 when the volume cannot be queried.
int64_t DiskFreeBytes(const std::string& path);
// A snapshot is being taken now / comes in one to four seconds. Never wait.
void PlayBeep0();
void PlayBeep1();
// "9.0c" for the registry value 4.09.00.0904; "Erreur" when it cannot be read.
std::string DirectXVersionText();
// The version text read from a registry value of the form a.bb.cc.dddd.
std::string DirectXVersionFromValue(const std::string& value);
// The number before the first "." of DirectXVersionText, 0 when there is none.
int DirectXMajorVersion();
