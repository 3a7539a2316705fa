// The registry of the program's design, kept in files: one text file per root, in
// the form of a registry export (REGEDIT4), under $XDG_CONFIG_HOME/strovia/ (hkcu.reg
// for HKEY_CURRENT_USER). Names are compared without regard to case and kept as
// written. Keys of other programs that the program reads (the user's shell folders,
// the DirectX version) are answered from facts of this system and never stored.
//
// Threads: an accessor belongs to the thread that made it. The accessors of one root
// share its keys in memory without a lock, so the program makes and uses them all on
// the user-interface thread; the test hooks below may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace win {

enum class HKEY : uint32_t {
    HKEY_CLASSES_ROOT = 0x80000000,
    HKEY_CURRENT_USER = 0x80000001,
    HKEY_LOCAL_MACHINE = 0x80000002,
};
constexpr HKEY HKEY_CURRENT_USER = HKEY::HKEY_CURRENT_USER;
constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::HKEY_LOCAL_MACHINE;

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// Raised by typed reads of a missing value or of another type, by writes that cannot be
// made and by a Flush that cannot save.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TRegDataInfo {
    TRegDataType RegData = TRegDataType::rdUnknown;
    int DataSize = 0;
};

class RegistryKeyNode;
class RegistryStore;

// The registry accessor. Paths are absolute with a leading backslash, or relative to
// the current key. Changes are kept in memory and saved, all or nothing, when the
// accessor is freed or flushed.
class TRegistry {
public:
    TRegistry();
    // Saves pending changes; a failed save keeps them for the next one and tells the
    // user (win::NotifyUser).
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return root_; }
    void SetRootKey(HKEY root); // saves as the destructor does, closes the current key
    std::string CurrentPath() const;

    // False, creating nothing, for a key nested more than 64 deep.
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    bool KeyExists(const std::string& key);
    bool DeleteKey(const std::string& key); // with all its sub-keys
    bool HasSubKeys();
    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();
    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    bool GetDataInfo(const std::string& name, TRegDataInfo& info);
    TRegDataType GetDataType(const std::string& name);

    int32_t ReadInteger(const std::string& name);    // REG_DWORD
    bool ReadBool(const std::string& name);          // ReadInteger != 0
    double ReadFloat(const std::string& name);       // REG_BINARY of exactly 8 bytes
    std::string ReadString(const std::string& name); // "" when missing
    int ReadBinaryData(const std::string& name, void* buffer, int bufSize);
    int GetDataSize(const std::string& name); // -1 when missing

    void WriteInteger(const std::string& name, int32_t value);
    void WriteBool(const std::string& name, bool value);
    void WriteFloat(const std::string& name, double value);
    // Bytes that are not UTF-8 are stored as U+FFFD.
    void WriteString(const std::string& name, const std::string& value);
    void WriteBinaryData(const std::string& name, const void* buffer, int bufSize);

    // Saves pending changes now; ERegistryException when the file cannot be written.
    void Flush();
    // Tells the user that the values named in detail could not be read as their type: the
    // file is kept aside as a damaged one, once for what was read (win::NotifyUser).
    void ReportUnreadableValues(const std::string& detail);
    // Drops the changes not saved yet, by any accessor of the root: its keys become
    // what its file holds. The open key is kept by path.
    void Revert();

private:
    RegistryKeyNode* current(); // nullptr when no key is open
    std::vector<std::string> absolute(const std::string& key) const;
    RegistryKeyNode* find(const std::vector<std::string>& path, bool create, bool* fact);
    void requireWritable(const char* what);
    void flushOrTell(); // Flush, telling the user (win::NotifyUser) when it fails

    HKEY root_ = HKEY_CURRENT_USER;
    std::shared_ptr<RegistryStore> store_;   // the saved keys of the root, if any
    std::shared_ptr<RegistryKeyNode> facts_; // the keys answered from this system
    std::vector<std::string> currentPath_;   // the open key's path, empty = none open
    bool open_ = false;
    bool readOnly_ = false; // opened read-only, or a key answered from facts
};

// The file that holds HKEY_CURRENT_USER: $XDG_CONFIG_HOME/strovia/hkcu.reg, or
// .config/strovia/hkcu.reg in the home folder (win::UserHomeFolder) when XDG_CONFIG_HOME
// is unset. Empty when neither is known: the user's keys are then kept nowhere (nothing
// can be created or written in them) and each new accessor tells the user so. The path
// is read at each creation of an accessor, so a test that moves XDG_CONFIG_HOME gets a
// new store.
std::string UserRegistryFile();

// The value that HKEY_LOCAL_MACHINE\Software\Microsoft\DirectX "Version" answers: the
// version of the media stack this system provides.
constexpr const char* DirectXVersionValue = "4.09.00.0904";

// Tests only: replace (nullptr: restore) the DirectX version that the machine key
// answers; an empty text makes the key absent.
void SetDirectXVersionForTest(const std::string* version);

// Tests only: while on, every save of a registry file fails half-way through writing
// its temporary file, as on a full disk.
void SetRegistryWriteFailureForTest(bool fail);

} // namespace win
