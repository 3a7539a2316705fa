// The options panel's codec search and Windows Media profile list, on the media stack's
// own compressors, encoder and profile manager.
#include "graph/AVgraph.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/filters/SystemFilters.h"
#include "settings/DSFunctions.h"
#include "settings/Preferences.h"
#include "support/TempHome.h"
#include "ui/OptionsUnit.h"

#include <gtest/gtest.h>

using namespace ds;

namespace {

const CLSID CLSID_DeuxNoms{0x5A1D0004, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

class Options : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterSystemFilters();
        listeParametres = new TparameterList(clePreferences(), signaturePreferences());
        creerPreferences();
        module = std::make_unique<Tdm>();
        profileManager = nullptr;
    }
    void TearDown() override {
        frame.reset();
        module.reset();
        UnregisterFilter(CLSID_DeuxNoms);
        delete listeParametres;
        listeParametres = nullptr;
    }
    test::TempHome home;
    std::unique_ptr<Tdm> module;
    std::unique_ptr<TOptionsFrame> frame = std::make_unique<TOptionsFrame>();
};

} // namespace

TEST_F(Options, TheCodecSearchFindsTheCompressorsAndTheEncoder) {
    // A name with both words is listed once and does not move the Xvid position.
    FilterRegistration r;
    r.clsid = CLSID_DeuxNoms;
    r.friendlyName = "DivX et XviD";
    r.categories = {CLSID_VideoCompressorCategory};
    r.create = [] { return ComPtr<IBaseFilter>(); };
    RegisterFilter(r);
    struct Cas {
        std::string favori;
        std::string choisi;
    } cas[] = {{"", kXvidCompressorName},
               {"divx compatible mpeg-4 (LIBAVCODEC MPEG4)", kAvMpeg4CompressorName},
               {"Absent", kXvidCompressorName}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.favori);
        pDivxFavori->Value = c.favori;
        frame->initialiserCodecs();
        EXPECT_TRUE(divxDisponible);
        EXPECT_TRUE(frame->pageDivxVisible());
        const std::vector<std::string> liste = frame->cboxdivx->Items();
        EXPECT_EQ(std::count(liste.begin(), liste.end(), "DivX et XviD"), 1);
        EXPECT_EQ(liste.size(), 3u);
        EXPECT_EQ(frame->cboxdivx->Text(), c.choisi);
        EXPECT_EQ(FriendlyNameOf(dm->divx.Moniker()), c.choisi);
        EXPECT_TRUE(mp3Disponible);
        EXPECT_EQ(ClsidOf(dm->mp3.Moniker()), CLSID_LAMEAudioEncoder);
    }

    // Without any of them: no DivX page, no MP3.
    UnregisterFilter(CLSID_DeuxNoms);
    UnregisterFilter(CLSID_AvMpeg4Compressor);
    UnregisterFilter(CLSID_XvidCompressor);
    UnregisterFilter(CLSID_LAMEAudioEncoder);
    frame->initialiserCodecs();
    EXPECT_FALSE(divxDisponible);
    EXPECT_FALSE(frame->pageDivxVisible());
    EXPECT_FALSE(mp3Disponible);
    EXPECT_TRUE(frame->cbMp3->isHidden());
    EXPECT_TRUE(frame->cboxBitratemp3->isHidden());
    RegisterMpeg4Compressors();
    RegisterMp3EncoderFilter();
}

TEST_F(Options, EntryIOfTheProfileListIsSystemProfileI) {
    frame->listerProfilsWmv(); // no profile manager: an empty list
    EXPECT_EQ(frame->cboxMedia->count(), 0);
    EXPECT_EQ(frame->cboxMedia->ItemIndex(), -1);
    ComPtr<IWMProfile> p;
    EXPECT_NE(frame->profilWmvChoisi(p), S_OK);

    ASSERT_EQ(wm::WMCreateProfileManager(profileManager), S_OK);
    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        frame->rgversion->SetItemIndex(version); // its click lists the profiles
        frame->listerProfilsWmv();
        uint32_t n = 0;
        ASSERT_EQ(profileManager->GetSystemProfileCount(&n), S_OK);
        ASSERT_EQ(frame->cboxMedia->count(), int(n));
        ASSERT_GE(n, 2u);
        EXPECT_EQ(frame->cboxMedia->ItemIndex(), 0);
        // The graph module's WMV branch asks the panel, which loads the selected entry's
        // own profile, not the one before it.
        frame->profilWmvMenuClick(1);
        ASSERT_TRUE(dm->profilWmvChoisi);
        ASSERT_EQ(dm->profilWmvChoisi(p), S_OK);
        std::string nom;
        p->GetName(&nom);
        EXPECT_EQ(nom, frame->cboxMedia->itemText(1).toStdString());
    }
}
