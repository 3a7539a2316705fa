// The version-resource reader on any file: a file starting with "MZ" goes through the
// whole PE walk from its path; any other input is taken as a version block already read.
// Every query stays inside the block and answers the same when asked twice.
#include "FuzzSupport.h"
#include "platform/win/VersionInfo.h"

#include <cstring>

namespace {

// The sub-blocks the program asks for, and a few that only a damaged file would answer.
const char* const kQueries[] = {
    "\\",
    "\\VarFileInfo\\Translation",
    "\\StringFileInfo\\040C04E4\\FileVersion",
    "\\StringFileInfo\\040904B0\\ProductName",
    "\\StringFileInfo\\040c04e4\\CompanyName",
    "\\\\StringFileInfo\\\\",
    "\\a\\b\\c\\d\\e\\f",
};

void query(const std::vector<uint8_t>& info) {
    for (const char* q : kQueries) {
        std::vector<uint8_t> value;
        if (win::VerQueryValue(info, q, value)) {
            fuzz::check(value.size() <= info.size(), "a value larger than its block");
            std::vector<uint8_t> again;
            fuzz::check(win::VerQueryValue(info, q, again) && again == value,
                        "a query answers differently the second time");
        }
        std::string text;
        win::VerQueryText(info, q, text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 2 && std::memcmp(data, "MZ", 2) == 0) {
        fuzz::MemFile file(data, size);
        std::vector<uint8_t> info;
        const bool found = win::GetFileVersionInfo(file.path(), info);
        fuzz::check(win::GetFileVersionInfoSize(file.path()) == (found ? info.size() : 0),
                    "the size does not match the block read");
        if (found) {
            fuzz::check(info.size() <= size, "a block larger than its file");
            query(info);
        }
    } else {
        query(std::vector<uint8_t>(data, data + size));
    }
    return 0;
}
