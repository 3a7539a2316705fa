// The interfaces of capture devices: crossbars, TV tuner and TV audio, capture-driver dialogs,
// dropped-frame counts, sound-card inputs, tape transport, time code and external-device
// queries, the pin-category property set, and property pages described as data so that the
// property frame of the user-interface layer can draw them from what each device offers.
// Threads: unless an entry says otherwise, a call is made on the user-interface thread.
#pragma once

#include "platform/ds/core/Interfaces.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ds {

using HWND = void*; // the owner window of a frame or dialog, as win::HWND

// ---------------------------------------------------------------- crossbar

// Physical connector types of crossbar pins.
enum PhysicalConnectorType : int32_t {
    PhysConn_Video_Tuner = 1,
    PhysConn_Video_Composite = 2,
    PhysConn_Video_SVideo = 3,
    PhysConn_Video_RGB = 4,
    PhysConn_Video_YRYBY = 5,
    PhysConn_Video_SerialDigital = 6,
    PhysConn_Video_ParallelDigital = 7,
    PhysConn_Video_SCSI = 8,
    PhysConn_Video_AUX = 9,
    PhysConn_Video_1394 = 10,
    PhysConn_Video_USB = 11,
    PhysConn_Video_VideoDecoder = 12,
    PhysConn_Video_VideoEncoder = 13,
    PhysConn_Video_SCART = 14,
    PhysConn_Video_Black = 15,
    PhysConn_Audio_Tuner = 0x1000,
    PhysConn_Audio_Line = 0x1001,
    PhysConn_Audio_Mic = 0x1002,
    PhysConn_Audio_AESDigital = 0x1003,
    PhysConn_Audio_SPDIFDigital = 0x1004,
    PhysConn_Audio_SCSI = 0x1005,
    PhysConn_Audio_AUX = 0x1006,
    PhysConn_Audio_1394 = 0x1007,
    PhysConn_Audio_USB = 0x1008,
    PhysConn_Audio_AudioDecoder = 0x1009,
};

// Routes inputs to outputs. The filter enumerates its input pins first, then its outputs;
// pin indexes count inputs and outputs apart, from 0.
class IAMCrossbar : public virtual IUnknown {
public:
    virtual HRESULT get_PinCounts(int32_t* outputPinCount, int32_t* inputPinCount) = 0;
    // S_OK when input can be routed to output, S_FALSE when not.
    virtual HRESULT CanRoute(int32_t outputPinIndex, int32_t inputPinIndex) = 0;
    virtual HRESULT Route(int32_t outputPinIndex, int32_t inputPinIndex) = 0;
    // -1 when nothing is routed to the output.
    virtual HRESULT get_IsRoutedTo(int32_t outputPinIndex, int32_t* inputPinIndex) = 0;
    // The pin's related pin (a video connector's sound, -1 when none) and its connector type.
    virtual HRESULT get_CrossbarPinInfo(bool isInputPin, int32_t pinIndex, int32_t* pinIndexRelated,
                                        int32_t* physicalType) = 0;
};

// ---------------------------------------------------------------- TV tuner and TV audio

constexpr int32_t AMTUNER_MODE_DEFAULT = 0x0000;
constexpr int32_t AMTUNER_MODE_TV = 0x0001;
constexpr int32_t AMTUNER_MODE_FM_RADIO = 0x0002;
constexpr int32_t AMTUNER_MODE_AM_RADIO = 0x0004;
constexpr int32_t AMTUNER_SUBCHAN_NO_TUNE = -2;
constexpr int32_t AMTUNER_SUBCHAN_DEFAULT = -1;
constexpr int32_t AMTUNER_HASNOSIGNALSTRENGTH = -1;
constexpr int32_t AMTUNER_NOSIGNAL = 0;
constexpr int32_t AMTUNER_SIGNALPRESENT = 1;

enum TunerInputType : int32_t { TunerInputCable = 0, TunerInputAntenna = 1 };

// Analog video standards (AnalogVideo_*), as bits.
constexpr int32_t AnalogVideo_None = 0;
constexpr int32_t AnalogVideo_NTSC_M = 0x0001;
constexpr int32_t AnalogVideo_PAL_B = 0x0010;
constexpr int32_t AnalogVideo_PAL_G = 0x0040;
constexpr int32_t AnalogVideo_PAL_I = 0x0100;
constexpr int32_t AnalogVideo_SECAM_L = 0x00080000;

// Channel numbers follow the channel plan of the tuner (the European one here: E2 to E12 in
// VHF, 21 to 69 in UHF); frequencies are in hertz.
class IAMTVTuner : public virtual IUnknown {
public:
    virtual HRESULT put_Channel(int32_t channel, int32_t videoSubChannel,
                                int32_t audioSubChannel) = 0;
    virtual HRESULT get_Channel(int32_t* channel, int32_t* videoSubChannel,
                                int32_t* audioSubChannel) = 0;
    virtual HRESULT ChannelMinMax(int32_t* channelMin, int32_t* channelMax) = 0;
    virtual HRESULT get_VideoFrequency(int32_t* frequency) = 0;
    virtual HRESULT get_AudioFrequency(int32_t* frequency) = 0;
    // AMTUNER_SIGNALPRESENT, AMTUNER_NOSIGNAL or AMTUNER_HASNOSIGNALSTRENGTH.
    virtual HRESULT SignalPresent(int32_t* signalStrength) = 0;
    virtual HRESULT put_Mode(int32_t mode) = 0;
    virtual HRESULT get_Mode(int32_t* mode) = 0;
    virtual HRESULT GetAvailableModes(int32_t* modes) = 0;
    virtual HRESULT get_AvailableTVFormats(int32_t* standards) = 0;
    virtual HRESULT get_TVFormat(int32_t* standard) = 0;
    virtual HRESULT put_InputType(int32_t index, TunerInputType type) = 0;
    virtual HRESULT get_InputType(int32_t index, TunerInputType* type) = 0;
};

constexpr int32_t AMTVAUDIO_MODE_MONO = 0x0001;
constexpr int32_t AMTVAUDIO_MODE_STEREO = 0x0002;
constexpr int32_t AMTVAUDIO_MODE_LANG_A = 0x0010;
constexpr int32_t AMTVAUDIO_MODE_LANG_B = 0x0020;
constexpr int32_t AMTVAUDIO_MODE_LANG_C = 0x0040;

class IAMTVAudio : public virtual IUnknown {
public:
    virtual HRESULT GetHardwareSupportedTVAudioModes(int32_t* modes) = 0;
    // What the current broadcast carries.
    virtual HRESULT GetAvailableTVAudioModes(int32_t* modes) = 0;
    virtual HRESULT get_TVAudioMode(int32_t* mode) = 0;
    virtual HRESULT put_TVAudioMode(int32_t mode) = 0;
};

// ---------------------------------------------------------------- capture-driver dialogs

constexpr int32_t VfwCaptureDialog_Source = 0x01;
constexpr int32_t VfwCaptureDialog_Format = 0x02;
constexpr int32_t VfwCaptureDialog_Display = 0x04;

class IAMVfwCaptureDialogs : public virtual IUnknown {
public:
    // S_OK when the driver has the dialog, S_FALSE when not.
    virtual HRESULT HasDialog(int32_t dialog) = 0;
    // Modal; returns when the user has closed the dialog.
    virtual HRESULT ShowDialog(int32_t dialog, HWND owner) = 0;
    virtual HRESULT SendDriverMessage(int32_t dialog, int32_t msg, int32_t data1,
                                      int32_t data2) = 0;
};

// ---------------------------------------------------------------- dropped frames

// Counts since the capture pin last started streaming. Any thread.
class IAMDroppedFrames : public virtual IUnknown {
public:
    virtual HRESULT GetNumDropped(int32_t* dropped) = 0;
    virtual HRESULT GetNumNotDropped(int32_t* notDropped) = 0;
    // The frame numbers of the first `size` dropped frames.
    virtual HRESULT GetDroppedInfo(int32_t size, int32_t* frames, int32_t* copied) = 0;
    virtual HRESULT GetAverageFrameSize(int32_t* averageSize) = 0;
};

// ---------------------------------------------------------------- sound-card inputs

// On each input pin of a sound card's capture filter: one physical input of the card.
class IAMAudioInputMixer : public virtual IUnknown {
public:
    virtual HRESULT put_Enable(bool enable) = 0;
    virtual HRESULT get_Enable(bool* enable) = 0;
    virtual HRESULT put_Mono(bool mono) = 0;
    virtual HRESULT get_Mono(bool* mono) = 0;
    virtual HRESULT put_MixLevel(double level) = 0; // 0 to 1
    virtual HRESULT get_MixLevel(double* level) = 0;
    virtual HRESULT put_Pan(double pan) = 0; // -1 left to 1 right
    virtual HRESULT get_Pan(double* pan) = 0;
};

// ---------------------------------------------------------------- external devices

constexpr int32_t ED_BASE = 0x1000;
constexpr int32_t ED_DEVTYPE = ED_BASE + 7;               // 4103
constexpr int32_t ED_DEVTYPE_VCR = ED_BASE + 8;           // 4104
constexpr int32_t ED_DEVTYPE_CAMERA = ED_BASE + 900;      // 4996
constexpr int32_t ED_DEVCAP_TIMECODE_READ = ED_BASE + 25; // 4121

constexpr int32_t ED_MODE_PLAY = ED_BASE + 200;   // 4296
constexpr int32_t ED_MODE_STOP = ED_BASE + 201;   // 4297
constexpr int32_t ED_MODE_FREEZE = ED_BASE + 202; // 4298
constexpr int32_t ED_MODE_THAW = ED_BASE + 203;
constexpr int32_t ED_MODE_FF = ED_BASE + 204;  // 4300
constexpr int32_t ED_MODE_REW = ED_BASE + 205; // 4301
constexpr int32_t ED_MODE_RECORD = ED_BASE + 206;
constexpr int32_t ED_MODE_RECORD_FREEZE = ED_BASE + 712;
constexpr int32_t ED_MODE_PLAY_FASTEST_FWD = ED_BASE + 933; // 5029
constexpr int32_t ED_MODE_PLAY_SLOWEST_FWD = ED_BASE + 934; // 5030
constexpr int32_t ED_MODE_PLAY_FASTEST_REV = ED_BASE + 935; // 5031
constexpr int32_t ED_MODE_PLAY_SLOWEST_REV = ED_BASE + 936; // 5032
// Not one of the platform's modes: get_Mode gives it, with a failure, when the device's
// status could not be read, so that no caller mistakes a failed read for a stopped tape.
constexpr int32_t ED_MODE_UNKNOWN = 0;

class IAMExtTransport : public virtual IUnknown {
public:
    virtual HRESULT put_Mode(int32_t mode) = 0;
    virtual HRESULT get_Mode(int32_t* mode) = 0;
};

#pragma pack(push, 4)
struct TIMECODE {
    uint16_t wFrameRate = 0;
    uint16_t wFrameFract = 0;
    uint32_t dwFrames = 0; // BCD: hours, minutes, seconds, frames from the top byte down
};
struct TIMECODE_SAMPLE {
    int64_t qwTick = 0;
    TIMECODE timecode;
    uint32_t dwUser = 0;
    uint32_t dwFlags = 0;
};
#pragma pack(pop)

class IAMTimecodeReader : public virtual IUnknown {
public:
    // Never waits on the device: answers from what the last frames carried.
    virtual HRESULT GetTimecode(TIMECODE_SAMPLE* sample) = 0;
};

class IAMExtDevice : public virtual IUnknown {
public:
    virtual HRESULT GetCapability(int32_t capability, int32_t* value, double* doubleValue) = 0;
};

// ---------------------------------------------------------------- property sets

constexpr GUID AMPROPSETID_Pin{
    0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
constexpr uint32_t AMPROPERTY_PIN_CATEGORY = 0;
constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1;
constexpr uint32_t KSPROPERTY_SUPPORT_SET = 2;
constexpr HRESULT E_PROP_SET_UNSUPPORTED = MakeHResult(0x80070492);
constexpr HRESULT E_PROP_ID_UNSUPPORTED = MakeHResult(0x80070490);

class IKsPropertySet : public virtual IUnknown {
public:
    virtual HRESULT Set(const GUID& propSet, uint32_t id, const void* instanceData,
                        uint32_t instanceLength, const void* propertyData, uint32_t dataLength) = 0;
    virtual HRESULT Get(const GUID& propSet, uint32_t id, const void* instanceData,
                        uint32_t instanceLength, void* propertyData, uint32_t dataLength,
                        uint32_t* bytesReturned) = 0;
    virtual HRESULT QuerySupported(const GUID& propSet, uint32_t id, uint32_t* typeSupport) = 0;
};

// The pin-category property of a pin, read-only, for pins to inherit.
class TPinCategoryProperty : public virtual IKsPropertySet {
public:
    explicit TPinCategoryProperty(const GUID& category) : m_category(category) {}
    HRESULT Set(const GUID& propSet, uint32_t id, const void*, uint32_t, const void*,
                uint32_t) override;
    HRESULT Get(const GUID& propSet, uint32_t id, const void*, uint32_t, void* data,
                uint32_t length, uint32_t* returned) override;
    HRESULT QuerySupported(const GUID& propSet, uint32_t id, uint32_t* support) override;
    const GUID& PinCategory() const { return m_category; }

private:
    GUID m_category;
};

// ---------------------------------------------------------------- property pages

// A counted array of page class identifiers; free pElems with CoTaskMemFree.
struct CAUUID {
    uint32_t cElems = 0;
    GUID* pElems = nullptr;
};
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);
// Fills pages with a CoTaskMemAlloc'ed copy of ids.
HRESULT MakePageArray(const std::vector<GUID>& ids, CAUUID* pages);

class ISpecifyPropertyPages : public virtual IUnknown {
public:
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// One setting shown on a page.
struct PropertyItem {
    enum Kind { Integer, Boolean, Choice, Text };
    std::string name;
    Kind kind = Integer;
    int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    std::vector<std::pair<int32_t, std::string>> choices; // value and caption of a Choice
    bool readOnly = false;
};

struct PROPPAGEINFO {
    std::string pszTitle;
};

// A page as data: items, values staged by the frame, written to the object by Apply.
class IPropertyPage : public virtual IUnknown {
public:
    virtual HRESULT SetObjects(const std::vector<ComPtr<IUnknown>>& objects) = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    // The items as they stand now (a page may change them after an Apply).
    virtual HRESULT GetItems(std::vector<PropertyItem>* items) = 0;
    virtual HRESULT GetValue(int32_t item, int32_t* value, std::string* text) = 0;
    virtual HRESULT SetValue(int32_t item, int32_t value) = 0; // staged until Apply
    virtual HRESULT IsPageDirty() = 0;                         // S_OK when dirty, S_FALSE not
    virtual HRESULT Apply() = 0;
};

// The identifiers of the pages the devices offer.
constexpr CLSID CLSID_CrossbarPropertyPage{
    0x71F96461, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr CLSID CLSID_TVAudioPropertyPage{
    0x71F96462, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr CLSID CLSID_VideoProcAmpPropertyPage{
    0x71F96464, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr CLSID CLSID_VideoStreamConfigPropertyPage{
    0x71F96467, 0x78F3, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr CLSID CLSID_TVTunerPropertyPage{
    0x266EEE41, 0x6C63, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
constexpr CLSID CLSID_AudioInputMixerPropertyPage{
    0x2CA8CA52, 0x3C3F, 0x11D2, {0xB7, 0x3D, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D}};
constexpr CLSID CLSID_AudioHardwarePropertyPage{
    0x2CA8CA53, 0x3C3F, 0x11D2, {0xB7, 0x3D, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D}};

// The device's own settings (V4L2 controls, a sound card's hardware parameters), which the
// controls and hardware pages show as they are.
class IDeviceSettings : public virtual IUnknown {
public:
    virtual HRESULT GetSettings(std::vector<PropertyItem>* items) = 0;
    virtual HRESULT GetSetting(int32_t index, int32_t* value, std::string* text) = 0;
    virtual HRESULT SetSetting(int32_t index, int32_t value) = 0;
};

// A new page of that class, nullptr for a class nobody provides.
ComPtr<IPropertyPage> CreatePropertyPage(const CLSID& clsid);

// The modal property frame over pages of one object. The user-interface layer provides it;
// without one, E_NOTIMPL.
using PropertyFrameHandler =
    std::function<HRESULT(HWND owner, int32_t x, int32_t y, const std::string& caption,
                          IUnknown* object, uint32_t cPages, const CLSID* pages)>;
void SetPropertyFrameHandler(PropertyFrameHandler handler);
HRESULT ShowPropertyFrame(HWND owner, int32_t x, int32_t y, const std::string& caption,
                          IUnknown* object, uint32_t cPages, const CLSID* pages);

// Crossbar connector names as the settings menus and pages show them.
const char* PhysicalConnectorName(int32_t physicalType);

} // namespace ds
