// The settings file reader on any text: whatever it keeps must be written and read back
// as the same tree, so that a file saved by the program loses nothing at the next start.
#include "FuzzSupport.h"
#include "platform/win/RegistryText.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    win::RegistryKeyNode tree;
    win::ReadRegistryText(text, win::HKEY_CURRENT_USER, tree);
    const std::string written = win::WriteRegistryText(tree, win::HKEY_CURRENT_USER);

    win::RegistryKeyNode again;
    fuzz::check(win::ReadRegistryText(written, win::HKEY_CURRENT_USER, again),
                "the text the writer made reads as damaged");
    fuzz::check(win::WriteRegistryText(again, win::HKEY_CURRENT_USER) == written,
                "a tree written and read back is not the same tree");
    return 0;
}
