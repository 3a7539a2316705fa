// The files that hold the registry's roots: HKEY_CURRENT_USER in
// $XDG_CONFIG_HOME/strovia/hkcu.reg, read once and saved all or nothing (a temporary
// file beside it, flushed, renamed over it). A damaged file is kept beside as ".bad"
// (".bad.2" and on when an earlier copy differs), what could be read of it is used, and
// the user is told once; a file far too large, or anything that is not a regular file (a
// folder, a named pipe, a device), is moved aside unread. A folder that takes no file is
// said when the file is first read, and each save that fails says so.
//
// Threads: the list of stores is locked, a store is not. The accessors that share a
// store use it from one thread at a time (the program's are all on the user-interface
// thread); the user's notices go through win::NotifyUser, which any thread may call.
#pragma once

#include "platform/win/RegistryText.h"

#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>

namespace win {

// Far above what the program writes (a few kilobytes): a larger file is not read.
constexpr size_t MaxRegistryFileBytes = size_t(8) << 20;

struct FileStamp {
    bool exists = false;
    mode_t mode = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// The saved keys of one root and the file that holds them.
class RegistryStore {
public:
    RegistryStore(std::string path, HKEY root);

    RegistryKeyNode& tree() { return tree_; }
    void touch() { dirty_ = true; }

    // Picks up a file changed by someone else since it was read, unless changes wait.
    void refresh();
    // Forgets changes not saved yet: the keys become what the file holds.
    void revert();
    // Saves pending changes; ERegistryException, whose text tells the user in French
    // what failed, when the file cannot be written. The changes then stay pending.
    void save();
    // Values that the caller could not read as their type ("detail" names them): the
    // file is damaged as if its text were, and is said and kept aside so, unless that
    // was done already for what was read.
    void reportUnreadable(const std::string& detail);

private:
    void load();
    void keepDamaged(const std::string& text, const std::string& detail);
    void tell(std::string text, int keepErr);

    std::string path_;
    HKEY root_;
    RegistryKeyNode tree_;
    FileStamp stamp_;
    bool dirty_ = false;
    int unwritable_ = 0;      // why the folder takes no file, 0 when it does
    bool damageTold_ = false; // the user has been told of the file last read
    FileStamp toldStamp_;     // the damaged file last told of
};

// The store of HKEY_CURRENT_USER at UserRegistryFile(), shared by every accessor that
// names the same file; null, after telling the user, when no home folder is known.
std::shared_ptr<RegistryStore> UserStore();

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder's ".config"; empty
// when neither is known.
std::string ConfigHome();

// The whole content of a regular file of at most MaxRegistryFileBytes; false when it
// cannot be read, is larger, or is not a regular file (it is then not opened).
bool ReadWholeFile(const std::string& path, std::string& out);

} // namespace win
