// Property pages and driver dialogs of the virtual devices opened in the property frame
// (offscreen) and applied, and the sound input's mixer inputs enabled.
#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/ds/devices/CaptureSink.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/vcl/PropertyFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace ds;
using devtest::CaptureSink;

namespace {

// Looks the device up by friendly name within one category. A missing device gives null, so
// callers check the pointer before using it.
ComPtr<IBaseFilter> Bind(const GUID& category, const std::string& name) {
    std::vector<ComPtr<IMoniker>> monikers;
    CreateSystemDeviceEnum()->CreateClassEnumerator(category, &monikers, 0);
    for (auto& m : monikers)
        if (FriendlyNameOf(m) == name) {
            ComPtr<IBaseFilter> f;
            m->BindToObject(f);
            return f;
        }
    return nullptr;
}

// Opens the frame over the object's own pages and lets drive act on it.
HRESULT ShowPages(IUnknown* object, std::function<void(QDialog*)> drive) {
    // An object without pages yields E_NOINTERFACE before any frame is opened, so drive is never
    // called and the S_OK expected by the tests fails.
    auto spp = query<ISpecifyPropertyPages>(object);
    if (!spp)
        return E_NOINTERFACE;
    CAUUID pages;
    HRESULT hr = spp->GetPages(&pages);
    if (FAILED(hr))
        return hr;
    // A failed check inside drive must not leave the modal frame open.
    vcl::SetPropertyFrameShownHook([drive](QDialog* d) {
        // When drive has clicked ok or cancel the frame is already hidden and reject() is skipped.
        // It matters when an ASSERT inside drive returns early: the modal call would otherwise
        // wait forever.
        drive(d);
        if (d->isVisible())
            d->reject();
    });
    hr =
        vcl::OleCreatePropertyFrame(nullptr, 30, 30, "", 1, &object, pages.cElems, pages.pElems, 0);
    // The hook is cleared because drive usually holds references to the calling test's locals,
    // which must not be used by a later frame.
    vcl::SetPropertyFrameShownHook(nullptr);
    // Under COM's rules the page list returned by GetPages() belongs to the caller, which frees it
    // once the frame no longer needs it.
    CoTaskMemFree(pages.pElems);
    return hr;
}

// Picks the entry by its attached value, not by its label or position; findData() gives -1 when no
// entry has that value.
void Choose(QDialog* d, const QString& name, int value) {
    auto* combo = d->findChild<QComboBox*>(name);
    ASSERT_TRUE(combo) << name.toStdString();
    int i = combo->findData(value);
    ASSERT_GE(i, 0);
    combo->setCurrentIndex(i);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(). Sending
    // it by hand lets a page that listens for that signal notice the change.
    Q_EMIT combo->activated(i);
}

// Buttons are found by object name, so the caption's language does not matter. click() runs the
// connected slots before it returns, which lets a test check the effect on the next line.
void Click(QDialog* d, const char* button) {
    d->findChild<QPushButton*>(button)->click();
}

// Binds the virtual video device into a fresh graph for each test and keeps its capture pin. The
// tests then drive a page's widgets inside the modal frame and read the result back through the
// device's interfaces, so a page that only changed its own display would fail.
class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        virt::RegisterVirtualVideoDevice();
        virt::RegisterVirtualSoundDevice();
        // The scripts outlive a single test, so each is reset to drop what an earlier test left
        // there. realTime is set after the reset so that the reset cannot undo it.
        virt::VideoScript().Reset();
        virt::VideoScript().realTime = false;
        virt::SoundScript().Reset();
        virt::SoundScript().realTime = false;
        filter = Bind(CLSID_VideoInputDeviceCategory, virt::VirtualVideoName);
        ASSERT_TRUE(filter);
        graph = CreateFilterGraph();
        builder = CreateCaptureGraphBuilder();
        builder->SetFiltergraph(graph);
        ASSERT_EQ(graph->AddFilter(filter, "Virtual"), S_OK);
        builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, false, 0,
                         capture);
    }
    // Takes the frame handler away again. The driver dialog test installs one and also begins by
    // expecting none, so a handler left behind would make results depend on the order of the
    // tests.
    void TearDown() override { SetPropertyFrameHandler(nullptr); }

    // Fetches one colour from the top line of a real frame: sets the pin to RGB24 at 320x240,
    // connects a new sink, runs until one sample has arrived, then stops and removes the sink so
    // that the pin can be connected again. The result is in the order red, green, blue.
    std::array<int, 3> TopRowPixel(int x) {
        AM_MEDIA_TYPE rgb = MakeVideoType(MEDIASUBTYPE_RGB24, 320, 240, UNITS / 25);
        query<IAMStreamConfig>(capture)->SetFormat(&rgb);
        auto sink = make<CaptureSink>(MEDIATYPE_Video, size_t(DibStride(320, 24)) * 240);
        // The counter gives each sink its own name in the graph.
        graph->AddFilter(sink, "Sink" + std::to_string(++sinks));
        graph->ConnectDirect(capture, sink->Pin(), nullptr);
        query<IMediaControl>(graph)->Run();
        sink->WaitFor(1);
        query<IMediaControl>(graph)->Stop();
        auto r = sink->Samples().at(0);
        graph->RemoveFilter(sink);
        // A DIB is stored bottom line first, so the top line is the last one, number 239. With a
        // stride of 960 bytes, x = 100 lies at 239 * 960 + 300 = 229740.
        size_t at = size_t(239) * size_t(DibStride(320, 24)) + size_t(x) * 3;
        // The bytes are stored blue, green, red, hence the reversed reading.
        return {r.data[at + 2], r.data[at + 1], r.data[at]};
    }

    ComPtr<IBaseFilter> filter;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IPin> capture;
    int sinks = 0;
};

TEST_F(Pages, ControlsPageAppliesOnApplyAndOkAndCancelDiscards) {
    auto settings = query<IDeviceSettings>(filter);
    ASSERT_TRUE(settings);
    std::string title;
    ASSERT_EQ(ShowPages(filter,
                        [&](QDialog* d) {
                            title = d->windowTitle().toStdString();
                            auto* spin = d->findChild<QSpinBox*>("page0.item0");
                            ASSERT_TRUE(spin);
                            EXPECT_EQ(spin->value(), 128);
                            // Apply is available only once something has changed, so it is checked
                            // before and after the spin box is set.
                            EXPECT_FALSE(d->findChild<QPushButton*>("apply")->isEnabled());
                            spin->setValue(200);
                            EXPECT_TRUE(d->findChild<QPushButton*>("apply")->isEnabled());
                            Click(d, "apply");
                            int32_t v = 0;
                            settings->GetSetting(0, &v, nullptr);
                            EXPECT_EQ(v, 200); // applied while the frame stays open
                            // These two changes are left pending, without a click on apply, so
                            // that ok alone has to write them.
                            d->findChild<QCheckBox*>("page0.item2")->setChecked(true);
                            Choose(d, "page0.item3", 2);
                            Click(d, "ok");
                        }),
              S_OK);
    EXPECT_EQ(title, "Réglages vidéo");
    int32_t v = 0;
    settings->GetSetting(2, &v, nullptr);
    EXPECT_EQ(v, 1);
    settings->GetSetting(3, &v, nullptr);
    EXPECT_EQ(v, 2);

    ASSERT_EQ(ShowPages(filter,
                        [&](QDialog* d) {
                            d->findChild<QSpinBox*>("page0.item0")->setValue(10);
                            Click(d, "cancel");
                        }),
              S_OK);
    // Still the 200 from the first frame: the 10 typed before cancel never reached the device.
    settings->GetSetting(0, &v, nullptr);
    EXPECT_EQ(v, 200);

    // The picture shows it: black and white, and the ramp's black lifted by 72.
    settings->SetSetting(2, 0);
    // Brightness rose from 128 to 200, that is by 72, so a pixel of 16 becomes 88. Three equal
    // channels show that the colour is off.
    EXPECT_EQ(TopRowPixel(100), (std::array<int, 3>{88, 88, 88}));
}

TEST_F(Pages, CrossbarPageRoutesThePictureAndItsSound) {
    ComPtr<IAMCrossbar> xbar;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, xbar), S_OK);
    ASSERT_EQ(ShowPages(xbar,
                        [&](QDialog* d) {
                            auto* combo = d->findChild<QComboBox*>("page0.item0");
                            ASSERT_TRUE(combo);
                            EXPECT_EQ(combo->count(), 3); // the three pictures, not the sounds
                            // The entry's data is the crossbar's input pin, so the page opens on
                            // the current route, input 1.
                            EXPECT_EQ(combo->currentData().toInt(), 1);
                            Choose(d, "page0.item0", 2);
                            Click(d, "ok");
                        }),
              S_OK);
    // Starts at -1 so that a call that left it untouched could not pass for a valid route.
    int32_t in = -1;
    xbar->get_IsRoutedTo(0, &in);
    EXPECT_EQ(in, 2);
    xbar->get_IsRoutedTo(1, &in);
    // Only the picture was chosen on the page, yet output 1, the sound, has moved to input 5 as
    // well.
    EXPECT_EQ(in, 5); // S-Video's own sound followed
}

TEST_F(Pages, TunerAndTvAudioPages) {
    ComPtr<IAMTVTuner> tuner;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, tuner), S_OK);
    ASSERT_EQ(ShowPages(tuner,
                        [&](QDialog* d) {
                            // The label follows the tuned channel. Going from 471.25 to 503.25 MHz
                            // is 32 MHz, four channels of 8 MHz, from 21 to 25.
                            EXPECT_EQ(d->findChild<QLabel*>("page0.item1")->text().toStdString(),
                                      "471.25 MHz");
                            d->findChild<QSpinBox*>("page0.item0")->setValue(25);
                            Click(d, "apply");
                            // The page reads the device back after applying.
                            EXPECT_EQ(d->findChild<QLabel*>("page0.item1")->text().toStdString(),
                                      "503.25 MHz");
                            Click(d, "ok");
                        }),
              S_OK);
    int32_t ch = 0, v = 0, a = 0;
    tuner->get_Channel(&ch, &v, &a);
    EXPECT_EQ(ch, 25);

    ComPtr<IAMTVAudio> tv;
    // The search asks for the audio type here, where the tuner above was found through the video
    // type.
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, filter, tv), S_OK);
    ASSERT_EQ(ShowPages(tv,
                        [&](QDialog* d) {
                            Choose(d, "page0.item0", AMTVAUDIO_MODE_LANG_B);
                            Click(d, "ok");
                        }),
              S_OK);
    int32_t mode = 0;
    tv->get_TVAudioMode(&mode);
    EXPECT_EQ(mode, AMTVAUDIO_MODE_LANG_B);
}

TEST_F(Pages, DriverDialogsOpenTheirFrameAndTheFormatDialogSetsThePin) {
    auto dialogs = query<IAMVfwCaptureDialogs>(filter);
    ASSERT_TRUE(dialogs);
    EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Source), S_OK);
    EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Format), S_OK);
    // S_FALSE is a success code, so the answer has to be compared exactly; SUCCEEDED() would be
    // true for a dialog that does not exist.
    EXPECT_EQ(dialogs->HasDialog(VfwCaptureDialog_Display), S_FALSE);
    // Without a frame to show them in, nothing opens.
    EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Format, nullptr), E_NOTIMPL);

    // From here on ShowDialog() has a frame to open, so the same call that gave E_NOTIMPL above
    // now succeeds.
    vcl::InstallPropertyFrame();
    std::string title;
    // Negative means not found yet and also ends the search at the first RGB24 entry. The index of
    // the capability is the value the format page attaches to its combo entry, so it can be passed
    // to Choose() as it is.
    int rgbEntry = -1;
    auto config = query<IAMStreamConfig>(capture);
    int32_t count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    for (int32_t i = 0; i < count && rgbEntry < 0; ++i) {
        AM_MEDIA_TYPE mt;
        VIDEO_STREAM_CONFIG_CAPS caps;
        config->GetStreamCaps(i, &mt, reinterpret_cast<uint8_t*>(&caps));
        if (mt.subtype == MEDIASUBTYPE_RGB24)
            rgbEntry = i;
    }
    // The hook is set directly because the device opens the frame itself, without ShowPages(). The
    // same rule holds: the frame must be closed whatever happens in the hook.
    vcl::SetPropertyFrameShownHook([&](QDialog* d) {
        title = d->windowTitle().toStdString();
        Choose(d, "page0.item0", rgbEntry);
        Click(d, "ok");
        if (d->isVisible())
            d->reject();
    });
    EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Format, nullptr), S_OK);
    vcl::SetPropertyFrameShownHook(nullptr);
    EXPECT_EQ(title, "Format Vidéo");
    AM_MEDIA_TYPE now;
    // Read back from the pin, which shows that the dialog set the stream's format and not just its
    // own selection.
    config->GetFormat(&now);
    EXPECT_EQ(now.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(dialogs->ShowDialog(VfwCaptureDialog_Display, nullptr), VFW_E_NOT_FOUND);
}

// Measures the pitch of one captured buffer by counting sign changes. A sine changes sign twice
// per cycle, so the rate is halved at the end: 80 changes in 1920 frames give 80 * 48000 / 1920 /
// 2 = 1000 Hz. Silence gives exactly 0.
double ToneHz(IBaseFilter* sound, IGraphBuilder* g, ICaptureGraphBuilder2* b) {
    ComPtr<IPin> out;
    b->FindPin(sound, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, false, 0, out);
    // Static, so that the names stay distinct over repeated calls on the same graph.
    static int n = 0;
    // A stereo frame of 16-bit samples takes 4 bytes, so 48000 * 4 / 25 = 7680 bytes hold 40 ms,
    // or 1920 frames.
    auto sink = make<CaptureSink>(MEDIATYPE_Audio, 48000 * 4 / 25);
    g->AddFilter(sink, "Snd" + std::to_string(++n));
    g->ConnectDirect(out, sink->Pin(), nullptr);
    query<IMediaControl>(g)->Run();
    sink->WaitFor(1);
    query<IMediaControl>(g)->Stop();
    auto r = sink->Samples().at(0);
    g->RemoveFilter(sink);
    auto* pcm = reinterpret_cast<const int16_t*>(r.data.data());
    size_t frames = r.data.size() / 4;
    int crossings = 0;
    bool any = false;
    for (size_t i = 1; i < frames; ++i) {
        // Only the left channel is read, hence the step of two. Zero counts as positive, so a
        // sample that lands on zero does not add a change of its own.
        crossings += (pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0);
        any |= pcm[2 * i] != 0;
    }
    return any ? crossings * 48000.0 / double(frames) / 2 : 0;
}

TEST_F(Pages, SoundInputMixerEnablesItsInputs) {
    auto sound = Bind(CLSID_AudioInputDeviceCategory, virt::VirtualSoundName);
    ASSERT_TRUE(sound);
    ASSERT_EQ(graph->AddFilter(sound, "Sound"), S_OK);
    std::vector<std::string> names;
    std::vector<ComPtr<IAMAudioInputMixer>> mixers;
    // Names and mixers are filled side by side, so the same index means the same pin; the check on
    // the names also proves that there are two mixers to index.
    for (auto& p : PinsOf(sound, PINDIR_INPUT)) {
        PIN_INFO info;
        p->QueryPinInfo(&info);
        names.push_back(info.achName);
        mixers.push_back(query<IAMAudioInputMixer>(p));
    }
    ASSERT_EQ(names, (std::vector<std::string>{"Ligne", "Micro"}));
    bool on = false;
    mixers[0]->get_Enable(&on);
    EXPECT_TRUE(on);
    mixers[1]->get_Enable(&on);
    EXPECT_FALSE(on);
    // Counting whole sign changes is coarse: over 1920 frames one change more or less shifts the
    // result by 12.5 Hz, hence the tolerance.
    EXPECT_NEAR(ToneHz(sound, graph, builder), virt::SoundLineToneHz, 30);

    mixers[0]->put_Enable(false);
    mixers[1]->put_Enable(true);
    EXPECT_NEAR(ToneHz(sound, graph, builder), virt::SoundMicToneHz, 40);
    mixers[1]->put_Enable(false);
    // An exact comparison is right here because a buffer of zeros takes the branch that returns 0.
    EXPECT_EQ(ToneHz(sound, graph, builder), 0);

    // The mixer page does the same, one box per input; the hardware page only shows.
    ASSERT_EQ(ShowPages(sound,
                        [&](QDialog* d) {
                            // Both inputs are off at this point, so the line input found enabled
                            // afterwards can only have been switched on by the page.
                            d->findChild<QCheckBox*>("page0.item0")->setChecked(true);
                            auto* rate = d->findChild<QLabel*>("page1.item0");
                            ASSERT_TRUE(rate);
                            EXPECT_EQ(rate->text().toStdString(), "48000 Hz");
                            Click(d, "ok");
                        }),
              S_OK);
    mixers[0]->get_Enable(&on);
    EXPECT_TRUE(on);
    // A mix level runs from 0 to 1, so 2.0 must be refused as an invalid argument.
    EXPECT_EQ(mixers[0]->put_MixLevel(2.0), E_INVALIDARG);
}

} // namespace
