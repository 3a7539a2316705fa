// Test devices and stand-in system filters for the capture engine's tests: scriptable
// device filters (DV camcorder, capture card, sound card) listed through the device
// enumerator, and, where the system filters are not registered in the test program, a tee,
// a colour converter, an audio converter, a sample grabber and two renderers that count
// what reaches them.
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/core/ds.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace fake {

// One output pin of a test device.
struct PinSpec {
    enum Kind { DV, Video, Audio } kind = Video;
    ds::GUID category = ds::PIN_CATEGORY_CAPTURE;
    ds::GUID subtype = ds::MEDIASUBTYPE_RGB24; // video only
    int width = 64, height = 48;
    ds::REFERENCE_TIME frameDuration = 400000; // reported AvgTimePerFrame
    bool videoInfo = true;                     // false: the pin's format is not VIDEOINFOHEADER
    int audioRate = 48000;
};

struct DeviceSpec {
    std::string friendlyName;
    std::string id; // unique: the moniker's identity
    std::vector<PinSpec> pins;
    bool transport = false; // offers IAMExtTransport, IAMExtDevice (camera)
    int dvAudioPairs = 1;   // DV: stereo pairs on the tape
};

// Devices listed by the enumerator in the video and audio input categories; a device
// removed from the list is unplugged.
void plug(const ds::GUID& category, const DeviceSpec& spec);
void unplug(const std::string& id);
void unplugAll();

// Registers the test devices' provider and the stand-ins of the system filters that the
// test program lacks (once per process).
void installer();

// The video renderer the tests hand the preview chain: counts frames, answers IVideoWindow.
class VideoRenderer : public ds::TBCBaseRenderer, public ds::IVideoWindow {
public:
    VideoRenderer();
    ds::HRESULT CheckMediaType(const ds::AM_MEDIA_TYPE* pmt) override;
    ds::HRESULT DoRenderSample(ds::IMediaSample* pSample) override;
    bool ScheduleSamples() override { return false; }
    ds::HRESULT put_Visible(bool v) override {
        visible = v;
        return ds::S_OK;
    }
    ds::HRESULT get_Visible(bool* v) override {
        *v = visible;
        return ds::S_OK;
    }
    ds::HRESULT put_FullScreenMode(bool) override { return ds::S_OK; }
    ds::HRESULT get_FullScreenMode(bool* v) override {
        *v = false;
        return ds::S_OK;
    }
    ds::HRESULT put_AspectMode(ds::TVideoAspectMode) override { return ds::S_OK; }
    ds::HRESULT get_AspectMode(ds::TVideoAspectMode* m) override {
        *m = ds::vamLetterBox;
        return ds::S_OK;
    }
    std::atomic<int> frames{0};
    bool visible = true;
};

// How many frames the audio renderers of the process have received.
int audioFrames();

// The stand-in colour converter of this instance refuses every stream.
extern std::atomic<ds::IBaseFilter*> refusingColour;
// Formats given to the stand-in audio converter's output configuration.
extern std::vector<ds::AM_MEDIA_TYPE> acmFormats;
// The stand-in audio converter's output configuration refuses every format.
extern bool acmRefuses;

// Names of the filters of a graph, sorted.
std::vector<std::string> filterNames(ds::IFilterGraph* graph);
// The graph names of the filters connected downstream of out, in chain order.
std::vector<std::string> chainFrom(ds::IPin* out);
// Unconnected output pins of a filter.
int freeOutputs(ds::IBaseFilter* f);

} // namespace fake
