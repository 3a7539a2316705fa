// The plug-in loader's name handling on any buffer a plug-in may fill: the name kept is
// text the rest of the program can show, compare and store (valid UTF-8 without control
// characters, at most the longest name kept), and a clean short name is kept as it was.
#include "FuzzSupport.h"
#include "capture/Plugin.h"
#include "platform/win/RegistryText.h"

#include <algorithm>

namespace {

// Characters of a valid UTF-8 text: its bytes that start one.
size_t characters(const std::string& s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* buffer = reinterpret_cast<const char*>(data);
    const std::string name = NomPluginPropre(buffer, size);
    fuzz::check(win::validUtf8(name), "a plug-in name that is not UTF-8");
    fuzz::check(
        std::none_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
        "a plug-in name with a control character");
    fuzz::check(characters(name) <= PluginNameMaxLength, "a plug-in name too long");

    const std::string given(buffer, std::find(buffer, buffer + size, '\0'));
    const bool clean =
        win::validUtf8(given) && std::none_of(given.begin(), given.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
    if (clean && characters(given) <= PluginNameMaxLength)
        fuzz::check(name == given, "a clean plug-in name was changed");
    return 0;
}
