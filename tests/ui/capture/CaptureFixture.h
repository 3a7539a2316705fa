// The main window started on the virtual devices with chosen settings, and what the
// capture tests read back: ffprobe's view of a file, the frames the preview shows.
#pragma once

#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/devices/virtual/VirtualDVCamcorder.h"
#include "platform/ds/devices/virtual/VirtualDevices.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/vcl/VideoWindow.h"
#include "settings/Preferences.h"
#include "support/ScriptedDialogs.h"
#include "support/TempHome.h"
#include "ui/DossiersUnit.h"
#include "ui/mainStrovia.h"

#include <QProcess>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace capture_test {

inline std::string run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().trimmed().toStdString();
}

// One field of a stream as ffprobe reports it; empty when the file cannot be read.
inline std::string probe(const std::string& file, const char* stream, const char* key) {
    return run("ffprobe",
               {"-v", "error", "-select_streams", stream, "-show_entries", QString("stream=") + key,
                "-of", "default=nw=1:nk=1", QString::fromStdString(file)});
}

// The frames ffprobe counts by decoding the video stream.
inline int frames(const std::string& file) {
    return std::atoi(run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                     "-show_entries", "stream=nb_read_frames", "-of",
                                     "default=nw=1:nk=1", QString::fromStdString(file)})
                         .c_str());
}

inline bool contient(const std::string& texte, const char* mot) {
    return texte.find(mot) != std::string::npos;
}

// The names of the filters in the main graph, sorted.
inline std::vector<std::string> filtres() {
    std::vector<std::string> n;
    std::vector<ds::ComPtr<ds::IBaseFilter>> f;
    dm->fg.Graph()->EnumFilters(&f);
    for (const auto& x : f)
        n.push_back(ds::NameOf(x.get()));
    std::sort(n.begin(), n.end());
    return n;
}

inline const char* const kKey = "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]";

class CaptureWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("STROVIA_VIRTUAL_DEVICES", "1", 1);
        ds::RegisterSystemFilters();
        ds::RegisterDevices();
    }
    void SetUp() override {
        ds::virt::DVScript().Reset();
        ds::virt::DVScript().camera = true;
        // Each test is a run of the program: its names start again at 0.
        compteurVideo = compteurImage = 0;
        videos = home.home() + "/Clips";
        std::filesystem::create_directories(videos);
    }
    void TearDown() override {
        form.reset();
        module.reset();
        ds::virt::DVScript().Reset();
    }
    // The window on the camcorder's picture and sound (or the named sources), recording in
    // format, names without the date under videos; extra lines of settings after.
    void demarrer(int format, const std::string& reglages = "",
                  const std::string& video = "DV Source - Video",
                  const std::string& audio = "DV Source - Audio") {
        test::TempHome::writeFile(
            home.registryFile(),
            std::string("REGEDIT4\r\n\r\n") + kKey + "\r\n\"Source video\"=\"" + video +
                "\"\r\n\"Source Audio\"=\"" + audio +
                "\"\r\n"
                // The camera's pilot window would open with the source and take the keys.
                "\"Show Video Pilot DV\"=dword:00000000\r\n\"Capture Format\"=dword:" +
                hex8(format) + "\r\n\"Video Directory\"=\"" + videos +
                "\"\r\n\"Video Date\"=dword:00000000\r\n" + reglages);
        form = std::make_unique<TCaptureForm>();
        module = std::make_unique<Tdm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->vwEcran->FramesShown() > 0; }, 5000));
    }
    static std::string hex8(int v) {
        char b[16];
        std::snprintf(b, sizeof b, "%08x", v);
        return b;
    }
    // Lets the preview (or the capture) show n more frames.
    bool images(uint64_t n) {
        const uint64_t vues = form->vwEcran->FramesShown();
        return QTest::qWaitFor([&] { return form->vwEcran->FramesShown() >= vues + n; }, 10000);
    }
    bool enregistre() const {
        return etatCapture == ecCapture || etatCapture == ecCaptureProgrammee;
    }
    std::string clip(int n, const char* ext = ".avi") const {
        return videos + "/Video_" + std::to_string(n) + ext;
    }

    test::TempHome home;
    test::ScriptedDialogs dialogs;
    std::unique_ptr<TCaptureForm> form;
    std::unique_ptr<Tdm> module;
    std::string videos;
};

} // namespace capture_test
