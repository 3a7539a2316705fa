// The registry's keys in memory and their text form, a registry export (REGEDIT4): keys
// in brackets by their full path, typed values below each, names compared without
// regard to case and kept as written, UTF-8 throughout. Used by the file store and the
// accessor only.
//
// Threads: nothing here locks. A tree belongs to one store (or one accessor's facts) and
// is touched only by the thread that holds it; parsing and writing a text take no
// shared state and may run on any thread.
#pragma once

#include "platform/win/Registry.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace win {

// Keys nested deeper than this below a root are refused, in a file as by OpenKey. The
// program's own keys are four deep; an export writes every key with its full path, so
// the text of a chain of keys grows with the square of its depth, and this bound keeps
// a file written back within 32 times the size of the one read.
constexpr size_t MaxKeyDepth = 64;

// Registry value types.
enum RegType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

std::string foldName(const std::string& name); // the form names are compared in
bool validUtf8(const std::string& s);
std::vector<std::string> splitPath(const std::string& key); // on '\', empty parts dropped
const char* rootName(HKEY root);                            // "HKEY_CURRENT_USER", ...

struct RegValue {
    std::string name;
    std::string folded;
    uint32_t type = REG_SZ;
    std::string text;           // REG_SZ, REG_EXPAND_SZ
    uint32_t dword = 0;         // REG_DWORD
    std::vector<uint8_t> bytes; // REG_BINARY and any other type
};

// Items with a name, in the order they were added, found by name in constant time
// whatever their number. Moving keeps every item where it is; copying is not allowed.
template <class T>
class NamedList {
public:
    NamedList() = default;
    NamedList(NamedList&&) = default;
    NamedList& operator=(NamedList&&) = default;

    T* find(const std::string& name) {
        auto it = index_.find(foldName(name));
        return it == index_.end() ? nullptr : &*it->second;
    }
    // The item called name, added at the end when missing; an existing one keeps its
    // spelling.
    T& add(const std::string& name) {
        std::string folded = foldName(name);
        auto it = index_.find(folded);
        if (it != index_.end())
            return *it->second;
        T& item = items_.emplace_back();
        item.name = name;
        item.folded = folded;
        index_.emplace(std::move(folded), std::prev(items_.end()));
        return item;
    }
    bool remove(const std::string& name) {
        auto it = index_.find(foldName(name));
        if (it == index_.end())
            return false;
        items_.erase(it->second);
        index_.erase(it);
        return true;
    }
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto rbegin() const { return items_.rbegin(); }
    auto rend() const { return items_.rend(); }

private:
    std::list<T> items_;
    std::unordered_map<std::string, typename std::list<T>::iterator> index_;
};

class RegistryKeyNode {
public:
    std::string name;
    std::string folded;
    NamedList<RegValue> values;
    NamedList<RegistryKeyNode> children;

    RegistryKeyNode* child(const std::string& n) { return children.find(n); }
    RegistryKeyNode* addChild(const std::string& n) { return &children.add(n); }
    bool removeChild(const std::string& n) { return children.remove(n); }
    RegValue* value(const std::string& n) { return values.find(n); }
    RegValue& setValue(const std::string& n) { return values.add(n); }
    bool removeValue(const std::string& n) { return values.remove(n); }
};

// The export text of every key under root (the tree's top stands for the root itself).
std::string WriteRegistryText(const RegistryKeyNode& root, HKEY rootKey);

// Reads an export text into tree, which starts empty. Whatever can be read is kept;
// false when anything had to be skipped (the text is damaged).
bool ReadRegistryText(const std::string& text, HKEY rootKey, RegistryKeyNode& tree);

} // namespace win
