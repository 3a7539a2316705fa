// Version resources of program files: the VS_VERSIONINFO block of a PE file's
// resources, and queries into it. Files of this system (ELF) carry none.
//
// Threads: any thread; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

// Size of the file's version information, 0 when it has none (or is no PE file).
uint32_t GetFileVersionInfoSize(const std::string& fileName);
// The version information itself; false when there is none.
bool GetFileVersionInfo(const std::string& fileName, std::vector<uint8_t>& info);

// The value of a sub-block: "\" the fixed file information, "\VarFileInfo\Translation"
// the translation entries (language in the low 16 bits, code page in the high ones),
// "\StringFileInfo\<tag>\<key>" a text. Key names are compared without regard to case.
bool VerQueryValue(const std::vector<uint8_t>& info, const std::string& subBlock,
                   std::vector<uint8_t>& value);
// A text value, in UTF-8, without its terminating zero.
bool VerQueryText(const std::vector<uint8_t>& info, const std::string& subBlock, std::string& text);

// The French name of a language identifier ("Français (France)" for 0x040C).
std::string VerLanguageName(uint16_t language);

} // namespace win
