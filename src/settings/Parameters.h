// The settings store: one typed parameter per persistent setting, named by its
// registry value name, all kept in one list that loads and saves them, in creation
// order, under the program's registry key. Every part of the program reads and assigns
// a parameter's Value directly; only the store calls Load and Save.
#pragma once

#include "settings/Codes.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace win {
class TRegistry;
}

class TparameterList;

// A colour as 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor clWhite = 0x00FFFFFF;

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font as the settings keep it: face, size in points, colour and style flags.
struct TFont {
    std::string Name;
    int Size = 0;
    TColor Color = 0;
    uint8_t Style = 0; // TFontStyle flags

    void Assign(const TFont& other) { *this = other; }
    bool bold() const { return Style & fsBold; }
    bool operator==(const TFont&) const = default;
};

class TParameter {
public:
    // Appends the new parameter to the end of list.
    TParameter(const std::string& name, TparameterList* list);
    virtual ~TParameter();
    TParameter(const TParameter&) = delete;
    TParameter& operator=(const TParameter&) = delete;

    // Reads Value from the key the store's Registry has open; a value that cannot be
    // read gives Value its Default. Never fails.
    virtual void Load() = 0;
    // Writes Value into that key; an error goes on to the caller.
    virtual void Save() = 0;

    const std::string Name;
    TparameterList* const List;

protected:
    win::TRegistry& registry() const;
    // After a read that failed: when the value (valueName in the open key) is there, of
    // another kind, the store notes it under what, so that the damaged file is said once.
    void illisible(const std::string& what, const std::string& valueName) const;
    void illisible(const std::string& name) const { illisible(name, name); }
};

// A parameter whose value is one machine word: streaming threads may read Value while
// the user-interface thread assigns it.
template <class T>
class TScalarParameter : public TParameter {
public:
    TScalarParameter(const std::string& name, TparameterList* list, T def)
        : TParameter(name, list), Value(def), Default(def) {}

    std::atomic<T> Value;
    T Default;
    // For a setting kept in the registry in another form than in memory ("Décalage
    // Horaire", "FrequenceDV"): what the real and code kinds write at a save in place of
    // Value. Set by the program on the user-interface thread; Value, which streaming
    // threads read, never has to take the stored form.
    std::optional<T> FormeStockee;

protected:
    T aSauver() const { return FormeStockee ? *FormeStockee : Value.load(); }
};

// The span of values that the program's later uses of a setting can take: a count it
// divides by, a size it allocates or draws from, an index. A value outside it takes the
// nearer bound; one with no place in it (NaN) takes the fallback.
template <class T>
struct TRange {
    T Min;
    T Max;
    T apply(T v, T fallback) const {
        if constexpr (std::is_floating_point_v<T>)
            if (std::isnan(v))
                return fallback;
        return v < Min ? Min : v > Max ? Max : v;
    }
};

// A number that may have a range: a value loaded from the registry is brought into it,
// and so is the value written by a save, so that an edited file can bring nothing else
// into the program or back into the file. The range is set once, before the first
// load, on the user-interface thread.
template <class T>
class TNumberParameter : public TScalarParameter<T> {
public:
    using TScalarParameter<T>::TScalarParameter;

    std::optional<TRange<T>> Range;

protected:
    T limited(T v) const { return Range ? Range->apply(v, this->Default) : v; }
};

class TIntegerParameter final : public TNumberParameter<int32_t> {
public:
    using TNumberParameter::TNumberParameter;
    void Load() override;
    void Save() override;
};

// Stored as 8 bytes of REG_BINARY, least significant first.
class TRealParameter final : public TNumberParameter<double> {
public:
    using TNumberParameter::TNumberParameter;
    void Load() override;
    void Save() override;
};

// Stored as a DWORD 1 or 0; any non-zero value reads as true.
class TBooleanParameter final : public TScalarParameter<bool> {
public:
    using TScalarParameter::TScalarParameter;
    void Load() override;
    void Save() override;
};

// The five one-byte codes, stored as a DWORD; loading keeps its low byte unchecked.
template <class Code>
class TCodeParameter final : public TScalarParameter<Code> {
public:
    using TScalarParameter<Code>::TScalarParameter;
    void Load() override;
    void Save() override;
};

using TframeNumberParameter = TCodeParameter<TframeNumber>;
using TAspectRatioParameter = TCodeParameter<TAspectRatio>;
using TFormatCaptureParameter = TCodeParameter<TFormatCapture>;
using TTVstandardParameter = TCodeParameter<TTVstandard>;
using TFrequenceDVParameter = TCodeParameter<TFrequenceDV>;

// A text that one thread may read while another assigns it: each assignment replaces
// the whole text, and a reader either copies it or takes a snapshot, which costs no
// allocation and stays valid however the value changes afterwards.
class TStringValue {
public:
    explicit TStringValue(std::string v = {});
    TStringValue& operator=(std::string v);
    TStringValue& operator=(const char* v) { return *this = std::string(v); }
    TStringValue& operator=(const TStringValue& other) { return *this = other.str(); }

    std::string str() const { return *snapshot(); }
    operator std::string() const { return str(); }
    std::shared_ptr<const std::string> snapshot() const;
    bool empty() const { return snapshot()->empty(); }

    friend bool operator==(const TStringValue& a, std::string_view b) { return *a.snapshot() == b; }
    friend std::string operator+(const TStringValue& a, std::string_view b) {
        return a.str() + std::string(b);
    }
    friend std::string operator+(std::string_view a, const TStringValue& b) {
        return std::string(a) + b.str();
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const std::string> value_;
};

// Stored as REG_SZ. An empty stored text, like a missing one, loads as the Default.
class TStringParameter final : public TParameter {
public:
    TStringParameter(const std::string& name, TparameterList* list, const std::string& def);
    void Load() override;
    void Save() override;

    TStringValue Value;
    std::string Default;
};

// Stored as the sub-key Key\Name with the values "Size", "Color", "Name", "Bold",
// "Italic", "Underline" and "StrikeOut". Value is the parameter's own font; Default
// refers to the caller's font, which must outlive the parameter and is never changed.
class TFontParameter final : public TParameter {
public:
    TFontParameter(const std::string& name, TparameterList* list, const TFont* def);
    void Load() override;
    void Save() override; // its own write errors are swallowed

    TFont Value;
    const TFont* Default;
    // The span of "Size", applied as a number parameter's Range is.
    std::optional<TRange<int>> SizeRange;

private:
    int limitedSize(int size) const { return SizeRange ? SizeRange->apply(size, size) : size; }
};

// The settings store. It refers to its parameters without owning them; they must
// outlive its LoadAll and SaveAll.
class TparameterList {
public:
    // key: absolute path under HKEY_CURRENT_USER, with a leading backslash.
    TparameterList(const std::string& key, const std::string& signature);
    ~TparameterList();
    TparameterList(const TparameterList&) = delete;
    TparameterList& operator=(const TparameterList&) = delete;

    // Opens Key without creating it; when it exists, loads every parameter in order.
    // Values there of another kind than their parameter's take its default, and the file
    // is then said to be damaged and kept aside, once (win::NotifyUser).
    void LoadAll();
    // Opens Key, creating it; writes "Signature", "Derniere Sauvegarde" and "ExeName",
    // then every parameter in order, and saves the store file. An error (a failed
    // write or a store file that cannot be saved) goes on to the caller; the file on
    // disk is then the one before the save, whole.
    void SaveAll();

    void Add(TParameter* p) { items_.push_back(p); }
    void Remove(TParameter* p);
    int Count() const { return static_cast<int>(items_.size()); }
    TParameter* Items(int i) const { return items_.at(static_cast<size_t>(i)); }
    const std::vector<TParameter*>& items() const { return items_; }

    // The parameter of that registry name (compared without regard to case), or null.
    TParameter* Find(std::string_view name) const;
    // The same, of the kind P; std::out_of_range when there is none of that kind.
    template <class P>
    P& Get(std::string_view name) const {
        P* p = dynamic_cast<P*>(Find(name));
        if (!p)
            throw std::out_of_range("réglage inconnu: " + std::string(name));
        return *p;
    }

    const std::string Key;
    const std::string Signature;
    // Exists only while LoadAll or SaveAll runs.
    win::TRegistry* Registry = nullptr;

private:
    friend class TParameter;
    std::vector<TParameter*> items_;
    // What LoadAll found in the file but could not read, told once at its end.
    std::vector<std::string> valeursIllisibles_;
};

// The full path of the running program file.
std::string cheminProgramme();
