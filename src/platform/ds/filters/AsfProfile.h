// Windows Media profiles as the ASF writer and the program see them: a named list of
// numbered streams, each with its type and its media type. The profile manager makes
// them; the writer turns one into the settings of its file.
//
// Threads: profiles and their streams on the user-interface thread; the conversions to
// settings and media types on any thread, of profiles that nobody changes meanwhile.
#pragma once

#include "platform/ds/core/Interfaces.h"
#include "platform/ds/filters/AsfSettings.h"

#include <optional>
#include <string>

namespace ds {

// Stream types of a profile: the same values as the major types.
constexpr GUID WMMEDIATYPE_Video = MEDIATYPE_Video;
constexpr GUID WMMEDIATYPE_Audio = MEDIATYPE_Audio;

class IWMStreamConfig : public virtual IUnknown {
public:
    virtual HRESULT GetStreamType(GUID* pType) = 0;
    virtual HRESULT GetStreamNumber(uint16_t* pNumber) = 0; // from 1
    virtual HRESULT GetStreamName(std::string* name) = 0;
    virtual HRESULT GetBitrate(uint32_t* pBitrate) = 0; // bit/s
    // What the stream is written as: VIDEOINFOHEADER (size, frame duration, bit rate)
    // or WAVEFORMATEX (rate, channels, bytes per second).
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE* pmt) = 0;
};

class IWMProfile : public virtual IUnknown {
public:
    virtual HRESULT GetName(std::string* name) = 0;
    virtual HRESULT GetDescription(std::string* description) = 0;
    virtual HRESULT GetVersion(uint32_t* pVersion) = 0;
    virtual HRESULT GetStreamCount(uint32_t* pCount) = 0;
    // By position, from 0; E_INVALIDARG past the end.
    virtual HRESULT GetStream(uint32_t index, ComPtr<IWMStreamConfig>& stream) = 0;
    // By stream number; NS_E_NO_STREAM when the profile has no such stream.
    virtual HRESULT GetStreamByNumber(uint16_t number, ComPtr<IWMStreamConfig>& stream) = 0;
    virtual HRESULT RemoveStream(IWMStreamConfig* stream) = 0;
    virtual HRESULT RemoveStreamByNumber(uint16_t number) = 0;
};

// Windows Media results.
constexpr HRESULT NS_E_NO_STREAM = MakeHResult(0xC00D002F);
constexpr HRESULT NS_E_INVALID_PROFILE = MakeHResult(0xC00D0BC6);
constexpr HRESULT NS_E_VIDEO_CODEC_NOT_INSTALLED = MakeHResult(0xC00D0BBC);
constexpr HRESULT NS_E_AUDIO_CODEC_NOT_INSTALLED = MakeHResult(0xC00D0BBD);

// The settings of the file a profile describes: its first audio and first video
// stream. nullopt when the profile has no stream the writer can take.
std::optional<TAsfSettings> AsfSettingsFromProfile(IWMProfile* profile);

// The media types a stream of these settings reports (for the profile's streams).
AM_MEDIA_TYPE AsfVideoMediaType(const TAsfVideoSettings& v);
AM_MEDIA_TYPE AsfAudioMediaType(const TAsfAudioSettings& a);

} // namespace ds
