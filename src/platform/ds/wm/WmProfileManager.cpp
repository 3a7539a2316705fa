// Profiles and the profile manager over the catalogue. Streams are numbered from 1 in
// the catalogue's order: sound first, then picture, as Windows Media profiles list them.
#include "platform/ds/wm/WmProfileManager.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <mutex>

namespace ds::wm {

namespace {

// Turns catalogue entries into profile objects whose streams can be listed and removed.
// WMCreateProfileManager checks that the encoders exist, then makes a manager; the manager finds
// an entry by identifier, or by index in the current version's table, and gives it to
// CreateProfile, which builds a new TWMProfile with one stream object for each kind of settings
// present. Stream objects do not change once built, while a profile's list shrinks as streams are
// removed. Nothing here takes a lock, so calls that change a manager or profile must not overlap
// with others on it.
class TWMStreamConfig final : public IWMStreamConfig {
public:
    TWMStreamConfig(uint16_t number, const GUID& type, std::string name, uint32_t bitRate,
                    AM_MEDIA_TYPE mt)
        : number_(number), type_(type), name_(std::move(name)), bitRate_(bitRate),
          mt_(std::move(mt)) {}

    HRESULT GetStreamType(GUID* pType) override {
        if (!pType)
            return E_POINTER;
        *pType = type_;
        return S_OK;
    }
    HRESULT GetStreamNumber(uint16_t* pNumber) override {
        if (!pNumber)
            return E_POINTER;
        *pNumber = number_;
        return S_OK;
    }
    HRESULT GetStreamName(std::string* name) override {
        if (!name)
            return E_POINTER;
        *name = name_;
        return S_OK;
    }
    HRESULT GetBitrate(uint32_t* pBitrate) override {
        if (!pBitrate)
            return E_POINTER;
        *pBitrate = bitRate_;
        return S_OK;
    }
    HRESULT GetMediaType(AM_MEDIA_TYPE* pmt) override {
        if (!pmt)
            return E_POINTER;
        *pmt = mt_;
        return S_OK;
    }

private:
    // Independent of the stream's place in the profile's list, which shifts when a stream before
    // it is removed.
    uint16_t number_;
    GUID type_;
    std::string name_;
    // In bits a second, as in the settings: 24000 for sound at 24 Kbit/s.
    uint32_t bitRate_;
    AM_MEDIA_TYPE mt_;
};

class TWMProfile final : public IWMProfile {
public:
    // Copies the texts and builds new stream objects, so the profile keeps no reference to the
    // entry. The entry's name and description must not be null, since strings are built from them.
    explicit TWMProfile(const TWmProfileEntry& e)
        : name_(e.name), description_(e.description), version_(e.version) {
        uint16_t number = 1;
        // The number advances only when a stream is made: with both kinds present sound is 1 and
        // picture 2, while a picture alone is 1.
        if (const auto& a = e.settings.audio)
            streams_.push_back(new TWMStreamConfig(number++, WMMEDIATYPE_Audio, "Audio",
                                                   uint32_t(a->bitRate), AsfAudioMediaType(*a)));
        if (const auto& v = e.settings.video)
            streams_.push_back(new TWMStreamConfig(number++, WMMEDIATYPE_Video, "Video",
                                                   uint32_t(v->bitRate), AsfVideoMediaType(*v)));
    }

    HRESULT GetName(std::string* name) override {
        if (!name)
            return E_POINTER;
        *name = name_;
        return S_OK;
    }
    HRESULT GetDescription(std::string* description) override {
        if (!description)
            return E_POINTER;
        *description = description_;
        return S_OK;
    }
    HRESULT GetVersion(uint32_t* pVersion) override {
        if (!pVersion)
            return E_POINTER;
        *pVersion = version_;
        return S_OK;
    }
    HRESULT GetStreamCount(uint32_t* pCount) override {
        if (!pCount)
            return E_POINTER;
        *pCount = uint32_t(streams_.size());
        return S_OK;
    }
    // The index is a position among the streams that remain, not a stream number. Once stream 1 of
    // two is removed, index 0 gives stream 2 and index 1 is refused. On failure the caller's
    // pointer is left as it was.
    HRESULT GetStream(uint32_t index, ComPtr<IWMStreamConfig>& stream) override {
        if (index >= streams_.size())
            return E_INVALIDARG;
        stream = streams_[index];
        return S_OK;
    }
    HRESULT GetStreamByNumber(uint16_t number, ComPtr<IWMStreamConfig>& stream) override {
        const auto it = find(number);
        if (it == streams_.end())
            return NS_E_NO_STREAM;
        stream = *it;
        return S_OK;
    }
    HRESULT RemoveStream(IWMStreamConfig* stream) override {
        const auto it = std::find_if(streams_.begin(), streams_.end(),
                                     [&](const auto& s) { return SameObject(s.get(), stream); });
        if (it == streams_.end())
            return NS_E_NO_STREAM;
        // Drops only the profile's own reference, so a caller that holds the stream in a ComPtr
        // can go on using it. The remaining streams keep their numbers.
        streams_.erase(it);
        return S_OK;
    }
    HRESULT RemoveStreamByNumber(uint16_t number) override {
        const auto it = find(number);
        if (it == streams_.end())
            return NS_E_NO_STREAM;
        streams_.erase(it);
        return S_OK;
    }

private:
    // Returns end() when no stream has the number. Zero finds nothing, as numbering starts at 1.
    // An erase invalidates the iterator, so callers use it at once and do not keep it.
    std::vector<ComPtr<IWMStreamConfig>>::iterator find(uint16_t number) {
        return std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) {
            uint16_t n = 0;
            s->GetStreamNumber(&n);
            return n == number;
        });
    }

    std::string name_;
    std::string description_;
    uint32_t version_;
    std::vector<ComPtr<IWMStreamConfig>> streams_;
};

class TWMProfileManager final : public IWMProfileManager2 {
public:
    // Does not depend on the chosen version. The comparison ignores case, so the case of the
    // digits GuidToString writes does not matter.
    HRESULT LoadProfileByID(const GUID& id, ComPtr<IWMProfile>& profile) override {
        const TWmProfileEntry* e = FindFixedProfile(GuidToString(id));
        if (!e)
            return NS_E_INVALID_PROFILE;
        profile = CreateProfile(*e);
        return S_OK;
    }
    // The index is read against the version in force at the time of the call: 8 is the last entry
    // for version 8, but past the end for version 7, which has six.
    HRESULT LoadSystemProfile(uint32_t index, ComPtr<IWMProfile>& profile) override {
        const auto list = SystemProfiles(version_);
        if (index >= list.size())
            return E_INVALIDARG;
        profile = CreateProfile(list[index]);
        return S_OK;
    }
    HRESULT GetSystemProfileCount(uint32_t* pCount) override {
        if (!pCount)
            return E_POINTER;
        *pCount = uint32_t(SystemProfiles(version_).size());
        return S_OK;
    }
    HRESULT SetSystemProfileVersion(uint32_t version) override {
        // An empty table marks an unknown version. Refusing it here means version_ keeps naming a
        // table with entries.
        if (SystemProfiles(version).empty())
            return E_INVALIDARG;
        version_ = version;
        return S_OK;
    }
    HRESULT GetSystemProfileVersion(uint32_t* pVersion) override {
        if (!pVersion)
            return E_POINTER;
        *pVersion = version_;
        return S_OK;
    }

private:
    uint32_t version_ = WMT_VER_8_0;
};

bool libavcodecHas(const char* name) {
    return avcodec_find_encoder_by_name(name) != nullptr;
}

} // namespace

ComPtr<IWMProfile> CreateProfile(const TWmProfileEntry& entry) {
    return ComPtr<IWMProfile>(new TWMProfile(entry));
}

HRESULT WMCreateProfileManager(ComPtr<IWMProfileManager>& manager, const EncoderLookup& lookup) {
    // Cleared before the checks, so that each failure below leaves the caller with no manager,
    // even if one was passed in.
    manager = nullptr;
    const EncoderLookup has = lookup ? lookup : EncoderLookup(libavcodecHas);
    // Both encoders are required, even though some profiles have only sound or only a picture. The
    // picture's is asked for first, so its error is the one returned when both are missing.
    if (!has("wmv2"))
        return NS_E_VIDEO_CODEC_NOT_INSTALLED;
    if (!has("wmav2"))
        return NS_E_AUDIO_CODEC_NOT_INSTALLED;
    // The container format is looked up in libavformat only when libavcodec was asked as well;
    // with a caller's lookup, the outcome rests on that lookup alone.
    if (!lookup && !av_guess_format("asf", nullptr, nullptr))
        return E_FAIL;
    manager = ComPtr<IWMProfileManager>(new TWMProfileManager);
    return S_OK;
}

} // namespace ds::wm
