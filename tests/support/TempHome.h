// A temporary home for one test: a fresh folder with its own HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_STATE_HOME, set while the object lives; the
// variables are restored and the folder removed when it goes.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& root() const { return root_; }     // the whole temporary folder
    const std::string& home() const { return home_; }     // HOME
    const std::string& config() const { return config_; } // XDG_CONFIG_HOME
    const std::string& data() const { return data_; }     // XDG_DATA_HOME
    std::string registryFile() const { return config_ + "/strovia/hkcu.reg"; }

    // Writes user-dirs.dirs with the given XDG_*_DIR entries (for example
    // {"XDG_VIDEOS_DIR", "$HOME/Vidéos"}) and creates the folders they name.
    void writeUserDirs(const std::map<std::string, std::string>& entries) const;

    static std::string readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::string& text);

private:
    void setVar(const char* name, const std::string& value);

    std::string root_, home_, config_, data_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace test
