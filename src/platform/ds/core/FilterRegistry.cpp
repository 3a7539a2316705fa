// The filter registry, the device providers of the drivers, and the monikers and
// property bags through which the system device enumerator hands them out.
#include "platform/ds/core/FilterRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace ds {

namespace {

// Keeps one process-wide table of filter registrations and device providers, and turns both into
// monikers. Lookups copy what they need while holding the mutex; filter factories and providers
// run only after it is released, so slow driver code doesn't block registration. A moniker holds
// its own name, properties and factory, so it can still create its filter after the registration
// is gone. Registered filters are listed from the table, while devices are asked for afresh at
// each enumeration.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<FilterRegistration> filters; // in registration order
    struct Provider {
        int token;
        GUID category;
        DeviceProvider list;
    };
    std::vector<Provider> providers;
    int nextToken = 1;
};

// Built on the first call, so code registering during static initialisation finds the table ready
// whatever the order of the source files.
Registry& registry() {
    static Registry r;
    return r;
}

class PropertyBag : public IPropertyBag {
public:
    explicit PropertyBag(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    HRESULT Read(const std::string& name, std::string* value) override {
        if (!value)
            return E_POINTER;
        auto it = m_values.find(name);
        // An unknown name fails and leaves *value as it was; FriendlyNameOf relies on this to
        // return an empty string.
        if (it == m_values.end())
            return E_FAIL;
        *value = it->second;
        return S_OK;
    }
    HRESULT Write(const std::string& name, const std::string& value) override {
        m_values[name] = value;
        return S_OK;
    }

private:
    std::map<std::string, std::string> m_values;
};

class Moniker : public IMoniker {
public:
    Moniker(std::string displayName, std::map<std::string, std::string> props, FilterFactory create)
        : m_displayName(std::move(displayName)), m_props(std::move(props)),
          m_create(std::move(create)) {}

    HRESULT GetDisplayName(std::string* name) override {
        if (!name)
            return E_POINTER;
        *name = m_displayName;
        return S_OK;
    }
    HRESULT IsEqual(IMoniker* other) override {
        std::string n;
        // Identity is the display name alone. A null other, or one that can't give its name,
        // counts as different (S_FALSE) and not as an error.
        return other && SUCCEEDED(other->GetDisplayName(&n)) && n == m_displayName ? S_OK : S_FALSE;
    }
    HRESULT BindToObject(ComPtr<IBaseFilter>& filter) override {
        // Each call runs the factory again, and whatever the caller's pointer held is replaced
        // even on failure. A missing factory and one that returns null both end in E_FAIL.
        filter = m_create ? m_create() : nullptr;
        return filter ? S_OK : E_FAIL;
    }
    HRESULT BindToStorage(ComPtr<IPropertyBag>& bag) override {
        // Each bag gets its own copy of the properties, so a Write changes that bag only and a
        // later BindToStorage shows the original values.
        bag = new PropertyBag(m_props);
        return S_OK;
    }

private:
    std::string m_displayName;
    std::map<std::string, std::string> m_props;
    FilterFactory m_create;
};

ComPtr<IMoniker> MonikerOf(const GUID& category, const FilterRegistration& r) {
    return new Moniker(FilterDisplayName(category, r.clsid),
                       {{"FriendlyName", r.friendlyName}, {"CLSID", GuidToString(r.clsid)}},
                       r.create);
}

ComPtr<IMoniker> MonikerOf(const DeviceEntry& e) {
    std::map<std::string, std::string> props(e.properties.begin(), e.properties.end());
    // Set after the driver's properties are copied, so the entry's own fields win: a
    // "FriendlyName" among the properties is overwritten by e.friendlyName.
    props["FriendlyName"] = e.friendlyName;
    props["CLSID"] = GuidToString(e.clsid);
    return new Moniker(e.displayName, std::move(props), e.create);
}

} // namespace

void RegisterFilter(FilterRegistration registration) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::find_if(r.filters.begin(), r.filters.end(), [&](const FilterRegistration& f) {
        return f.clsid == registration.clsid;
    });
    // Replacing in place keeps the filter's position: with A and B registered, registering A again
    // leaves A ahead of B among equal merits.
    if (it != r.filters.end())
        *it = std::move(registration);
    else
        r.filters.push_back(std::move(registration));
}

bool UnregisterFilter(const CLSID& clsid) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::find_if(r.filters.begin(), r.filters.end(),
                           [&](const FilterRegistration& f) { return f.clsid == clsid; });
    if (it == r.filters.end())
        return false;
    r.filters.erase(it);
    return true;
}

std::optional<FilterRegistration> FindRegisteredFilter(const CLSID& clsid) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& f : r.filters)
        if (f.clsid == clsid)
            return f;
    return std::nullopt;
}

std::vector<FilterRegistration> RegisteredFilters() {
    Registry& r = registry();
    std::vector<FilterRegistration> v;
    {
        std::lock_guard lock(r.mutex);
        v = r.filters;
    }
    // Sorts the copy, outside the lock. Stability keeps registration order among equals: merits
    // 0x600000, 0x800000, 0x600000 come out as second, first, third.
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.merit > b.merit; });
    return v;
}

ComPtr<IBaseFilter> CreateFilter(const CLSID& clsid) {
    auto reg = FindRegisteredFilter(clsid);
    return reg && reg->create ? reg->create() : nullptr;
}

int RegisterDeviceProvider(const GUID& category, DeviceProvider provider) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Tokens count up from 1 and aren't reused after an unregistration, so an old token can't
    // remove a later provider.
    const int token = r.nextToken++;
    r.providers.push_back({token, category, std::move(provider)});
    return token;
}

void UnregisterDeviceProvider(int token) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.providers, [&](const Registry::Provider& p) { return p.token == token; });
}

std::string FilterDisplayName(const GUID& category, const CLSID& clsid) {
    return "@device:sw:" + GuidToString(category) + "\\" + GuidToString(clsid);
}

namespace {

class DeviceEnumerator : public ICreateDevEnum {
public:
    HRESULT CreateClassEnumerator(const GUID& category, std::vector<ComPtr<IMoniker>>* monikers,
                                  uint32_t) override {
        if (!monikers)
            return E_POINTER;
        monikers->clear();
        std::vector<FilterRegistration> filters;
        // Copies keep the callbacks alive through the calls below, so a provider unregistered
        // meanwhile may still be asked once more.
        std::vector<DeviceProvider> providers;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            filters = r.filters;
            for (auto& p : r.providers)
                if (p.category == category)
                    providers.push_back(p.list);
        }
        // Registered filters come first, in registration order; merit plays no part here.
        for (auto& f : filters)
            if (std::find(f.categories.begin(), f.categories.end(), category) != f.categories.end())
                monikers->push_back(MonikerOf(category, f));
        // Drivers are asked outside the lock: they may enumerate hardware.
        for (auto& list : providers) {
            std::vector<DeviceEntry> entries;
            list(entries);
            for (auto& e : entries)
                monikers->push_back(MonikerOf(e));
        }
        // S_FALSE passes SUCCEEDED, so a caller that needs a device must compare with S_OK or look
        // at the list.
        return monikers->empty() ? S_FALSE : S_OK;
    }
};

} // namespace

ComPtr<ICreateDevEnum> CreateSystemDeviceEnum() {
    return new DeviceEnumerator();
}

ComPtr<IMoniker> MonikerForFilter(const CLSID& clsid, const GUID& category) {
    auto reg = FindRegisteredFilter(clsid);
    if (!reg || std::find(reg->categories.begin(), reg->categories.end(), category) ==
                    reg->categories.end())
        return {};
    return MonikerOf(category, *reg);
}

ComPtr<IMoniker> MonikerFromDisplayName(const std::string& displayName) {
    std::vector<GUID> categories;
    std::vector<FilterRegistration> filters;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        filters = r.filters;
        // Each category is kept once because one enumeration already asks all its providers: two
        // providers sharing a category would otherwise be called four times instead of two.
        for (auto& p : r.providers)
            if (std::find(categories.begin(), categories.end(), p.category) == categories.end())
                categories.push_back(p.category);
    }
    // Registered filters are matched by rebuilding their names, one per category, so finding one
    // asks no driver.
    for (auto& f : filters)
        for (auto& c : f.categories)
            if (FilterDisplayName(c, f.clsid) == displayName)
                return MonikerOf(c, f);
    auto devEnum = CreateSystemDeviceEnum();
    for (auto& c : categories) {
        std::vector<ComPtr<IMoniker>> list;
        // The result can be ignored: with nothing found the list is empty and the loop below does
        // nothing.
        devEnum->CreateClassEnumerator(c, &list, 0);
        for (auto& m : list) {
            std::string n;
            if (SUCCEEDED(m->GetDisplayName(&n)) && n == displayName)
                return m;
        }
    }
    return {};
}

std::string FriendlyNameOf(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    std::string name;
    if (moniker && SUCCEEDED(moniker->BindToStorage(bag)) && bag)
        bag->Read("FriendlyName", &name);
    return name;
}

std::optional<CLSID> ClsidOf(IMoniker* moniker) {
    ComPtr<IPropertyBag> bag;
    std::string text;
    // The order matters: each test guards the next, and text is parsed only after a successful
    // Read.
    if (!moniker || FAILED(moniker->BindToStorage(bag)) || !bag ||
        FAILED(bag->Read("CLSID", &text)))
        return std::nullopt;
    return GuidFromString(text);
}

} // namespace ds
