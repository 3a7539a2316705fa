// The filter registry and the system device enumerator. System filters register
// themselves (with the types they take and give, for intelligent connection), and
// drivers register a provider that lists their devices of one category at each
// enumeration. Registration happens at start-up, on the user-interface thread.
#pragma once

#include "platform/ds/core/Interfaces.h"

#include <functional>
#include <optional>
#include <utility>

namespace ds {

constexpr uint32_t MERIT_PREFERRED = 0x800000;
constexpr uint32_t MERIT_NORMAL = 0x600000;
constexpr uint32_t MERIT_UNLIKELY = 0x400000;
constexpr uint32_t MERIT_DO_NOT_USE = 0x200000; // never inserted by intelligent connection

struct REGPINTYPE {
    GUID clsMajorType; // GUID_NULL: any
    GUID clsMinorType; // GUID_NULL: any
};

using FilterFactory = std::function<ComPtr<IBaseFilter>()>;

struct FilterRegistration {
    CLSID clsid;
    std::string friendlyName;
    uint32_t merit = MERIT_DO_NOT_USE;
    std::vector<REGPINTYPE> inputTypes;  // what its input takes
    std::vector<REGPINTYPE> outputTypes; // what its output gives; empty for a renderer
    std::vector<GUID> categories{CLSID_LegacyAmFilterCategory};
    FilterFactory create;
};

// Replaces an earlier registration of the same class identifier.
void RegisterFilter(FilterRegistration registration);
bool UnregisterFilter(const CLSID& clsid);
std::optional<FilterRegistration> FindRegisteredFilter(const CLSID& clsid);
// Every registration, highest merit first (equal merits in registration order).
std::vector<FilterRegistration> RegisteredFilters();
// A new instance of a registered filter; empty when the class is unknown.
ComPtr<IBaseFilter> CreateFilter(const CLSID& clsid);

// One device of a driver.
struct DeviceEntry {
    std::string friendlyName;
    std::string displayName; // unique and stable for the device: the moniker's identity
    CLSID clsid;             // class of the driver's filter
    std::vector<std::pair<std::string, std::string>> properties; // more property-bag values
    FilterFactory create;
};
using DeviceProvider = std::function<void(std::vector<DeviceEntry>& entries)>;

// Returns a token for UnregisterDeviceProvider.
int RegisterDeviceProvider(const GUID& category, DeviceProvider provider);
void UnregisterDeviceProvider(int token);

ComPtr<ICreateDevEnum> CreateSystemDeviceEnum();

// Display name of a registered filter's moniker: "@device:sw:{category}\{clsid}".
std::string FilterDisplayName(const GUID& category, const CLSID& clsid);
// Finds a moniker again by its display name (registered filters and current
// devices); empty when nothing answers to it.
ComPtr<IMoniker> MonikerFromDisplayName(const std::string& displayName);
// The moniker of a registered filter in a category; empty when it is not there.
ComPtr<IMoniker> MonikerForFilter(const CLSID& clsid,
                                  const GUID& category = CLSID_LegacyAmFilterCategory);
// Property-bag shortcuts: "FriendlyName" and "CLSID" of a moniker.
std::string FriendlyNameOf(IMoniker* moniker);
std::optional<CLSID> ClsidOf(IMoniker* moniker);

} // namespace ds
