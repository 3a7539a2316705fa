// The codec search and the Windows Media profile list of the options panel.
#include "ui/OptionsUnit.h"

#include "graph/AVgraph.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/wm/WmProfileCatalogue.h"
#include "platform/win/Registry.h"
#include "settings/DSFunctions.h"
#include "settings/Preferences.h"

#include <algorithm>
#include <cctype>

using namespace ds;

TOptionsFrame* OptionsFrame = nullptr;

namespace {

// The LAME encoder filter's own settings.
const char* const CleLame = "\\Software\\GNU\\LAME MPEG Layer III Audio Encoder Filter";

const char* const DebitsMp3[] = {"32",  "40",  "48",  "56",  "64",  "80",  "96",
                                 "112", "128", "160", "192", "224", "256", "320"};

std::string minuscules(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

TOptionsFrame::TOptionsFrame(QWidget* parent) : QFrame(parent) {
    if (!OptionsFrame)
        OptionsFrame = this;
}

TOptionsFrame::~TOptionsFrame() {
    if (dm && OptionsFrame == this)
        dm->profilWmvChoisi = nullptr;
    if (OptionsFrame == this)
        OptionsFrame = nullptr;
}

void TOptionsFrame::initialiserCodecs() {
    std::vector<std::string> noms;
    FillVideoCompressors(noms);
    compresseursDivx.clear();
    size_t positionXvid = 0;
    for (const std::string& nom : noms) {
        const std::string m = minuscules(nom);
        if (m.find("divx") != std::string::npos) {
            compresseursDivx.push_back(nom);
        } else if (m.find("xvid") != std::string::npos) {
            positionXvid = compresseursDivx.size();
            compresseursDivx.push_back(nom);
        }
    }

    divxDisponible = !compresseursDivx.empty();
    compresseurDivxChoisi = -1;
    if (divxDisponible) {
        const std::string favori = minuscules(pDivxFavori->Value.str());
        compresseurDivxChoisi = int(positionXvid);
        for (size_t i = 0; i < compresseursDivx.size(); ++i)
            if (minuscules(compresseursDivx[i]) == favori) {
                compresseurDivxChoisi = int(i);
                break;
            }
        if (dm)
            SelectFilterByName(CLSID_VideoCompressorCategory,
                               compresseursDivx[size_t(compresseurDivxChoisi)], dm->divx);
    }
    pageDivxVisible = divxDisponible;

    mp3Disponible =
        dm && SelectFilterByCLSID(CLSID_LegacyAmFilterCategory, CLSID_LAMEAudioEncoder, dm->mp3);
    controlesMp3Visibles = mp3Disponible && divxDisponible;

    if (mp3Disponible) {
        // The encoder's own bit rate, when it has one that the list offers; the key is
        // never created by this read.
        try {
            win::TRegistry r;
            if (r.OpenKeyReadOnly(CleLame) && r.ValueExists("Bitrate")) {
                const std::string debit = std::to_string(r.ReadInteger("Bitrate"));
                for (const char* d : DebitsMp3)
                    if (debit == d)
                        bitrateMp3 = debit;
            }
        } catch (const std::exception&) {
            // A key that cannot be read leaves the list's default: nothing is lost.
        }
    }
}

bool TOptionsFrame::reglerVersionWmv() {
    if (!profileManager)
        return false;
    ComPtr<wm::IWMProfileManager2> m2 = query<wm::IWMProfileManager2>(profileManager);
    const int32_t item = pVersionWmv ? pVersionWmv->Value.load() : 2;
    const uint32_t version = item == 0   ? wm::WMT_VER_4_0
                             : item == 1 ? wm::WMT_VER_7_0
                                         : wm::WMT_VER_8_0;
    return m2 && m2->SetSystemProfileVersion(version) == S_OK;
}

void TOptionsFrame::listerProfilsWmv() {
    profilsWmv.clear();
    profilWmvSelectionne = -1;
    if (dm)
        dm->profilWmvChoisi = [this](ComPtr<IWMProfile>& p) { return profilWmvChoisi(p); };
    uint32_t n = 0;
    if (!reglerVersionWmv() || profileManager->GetSystemProfileCount(&n) != S_OK)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        // One entry per profile, so that entry i stays system profile i; the name is
        // that of a profile with a video stream.
        std::string nom;
        ComPtr<IWMProfile> p;
        uint32_t flux = 0;
        if (profileManager->LoadSystemProfile(i, p) == S_OK && p &&
            p->GetStreamCount(&flux) == S_OK)
            for (uint32_t k = 0; k < flux; ++k) {
                ComPtr<IWMStreamConfig> s;
                GUID type{};
                if (p->GetStream(k, s) == S_OK && s && s->GetStreamType(&type) == S_OK &&
                    type == WMMEDIATYPE_Video) {
                    p->GetName(&nom);
                    break;
                }
            }
        profilsWmv.push_back(nom);
    }
    if (!profilsWmv.empty())
        profilWmvSelectionne = 0;
}

HRESULT TOptionsFrame::profilWmvChoisi(ComPtr<IWMProfile>& profil) {
    profil = nullptr;
    if (profilWmvSelectionne < 0 || size_t(profilWmvSelectionne) >= profilsWmv.size())
        return E_INVALIDARG;
    if (!reglerVersionWmv())
        return E_FAIL;
    return profileManager->LoadSystemProfile(uint32_t(profilWmvSelectionne), profil);
}

void TOptionsFrame::profilWmvMenuClick(int index) {
    if (index >= 0 && size_t(index) < profilsWmv.size())
        profilWmvSelectionne = index;
}
