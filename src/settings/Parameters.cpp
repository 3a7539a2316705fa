// Loading and saving of each kind of parameter, and of the whole store.
#include "settings/Parameters.h"

#include "platform/rtl/DateTime.h"
#include "platform/win/Registry.h"

#include <climits>
#include <unistd.h>

using win::TRegistry;

// Moves named settings between memory and one registry key. A parameter adds itself to its list on
// construction; LoadAll and SaveAll open the key, lend it to the parameters through the list's
// Registry pointer and call them in list order. Loading is forgiving: a value that cannot be read
// becomes the default, and its name is gathered for one report at the end. Saving is strict: an
// error that leaves a parameter's Save makes SaveAll revert everything. Font parameters move the
// shared registry object to a sub-key, so they must return it to the main key.
TParameter::TParameter(const std::string& name, TparameterList* list) : Name(name), List(list) {
    if (list)
        list->Add(this);
}

// Destruction does not take the parameter off its list; one that dies before the list has to go
// through Remove first.
TParameter::~TParameter() = default;

void TParameter::illisible(const std::string& what, const std::string& valueName) const {
    // A missing value is a setting never saved yet; one that is there but cannot be read
    // as its kind means a damaged file.
    if (List && List->Registry && List->Registry->ValueExists(valueName))
        List->valeursIllisibles_.push_back(what);
}

TRegistry& TParameter::registry() const {
    // Outside LoadAll and SaveAll there is no open registry. The simple Load methods catch this
    // error and take the default, while Save lets it out.
    if (!List || !List->Registry)
        throw win::ERegistryException("aucune clé ouverte pour " + Name);
    return *List->Registry;
}

void TIntegerParameter::Load() {
    try {
        Value = limited(registry().ReadInteger(Name));
    } catch (...) {
        Value = Default;
        illisible(Name);
    }
}

void TIntegerParameter::Save() {
    // Value may have changed since it was loaded, so the limit is applied again on the way out.
    registry().WriteInteger(Name, limited(Value));
}

void TRealParameter::Load() {
    try {
        Value = limited(registry().ReadFloat(Name));
    } catch (...) {
        Value = Default;
        illisible(Name);
    }
}

void TRealParameter::Save() {
    registry().WriteFloat(Name, limited(aSauver()));
}

void TBooleanParameter::Load() {
    try {
        Value = registry().ReadBool(Name);
    } catch (...) {
        Value = Default;
        illisible(Name);
    }
}

void TBooleanParameter::Save() {
    registry().WriteBool(Name, Value);
}

template <class Code>
void TCodeParameter<Code>::Load() {
    try {
        // Keeps only the low byte, so 257 becomes 1. A byte that names no constant is kept as it
        // is, and users of the code must cope with it.
        this->Value =
            static_cast<Code>(static_cast<uint8_t>(this->registry().ReadInteger(this->Name)));
    } catch (...) {
        this->Value = this->Default;
        this->illisible(this->Name);
    }
}

template <class Code>
void TCodeParameter<Code>::Save() {
    this->registry().WriteInteger(this->Name, static_cast<int32_t>(this->aSauver()));
}

// The bodies of Load and Save are visible only in this source file, so each code type in use needs
// its instantiation here, or linking fails.
template class TCodeParameter<TframeNumber>;
template class TCodeParameter<TAspectRatio>;
template class TCodeParameter<TFormatCapture>;
template class TCodeParameter<TTVstandard>;
template class TCodeParameter<TFrequenceDV>;

TStringValue::TStringValue(std::string v)
    : value_(std::make_shared<const std::string>(std::move(v))) {}

TStringValue& TStringValue::operator=(std::string v) {
    // The new text is allocated before the lock is taken, so readers wait only for a pointer swap.
    auto fresh = std::make_shared<const std::string>(std::move(v));
    std::lock_guard<std::mutex> g(lock_);
    value_.swap(fresh);
    return *this; // the old text is released outside the lock, with fresh
}

// The caller shares ownership of the text it gets, so a later assignment neither changes nor frees
// it.
std::shared_ptr<const std::string> TStringValue::snapshot() const {
    std::lock_guard<std::mutex> g(lock_);
    return value_;
}

TStringParameter::TStringParameter(const std::string& name, TparameterList* list,
                                   const std::string& def)
    : TParameter(name, list), Value(def), Default(def) {}

void TStringParameter::Load() {
    try {
        std::string s = registry().ReadString(Name);
        // An empty stored text counts as unset: a setting saved empty comes back as its default.
        Value = s.empty() ? Default : s;
    } catch (...) {
        Value = Default;
        illisible(Name);
    }
}

void TStringParameter::Save() {
    registry().WriteString(Name, Value.str());
}

// Value is a copy, but Default keeps the pointer, so the font passed as def must outlive this
// parameter.
TFontParameter::TFontParameter(const std::string& name, TparameterList* list, const TFont* def)
    : TParameter(name, list), Value(def ? *def : TFont()), Default(def) {}

void TFontParameter::Load() {
    const TFont fallback = Default ? *Default : TFont();
    TRegistry& r = registry();
    const std::string sub = List->Key + "\\" + Name;
    try {
        if (!r.OpenKey(sub, false)) {
            Value.Assign(fallback);
        } else {
            // Each field has its own try, so one damaged value costs only that field and the rest
            // of the font still loads.
            try {
                Value.Size = limitedSize(r.ReadInteger("Size"));
            } catch (...) {
                Value.Size = fallback.Size;
                illisible(Name + "\\Size", "Size");
            }
            try {
                Value.Color = static_cast<TColor>(r.ReadInteger("Color"));
            } catch (...) {
                Value.Color = fallback.Color;
                illisible(Name + "\\Color", "Color");
            }
            try {
                std::string n = r.ReadString("Name");
                Value.Name = n.empty() ? fallback.Name : n;
            } catch (...) {
                Value.Name = fallback.Name;
                illisible(Name + "\\Name", "Name");
            }
            const std::pair<const char*, uint8_t> styles[] = {{"Bold", fsBold},
                                                              {"Italic", fsItalic},
                                                              {"Underline", fsUnderline},
                                                              {"StrikeOut", fsStrikeOut}};
            for (auto [valueName, flag] : styles) {
                bool on;
                try {
                    on = r.ReadBool(valueName);
                } catch (...) {
                    on = fallback.Style & flag;
                    illisible(Name + "\\" + valueName, valueName);
                }
                // Changes one style bit at a time and leaves the others as they were.
                Value.Style = on ? (Value.Style | flag) : (Value.Style & ~flag);
            }
            r.CloseKey();
        }
    } catch (...) {
        Value.Assign(fallback);
    }
    // The parameters after this one read from the main key.
    r.OpenKey(List->Key, false);
}

void TFontParameter::Save() {
    TRegistry& r = registry();
    try {
        // Only registry errors are held back here; any other exception passes to SaveAll, which
        // reverts the whole save.
        if (r.OpenKey(List->Key + "\\" + Name, true)) {
            r.WriteInteger("Size", limitedSize(Value.Size));
            r.WriteInteger("Color", static_cast<int32_t>(Value.Color));
            r.WriteString("Name", Value.Name);
            r.WriteBool("Bold", Value.Style & fsBold);
            r.WriteBool("Italic", Value.Style & fsItalic);
            r.WriteBool("Underline", Value.Style & fsUnderline);
            r.WriteBool("StrikeOut", Value.Style & fsStrikeOut);
            r.CloseKey();
        }
    } catch (const win::ERegistryException&) {
        // The font's own write errors stay here: the rest of the save goes on.
    }
    // Also after an error, so that the parameters after the font never land in its
    // sub-key (when the main key cannot be opened again, their writes fail outward).
    r.OpenKey(List->Key, true);
}

TparameterList::TparameterList(const std::string& key, const std::string& signature)
    : Key(key), Signature(signature) {}

TparameterList::~TparameterList() = default;

// Compares lengths first, then bytes without regard to ASCII case. The first match in list order
// wins, and nullptr means there is none.
TParameter* TparameterList::Find(std::string_view name) const {
    for (TParameter* p : items_)
        if (p->Name.size() == name.size()) {
            bool same = true;
            for (size_t i = 0; i < name.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(p->Name[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
                return p;
        }
    return nullptr;
}

void TparameterList::Remove(TParameter* p) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (*it == p) {
            // Erasing invalidates the iterator, so the loop must end here. The parameter itself is
            // not deleted, and a pointer not in the list changes nothing.
            items_.erase(it);
            return;
        }
}

namespace {

// Registry lives only while the store is read or written, also when an error escapes.
struct OpenRegistry {
    TparameterList& list;
    TRegistry reg;
    explicit OpenRegistry(TparameterList& l) : list(l) { list.Registry = &reg; }
    // Runs before reg is destroyed, so the list never points to a dead registry object.
    ~OpenRegistry() { list.Registry = nullptr; }
};

} // namespace

void TparameterList::LoadAll() {
    OpenRegistry open(*this);
    if (!open.reg.OpenKey(Key, false))
        return; // no key yet: every parameter keeps its value, nothing is created
    // Drops names left over from an earlier load that an exception cut short.
    valeursIllisibles_.clear();
    for (TParameter* p : items_)
        p->Load();
    if (!valeursIllisibles_.empty()) {
        std::string noms;
        // Two names A and B give "« A », « B »".
        for (const std::string& n : valeursIllisibles_)
            noms += (noms.empty() ? "« " : ", « ") + n + " »";
        open.reg.ReportUnreadableValues(noms);
        valeursIllisibles_.clear();
    }
}

void TparameterList::SaveAll() {
    OpenRegistry open(*this);
    if (!open.reg.OpenKey(Key, true))
        return;
    try {
        open.reg.WriteString("Signature", Signature);
        open.reg.WriteString("Derniere Sauvegarde",
                             rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss", rtl::Now()));
        open.reg.WriteString("ExeName", cheminProgramme());
        for (TParameter* p : items_)
            p->Save();
        // Inside the try, so that a failing flush is reverted like a failing write.
        open.reg.Flush();
    } catch (...) {
        // All or nothing: what this save wrote before the error is never saved later.
        open.reg.Revert();
        throw;
    }
}

std::string cheminProgramme() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    // readlink adds no terminating zero, so the text is built from the returned length. An error
    // gives an empty path.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
