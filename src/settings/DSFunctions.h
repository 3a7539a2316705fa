// Services over the media stack and the system: free disk space, the two snapshot
// beeps and the installed DirectX version.
#pragma once

#include <cstdint>
#include <string>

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
