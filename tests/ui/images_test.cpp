// Still images: a snapshot taken by the overlay filter reaches the main window, is shown
// in the thumbnail box at its aspect and saved as JPEG or BMP (read back by libjpeg and
// by Qt's image reader); the overwrite question, one at a time while interval snapshots
// keep arriving; a save that fails; the interval in 64 bits; the slot index checked.
#include "FenetreDeTest.h"

#include "filters/sv_Controlunit.h"
#include "filters/sv_superposer.h"
#include "platform/vcl/Dialogs.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/NomsFichiers.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <jpeglib.h>

using namespace ds;
namespace fs = std::filesystem;

namespace {

// A frame of 720 by 576 is 5:4 when its pixels are counted as square. At the same width, 4:3 needs
// 540 rows and 16:9 needs 405, the heights expected further down.
constexpr int W = 720, H = 576;

// A decoded JPEG: its size and RGB pixels, top row first, as libjpeg gives them.
struct TJpegLu {
    int largeur = 0, hauteur = 0;
    std::vector<uint8_t> rgb;
    // Rows follow one another without padding, so pixel (x, y) starts at byte (y * width + x) * 3.
    // The coordinates are not checked against the size.
    const uint8_t* pixel(int x, int y) const { return &rgb[(size_t(y) * largeur + x) * 3]; }
};

// Returns false when the file is missing or empty. Data that libjpeg cannot decode goes to its
// standard error handler, which ends the process instead of returning here.
bool lireJpeg(const std::string& fichier, TJpegLu& lu) {
    std::ifstream f(fichier, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    if (data.empty())
        return false;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), data.size());
    jpeg_read_header(&cinfo, TRUE);
    // The output colour space has to be chosen after the header is read, which sets a default, and
    // before decompression starts. The output width and height are settled by that start.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    lu.largeur = int(cinfo.output_width);
    lu.hauteur = int(cinfo.output_height);
    lu.rgb.resize(size_t(lu.largeur) * lu.hauteur * 3);
    // libjpeg advances output_scanline as it delivers rows, so the destination is worked out again
    // on every pass.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW ligne = &lu.rgb[size_t(cinfo.output_scanline) * lu.largeur * 3];
        jpeg_read_scanlines(&cinfo, &ligne, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// JPEG is lossy, so pure red may come back a little off. The margins accept that while still
// telling red from blue.
bool rouge(const uint8_t* rgb) {
    return rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60;
}
bool bleu(const uint8_t* rgb) {
    return rgb[0] < 60 && rgb[1] < 60 && rgb[2] > 200;
}

class Images : public test::FenetreDeTest {
protected:
    void SetUp() override {
        test::FenetreDeTest::SetUp();
        // These counters are globals that outlive a test. Starting from zero makes the first file
        // Image_00000 whichever test ran before.
        compteurImage = compteurVideo = 0;
    }
    void demarrerImages(const std::string& reglages = "") {
        fake::plug(CLSID_VideoInputDeviceCategory, test::camescope("dv"));
        dossier = home.home() + "/Photos";
        fs::create_directories(dossier);
        demarrer("\"Source video\"=\"DV Source - Video\"\r\n\"Preview Locked\"=dword:00000000\r\n"
                 "\"Image Directory\"=\"" +
                 dossier + "\"\r\n\"Image Date\"=dword:00000000\r\n" + reglages);
        // The filter is driven by the test from here on, without text on the picture.
        dm->fg.Stop();
        pActiverSuperposition->Value = false;
        // With the graph stopped, nothing else prepares the filter for the frames the test hands
        // it. A row takes 720 * 3 = 2160 bytes, a multiple of four, so the buffers need no row
        // padding.
        ASSERT_EQ(superposeur->PrepareStreaming(MakeVideoType(MEDIASUBTYPE_RGB24, W, H)), S_OK);
        entree.assign(size_t(W) * H * 3, 0);
        sortie.resize(entree.size());
    }
    // The picture: red above blue, or one grey level.
    void rougeSurBleu() {
        for (int y = 0; y < H; ++y) {
            // Picture row 0 goes to buffer row 575. Bytes are in blue, green, red order, so 255 at
            // offset 2 gives red for rows 0 to 287 and 255 at offset 0 gives blue below.
            uint8_t* ligne = &entree[size_t(H - 1 - y) * W * 3]; // rows bottom-up
            for (int x = 0; x < W; ++x) {
                ligne[x * 3 + 0] = y < H / 2 ? 0 : 255;
                ligne[x * 3 + 1] = 0;
                ligne[x * 3 + 2] = y < H / 2 ? 255 : 0;
            }
        }
    }
    void gris(uint8_t niveau) { std::fill(entree.begin(), entree.end(), niveau); }
    // One frame at 25 frames a second, its number n.
    void image(int n) {
        // Times are in units of 100 ns: 400000 is 40 ms, so frame 25 falls exactly at one second.
        superposeur->ProcessFrame(entree.data(), int32_t(entree.size()), sortie.data(),
                                  int32_t(sortie.size()), true, int64_t(n) * 400000);
    }
    // The order matters: the action asks for a snapshot, the next frame supplies it, and
    // processing events lets the window handle the message. When this returns, the file has been
    // written or refused.
    void saisir() {
        form->acGrab->Execute();
        image(numero++);
        QApplication::processEvents();
    }
    std::string nom(int n, const char* ext) const {
        char b[32];
        std::snprintf(b, sizeof b, "/Image_%05d%s", n, ext);
        return dossier + b;
    }
    // Checked after saved, refused and failed images alike: a slot that stayed full would be lost
    // to later snapshots.
    bool slotsLibres() const {
        for (int k = 0; k < Tsv_Superposer::SnapshotSlots; ++k)
            if (superposeur->SnapshotFull[size_t(k)])
                return false;
        return true;
    }
    // The value and unit go in before the switch, because turning it on starts the timer and locks
    // the fields. Units 0 to 3 are seconds, frames, minutes and hours, as the tick table further
    // down shows.
    void intervalle(int valeur, int unite) {
        form->ExtraireFrame1->RxSpinEdit7->SetValue(valeur);
        form->ExtraireFrame1->cbUnites->SetItemIndex(unite);
        form->ExtraireFrame1->RxSwitch1->SetChecked(true);
    }

    std::string dossier;
    std::vector<uint8_t> entree, sortie;
    int numero = 0;
};

} // namespace

TEST_F(Images, AGrabIsSavedAsJpegAt4By3AndAsA24BitBottomUpBmp) {
    demarrerImages(
        "\"Extension des images\"=dword:00000001\r\n\"Qualité JPeg\"=dword:0000005a\r\n");
    pElargir->Value = true;
    pWideScreen->Value = false;
    rougeSurBleu();
    saisir();
    TJpegLu jpeg;
    ASSERT_TRUE(lireJpeg(nom(0, ".jpg"), jpeg));
    EXPECT_EQ(jpeg.largeur, 720);
    EXPECT_EQ(jpeg.hauteur, 540);
    // Rows 10 and 530 lie far from the middle of the 540 rows, where stretching may blend the two
    // colours.
    EXPECT_TRUE(rouge(jpeg.pixel(360, 10)));
    EXPECT_TRUE(bleu(jpeg.pixel(360, 530)));
    EXPECT_EQ(nomFichierImage, nom(1, ".jpg"));
    EXPECT_EQ(form->ExtraireFrame1->destlabel->Caption(), "Image_00001.jpg");
    EXPECT_TRUE(form->ExtraireFrame1->Bevel3->isHidden());
    EXPECT_EQ(pPanneauActif->Value, frExtraire);
    EXPECT_TRUE(slotsLibres());

    pExtensionDesImages->Value = 0;
    // The name was already stepped to number 1 with the old extension, so the test sets it to
    // match the new format.
    nomFichierImage = nom(1, ".bmp");
    saisir();
    std::ifstream f(nom(1, ".bmp"), std::ios::binary);
    uint8_t entete[54] = {};
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(entete), sizeof entete));
    // Builds a little-endian value from single bytes, so neither alignment nor the machine's byte
    // order matters. Offsets 18 and 22 are the width and height, 2 the file size and 28 the bits
    // per pixel.
    const auto lire32 = [&](int o) {
        return int32_t(entete[o] | entete[o + 1] << 8 | entete[o + 2] << 16 | entete[o + 3] << 24);
    };
    EXPECT_EQ(entete[0], 'B');
    EXPECT_EQ(lire32(18), 720);
    EXPECT_EQ(lire32(22), 540) << "a positive height: rows stored bottom-up";
    EXPECT_EQ(entete[28], 24);
    // 54 bytes of headers and 540 rows of 2160 bytes make 1166454.
    EXPECT_EQ(lire32(2), int32_t(54 + 720 * 3 * 540));
    const QImage bmp(QString::fromStdString(nom(1, ".bmp")));
    ASSERT_EQ(bmp.size(), QSize(720, 540));
    EXPECT_EQ(bmp.pixelColor(360, 10), QColor(255, 0, 0));
    EXPECT_EQ(bmp.pixelColor(360, 530), QColor(0, 0, 255));
    EXPECT_FALSE(fs::exists(nom(0, ".bmp")));
}

TEST_F(Images, TheAspectGivesTheSavedSizeAndTheThumbnailBox) {
    demarrerImages();
    struct Cas {
        bool elargir, large;
        int hauteur;
        QRect vignette;
    };
    // The box is 192 by 144 at (32, 19). At 5:4 the picture is 180 wide and centred, 32 + (192 -
    // 180) / 2 = 38. At 16:9 it is 108 high and rests on the bottom edge, 19 + 144 - 108 = 55.
    // Without elargir, large changes nothing.
    const Cas cas[] = {
        {false, false, 576, {38, 19, 180, 144}},
        {false, true, 576, {38, 19, 180, 144}},
        {true, false, 540, {32, 19, 192, 144}},
        {true, true, 405, {32, 55, 192, 108}},
    };
    rougeSurBleu();
    int n = 0;
    for (const Cas& c : cas) {
        pElargir->Value = c.elargir;
        pWideScreen->Value = c.large;
        saisir();
        const QImage bmp(QString::fromStdString(nom(n++, ".bmp")));
        EXPECT_EQ(bmp.size(), QSize(720, c.hauteur)) << c.elargir << c.large;
        EXPECT_EQ(form->ExtraireFrame1->Image->geometry(), c.vignette) << c.elargir << c.large;
        EXPECT_EQ(form->ExtraireFrame1->Bevel3->geometry(), c.vignette);
    }
    // An interval image alone does not hide the bevel: it frames each new picture.
    EXPECT_EQ(TExtraireFrame::placeVignette(640, 480), QRect(32, 19, 192, 144));
}

TEST_F(Images, TheOverwriteQuestionYesNoAndAll) {
    demarrerImages();
    gris(100);
    for (int n = 0; n < 3; ++n)
        test::TempHome::writeFile(nom(n, ".bmp"), "ancien");
    // No: nothing written and the name kept; asked again for the same file.
    dialogs.answer(vcl::mrNo);
    saisir();
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].type, vcl::mtWarning);
    EXPECT_EQ(dialogs.asked()[0].buttons, unsigned(vcl::mbYes | vcl::mbNo | vcl::mbAll));
    EXPECT_EQ(dialogs.asked()[0].text,
              "L'image Image_00000.bmp existe déjà. Voulez-vous la remplacer?\r\nSi vous cliquez "
              "sur \"Tous\", alors plus aucune confirmation ne sera demandée");
    // Six bytes is the length of "ancien", so the old file is untouched.
    EXPECT_EQ(fs::file_size(nom(0, ".bmp")), 6u);
    EXPECT_EQ(nomFichierImage, nom(0, ".bmp"));
    EXPECT_TRUE(slotsLibres());
    // Yes: replaced, the name stepped.
    dialogs.answer(vcl::mrYes);
    saisir();
    EXPECT_GT(fs::file_size(nom(0, ".bmp")), 6u);
    EXPECT_EQ(nomFichierImage, nom(1, ".bmp"));
    // All: replaced, and no question any more.
    dialogs.answer(vcl::mrAll);
    saisir();
    // Answering All clears the setting itself. The next grab meets the existing Image_00002.bmp
    // and replaces it without asking, which is why the count of questions stays at three.
    EXPECT_FALSE(pConfirmerImage->Value);
    saisir();
    EXPECT_EQ(dialogs.asked().size(), 3u);
    EXPECT_GT(fs::file_size(nom(2, ".bmp")), 6u);
    EXPECT_EQ(nomFichierImage, nom(3, ".bmp"));
}

TEST_F(Images, HundredFramesAt25WithAOneSecondIntervalGiveFourImages) {
    demarrerImages();
    gris(50);
    intervalle(1, 0);
    EXPECT_FALSE(form->ExtraireFrame1->RxSpinEdit7->isEnabled());
    for (int n = 0; n < 100; ++n) {
        image(n);
        QApplication::processEvents();
    }
    int fichiers = 0;
    for (const auto& e : fs::directory_iterator(dossier))
        fichiers += e.is_regular_file();
    // Frames 0 to 99 run from 0 to 3.96 s, which leaves room for four images one second apart.
    EXPECT_EQ(fichiers, 4);
    EXPECT_TRUE(fs::exists(nom(3, ".bmp")));
    form->ExtraireFrame1->RxSwitch1->SetChecked(false);
    EXPECT_FALSE(superposeur->IntervalTimerOn);
    EXPECT_TRUE(form->ExtraireFrame1->cbUnites->isEnabled());
}

TEST_F(Images, SnapshotsArrivingDuringTheQuestionWaitAndKeepTheirOwnFrames) {
    demarrerImages();
    test::TempHome::writeFile(nom(0, ".bmp"), "ancien");
    intervalle(1, 1); // one frame
    // The question box runs its own event loop: more frames arrive and are posted meanwhile.
    int profondeur = 0, profondeurMax = 0, questions = 0;
    // This handler stands in for the fixture's and captures local variables, so the earlier one
    // has to be put back before the test ends.
    const vcl::MessageDlgHandler avant =
        vcl::SetMessageDlgHandler([&](const vcl::MessageDlgRequest&) {
            ++questions;
            // The depth rises on entry and falls on exit. A second question opened from within the
            // first would bring the maximum to 2.
            profondeurMax = std::max(profondeurMax, ++profondeur);
            for (int k = 1; k <= 3; ++k) {
                // The same input buffer is overwritten while the first image still waits for its
                // answer. Frames 1, 2 and 3 get levels 80, 120 and 160, so a snapshot that shared
                // the buffer would show the wrong grey in its file.
                gris(uint8_t(40 * (numero + 1)));
                image(numero++);
                QApplication::processEvents();
            }
            --profondeur;
            return int(vcl::mrYes);
        });
    gris(40);
    image(numero++);
    QApplication::processEvents();
    vcl::SetMessageDlgHandler(avant);
    // Image_00000.bmp is the one file that existed beforehand, so the three waiting images are
    // saved without a question.
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(profondeurMax, 1);
    // Each file holds the frame of its snapshot, in order.
    for (int n = 0; n < 4; ++n) {
        const QImage bmp(QString::fromStdString(nom(n, ".bmp")));
        ASSERT_FALSE(bmp.isNull()) << n;
        EXPECT_EQ(bmp.pixelColor(10, 10), QColor(40 * (n + 1), 40 * (n + 1), 40 * (n + 1))) << n;
    }
    EXPECT_TRUE(slotsLibres());
}

TEST_F(Images, AFailedSaveSaysSoKeepsTheNameAndTheNextGrabWorks) {
    demarrerImages("\"Extension des images\"=dword:00000001\r\n");
    test::TempHome::writeFile(home.home() + "/fichier", "x");
    // "fichier" is an ordinary file, so no folder can be created beneath it and the save must
    // fail. Changing the text also rebuilds the image name, as the next assertion shows.
    form->DossiersFrame1->ImageDirEdit->SetText(home.home() + "/fichier/sous");
    const std::string avant = nomFichierImage;
    ASSERT_EQ(avant, home.home() + "/fichier/sous/Image_00000.jpg");
    gris(80);
    dialogs.answer(vcl::mrOk);
    saisir();
    ASSERT_EQ(dialogs.asked().size(), 1u);
    EXPECT_EQ(dialogs.asked()[0].type, vcl::mtError);
    EXPECT_NE(dialogs.asked()[0].text.find("Image_00000.jpg"), std::string::npos);
    EXPECT_EQ(nomFichierImage, avant);
    EXPECT_TRUE(slotsLibres());
    EXPECT_FALSE(fs::exists(avant));

    form->DossiersFrame1->ImageDirEdit->SetText(dossier);
    saisir();
    TJpegLu jpeg;
    EXPECT_TRUE(lireJpeg(nom(0, ".jpg"), jpeg));
    EXPECT_EQ(nomFichierImage, nom(1, ".jpg"));
    // One entry in the folder: the failed attempt left nothing here and the good one wrote a
    // single file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dossier), fs::directory_iterator()), 1);
}

TEST_F(Images, OnlyAFilledSlotOfTheRingIsTaken) {
    demarrerImages();
    const std::string avant = nomFichierImage;
    // A refused message must leave both the name and the folder as they were.
    for (win::LPARAM s : {win::LPARAM(-1), win::LPARAM(20), win::LPARAM(1 << 30), win::LPARAM(3)})
        form->WMFrameGrabbed(0, s); // slot 3 was never filled
    EXPECT_EQ(nomFichierImage, avant);
    EXPECT_TRUE(fs::is_empty(dossier));
    // In an image-by-image capture a snapshot lets one frame in, and no file is written.
    modeImageParImage = true;
    // Disarmed beforehand, so finding it armed afterwards can come from the snapshot alone.
    controlFiltre->Armed = false;
    saisir();
    // The mode is a global, so it is reset before the checks and does not leak into later tests.
    modeImageParImage = false;
    EXPECT_TRUE(controlFiltre->Armed);
    EXPECT_TRUE(fs::is_empty(dossier));
    EXPECT_TRUE(slotsLibres());
}

TEST(IntervalleImages, TicksOf100MicrosecondsIn64Bits) {
    struct Cas {
        int64_t valeur;
        int unite;
        double fps;
        bool ok;
        uint32_t ticks;
    };
    // One second is 10000 ticks. 50 frames at 25 a second give 20000, and one frame at 29.97 gives
    // 333.67, rounded to 334. 119 hours make 4284000000, just under the 32-bit limit of
    // 4294967295, while 120 hours make 4320000000 and are refused.
    const Cas cas[] = {
        {10, 0, 25, true, 100000}, {50, 1, 25, true, 20000},
        {1, 1, 29.97, true, 334},  {1, 1, 0, true, 400}, // no rate known: 25
        {1, 1, -5, true, 400},                           // likewise
        {3, 2, 25, true, 1800000}, {119, 3, 25, true, 4284000000u},
        {120, 3, 25, false, 0},    // beyond 32 bits
        {999999, 3, 25, false, 0}, // 3.6e13: once wrapped round to a short interval
        {0, 0, 25, false, 0},      {5, -1, 25, false, 0}, // no unit chosen
    };
    for (const Cas& c : cas) {
        uint32_t ticks = 0;
        EXPECT_EQ(TCaptureForm::intervalleGrab(c.valeur, c.unite, c.fps, ticks), c.ok)
            << c.valeur << " " << c.unite;
        // For a refused interval the return value is what counts, and the tick output is not
        // examined.
        if (c.ok) {
            EXPECT_EQ(ticks, c.ticks) << c.valeur << " " << c.unite;
        }
    }
}

TEST_F(Images, AnIntervalTheFilterCannotKeepTurnsTheSwitchBackOff) {
    demarrerImages();
    // The answer is queued first because the box opens inside the call that turns the switch on.
    dialogs.answer(vcl::mrOk);
    intervalle(999999, 3);
    EXPECT_EQ(dialogs.asked().size(), 1u);
    EXPECT_FALSE(form->ExtraireFrame1->RxSwitch1->Checked());
    EXPECT_FALSE(superposeur->IntervalTimerOn);
    EXPECT_TRUE(form->ExtraireFrame1->RxSpinEdit7->isEnabled());
    // The countdown shows the seconds left.
    form->WMIntervalCountdown(4, 0);
    EXPECT_EQ(form->ExtraireFrame1->chronoLab->Caption(), "4");
}

// The cost of a still: the snapshot copy on the streaming thread, and the handling of the
// message (copy, deinterlace, stretch, thumbnail, JPEG at quality 90, file) on the
// user-interface thread. The figures are printed; the bounds only catch a gross fault.
TEST_F(Images, CostOfAStillOnEachThread) {
    demarrerImages(
        "\"Extension des images\"=dword:00000001\r\n\"Qualité JPeg\"=dword:0000005a\r\n");
    pElargir->Value = true;
    rougeSurBleu();
    using Horloge = std::chrono::steady_clock;
    const int tours = 20;
    double flux = 0, fluxSans = 0, interface = 0;
    for (int i = 0; i < tours; ++i) {
        auto t0 = Horloge::now();
        image(numero++);
        fluxSans += std::chrono::duration<double, std::milli>(Horloge::now() - t0).count();
        // The request goes straight to the filter, outside the timed stretch, so the two frame
        // timings differ by the snapshot work and not by the window's action.
        superposeur->RequestGrab();
        t0 = Horloge::now();
        image(numero++);
        flux += std::chrono::duration<double, std::milli>(Horloge::now() - t0).count();
        // The snapshot's message has been waiting since the frame, so this stretch times its whole
        // handling, up to the written file.
        t0 = Horloge::now();
        QApplication::processEvents();
        interface += std::chrono::duration<double, std::milli>(Horloge::now() - t0).count();
    }
    std::printf("still: streaming thread %.3f ms a frame with a snapshot, %.3f ms without; "
                "user-interface thread %.2f ms a JPEG still\n",
                flux / tours, fluxSans / tours, interface / tours);
    // Twenty rounds write numbers 0 to 19, so the next name must carry 20. A round that saved
    // nothing would make the averages meaningless.
    EXPECT_EQ(nomFichierImage, nom(tours, ".jpg"));
    EXPECT_LT(interface / tours, 500.0);
}
