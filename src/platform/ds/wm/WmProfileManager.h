// The Windows Media profile manager: system profiles of the chosen version, fixed
// profiles by identifier. Each profile it loads is the caller's own copy, whose
// streams may be removed without touching the next load.
//
// Threads: the manager and the profiles it loads on the user-interface thread.
#pragma once

#include "platform/ds/filters/AsfProfile.h"
#include "platform/ds/wm/WmProfileCatalogue.h"

#include <functional>
#include <vector>

namespace ds::wm {

class IWMProfileManager : public virtual IUnknown {
public:
    // NS_E_INVALID_PROFILE for an identifier no profile has.
    virtual HRESULT LoadProfileByID(const GUID& id, ComPtr<IWMProfile>& profile) = 0;
    // Profile `index` (from 0) of the current system profile version; E_INVALIDARG past
    // the end.
    virtual HRESULT LoadSystemProfile(uint32_t index, ComPtr<IWMProfile>& profile) = 0;
    virtual HRESULT GetSystemProfileCount(uint32_t* pCount) = 0;
};

class IWMProfileManager2 : public virtual IWMProfileManager {
public:
    // WMT_VER_4_0, WMT_VER_7_0 or WMT_VER_8_0 (the default); E_INVALIDARG otherwise,
    // keeping the version in force.
    virtual HRESULT SetSystemProfileVersion(uint32_t version) = 0;
    virtual HRESULT GetSystemProfileVersion(uint32_t* pVersion) = 0;
};

// A profile of its own streams, for profiles made elsewhere than the catalogue.
ComPtr<IWMProfile> CreateProfile(const TWmProfileEntry& entry);

// Tells whether libavcodec has the named encoder ("wmv2", "wmav2").
using EncoderLookup = std::function<bool(const char* name)>;

// Creates the profile manager. Fails with NS_E_VIDEO_CODEC_NOT_INSTALLED or
// NS_E_AUDIO_CODEC_NOT_INSTALLED, and no manager, when an encoder the profiles need is
// missing; `lookup` replaces libavcodec's answer (tests).
HRESULT WMCreateProfileManager(ComPtr<IWMProfileManager>& manager,
                               const EncoderLookup& lookup = {});

} // namespace ds::wm
