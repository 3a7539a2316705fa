// Still images on the virtual camcorder's live picture: the grab key saves a still that
// ffprobe decodes at the picture's size, and the interval timer at one second saves one
// still a second.
#include "CaptureFixture.h"

#include "ui/ExtraireUnit.h"
#include "ui/NomsFichiers.h"

using namespace capture_test;
namespace fs = std::filesystem;

namespace {

class ImagesEnDirect : public CaptureWindow {
protected:
    // Starts the window with stills going to a folder of their own, undated so that the tests can
    // predict their names. The folder is made first because fichiers() throws if it is missing. An
    // extension of 1 gives .jpg and 0 gives .bmp.
    void demarrerImages(int extension) {
        photos = home.home() + "/Photos";
        fs::create_directories(photos);
        demarrer(fcDV2Natif, "\"Image Directory\"=\"" + photos +
                                 "\"\r\n\"Image Date\"=dword:00000000\r\n"
                                 "\"Extension des images\"=dword:" +
                                 hex8(extension) + "\r\n");
    }
    int fichiers() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(photos))
            n += e.is_regular_file();
        return n;
    }
    std::string photos;
};

} // namespace

TEST_F(ImagesEnDirect, TheGrabKeySavesAStillThatDecodes) {
    demarrerImages(1);
    QTest::keyClick(form.get(), Qt::Key_F5);
    const std::string fichier = photos + "/Image_00000.jpg";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(fichier); }, 5000));
    EXPECT_EQ(probe(fichier, "v:0", "codec_name"), "mjpeg");
    EXPECT_EQ(probe(fichier, "v:0", "width"), "720");
    // The name now shown is that of the next still: number 00000 has been used.
    EXPECT_EQ(partieFichier(nomFichierImage), "Image_00001.jpg");
    EXPECT_EQ(form->ExtraireFrame1->destlabel->Caption(), "Image_00001.jpg");
}

TEST_F(ImagesEnDirect, TheIntervalTimerAtOneSecondSavesAStillASecond) {
    demarrerImages(0);
    TExtraireFrame& f = *form->ExtraireFrame1;
    // Value and unit are set before the switch starts the timer; unit index 0 is seconds.
    f.RxSpinEdit7->SetValue(1);
    f.cbUnites->SetItemIndex(0);
    f.RxSwitch1->SetChecked(true);
    QTest::qWait(3000);
    // Switched off before counting, so the number of files stands still. Three seconds should give
    // about three stills, and one more or less is accepted for timing.
    f.RxSwitch1->SetChecked(false);
    const int n = fichiers();
    EXPECT_GE(n, 2);
    EXPECT_LE(n, 4);
    EXPECT_EQ(probe(photos + "/Image_00000.bmp", "v:0", "codec_name"), "bmp");
    EXPECT_EQ(probe(photos + "/Image_00000.bmp", "v:0", "width"), "720");
}
