// The main window started on the capture engine's test devices, up to the end of its
// first idle moment, with the stored settings a test gives; shared by the window's tests.
#pragma once

#include "FakeGraph.h"

#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "settings/Preferences.h"
#include "support/ScriptedDialogs.h"
#include "support/TempHome.h"
#include "ui/decalage.h"
#include "ui/mainStrovia.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test {

inline fake::DeviceSpec camescope(const std::string& id) {
    return {"Camescope DV", id, {{fake::PinSpec::DV}}, true};
}
inline fake::DeviceSpec carte(const std::string& id, const std::string& name,
                              ds::GUID subtype = ds::MEDIASUBTYPE_RGB24) {
    fake::PinSpec v{fake::PinSpec::Video};
    v.subtype = subtype;
    return {name, id, {v}};
}
inline fake::DeviceSpec micro(const std::string& id, const std::string& name) {
    return {name, id, {{fake::PinSpec::Audio, ds::GUID_NULL}}};
}

class FenetreDeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::installer();
        fake::unplugAll();
    }
    void TearDown() override {
        DecalageForm = nullptr;
        decalage.reset();
        form.reset();
        module.reset();
        renduVideo = nullptr;
        fake::unplugAll();
    }

    // Starts the window with these stored settings (lines of the settings file).
    void demarrer(const std::string& reglages = "") {
        TempHome::writeFile(home.registryFile(),
                            std::string("REGEDIT4\r\n\r\n") +
                                "[HKEY_CURRENT_USER\\Software\\Edrin Vorsand\\Strovia]\r\n" +
                                reglages);
        ouvrir();
    }
    // Starts the window on the settings file as it stands.
    void ouvrir() {
        form = std::make_unique<TCaptureForm>();
        module = std::make_unique<Tdm>();
        decalage = std::make_unique<TDecalageForm>();
        DecalageForm = decalage.get();
        renderer = new fake::VideoRenderer();
        renduVideo = renderer;
        dm->fg.Graph()->AddFilter(renduVideo.get(), "vwEcran");
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QTest::qWait(20);
        ASSERT_TRUE(listeSourcesVideo);
    }

    TempHome home;
    ScriptedDialogs dialogs;
    std::unique_ptr<TCaptureForm> form;
    std::unique_ptr<Tdm> module;
    std::unique_ptr<TDecalageForm> decalage;
    fake::VideoRenderer* renderer = nullptr;
};

} // namespace test
