// The program carries the system libraries of its drivers and of the device notices in its
// needed list, so that a machine lacking one says so at start.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

TEST(ProgramLink, StroviaNeedsTheDeviceLibraries) {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // Test programs live in <build>/tests, the program in <build>.
    std::filesystem::path program =
        std::filesystem::path(self).parent_path().parent_path() / "strovia";
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "the program is not built in " << program;
    std::string command = "readelf -d '" + program.string() + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    std::array<char, 4096> buf;
    while (size_t r = fread(buf.data(), 1, buf.size(), p))
        out.append(buf.data(), r);
    pclose(p);
    for (const char* lib : {"libv4l2.so", "libasound.so", "libudev.so", "libraw1394.so",
                            "libiec61883.so", "libavc1394.so"})
        EXPECT_NE(out.find(std::string("[") + lib), std::string::npos) << lib;
}

} // namespace
