// Temporary homes for the tests.
#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test {

// Builds a throwaway folder tree, points HOME and the XDG variables at it, and on destruction puts
// the environment back and deletes the tree. Each variable goes through setVar, which keeps the
// earlier value in saved_ for the destructor to restore. The environment belongs to the whole
// process, so code that reads these variables must run while the object lives. mkdtemp fills in
// the name in place, hence the writable, null-terminated buffer.
TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "strovia-home-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    home_ = root_ + "/home";
    config_ = home_ + "/.config";
    data_ = home_ + "/.local/share";
    for (const std::string& d : {home_, config_, data_, home_ + "/.cache", home_ + "/.local/state"})
        std::filesystem::create_directories(d);
    setVar("HOME", home_);
    setVar("XDG_CONFIG_HOME", config_);
    setVar("XDG_DATA_HOME", data_);
    setVar("XDG_CACHE_HOME", home_ + "/.cache");
    setVar("XDG_STATE_HOME", home_ + "/.local/state");
}

TempHome::~TempHome() {
    for (auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // With an error code neither call throws, so a failed cleanup can't end the test program from
    // a destructor. Owner rights come back on the root first, since its entries can't be removed
    // without them.
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

void TempHome::setVar(const char* name, const std::string& value) {
    // Only the first call for a name records the old value; a later one would store the test's own
    // value. A variable that was not set is kept as nullopt, so the destructor unsets it.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name, value.c_str(), 1);
}

void TempHome::writeUserDirs(const std::map<std::string, std::string>& entries) const {
    std::string text = "# written by the test\n";
    for (const auto& [key, value] : entries) {
        text += key + "=\"" + value + "\"\n";
        std::string path = value;
        // "$HOME/Videos" drops its first five characters and becomes home_ + "/Videos"; the file
        // itself keeps the text with $HOME.
        if (path.rfind("$HOME", 0) == 0)
            path = home_ + path.substr(5);
        std::filesystem::create_directories(path);
    }
    writeFile(config_ + "/user-dirs.dirs", text);
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string TempHome::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void TempHome::writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace test
