// The options panel's pages, texts and handlers, its codec search and its Windows Media
// profile list.
#include "ui/OptionsUnit.h"

#include "graph/AVgraph.h"
#include "platform/ds/filters/Mp3EncoderFilter.h"
#include "platform/ds/filters/Mpeg4Compressor.h"
#include "platform/ds/wm/WmProfileCatalogue.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/PropertyFrame.h"
#include "platform/win/Messages.h"
#include "platform/win/Notices.h"
#include "platform/win/Registry.h"
#include "settings/DSFunctions.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>

using namespace ds;

// Holds the capture options: it builds five pages of controls, finds the DivX, Xvid and mp3
// encoders, lists the Windows Media system profiles and copies the user's choices into the
// settings. Most handlers write a control's state straight into a setting; the mp3 bit rate goes
// to the registry instead, where the encoder keeps it. The encoders found are held in dm, which
// also receives a callback that loads the chosen Windows Media profile on demand. fixerEtatCapture
// disables some group boxes outside preview, and several handlers test that enabled state before
// they touch an encoder. initialiserCodecs reads the settings, so these must exist before it is
// called.
TOptionsFrame* OptionsFrame = nullptr;

namespace {

// Kept as plain decimal digits because the text is used both ways: afficherBitrateStocke looks up
// a stored number by its text, and cboxmp3Change parses the text back into a number.
const char* const DebitsMp3[] = {"32",  "40",  "48",  "56",  "64",  "80",  "96",
                                 "112", "128", "160", "192", "224", "256", "320"};

// For comparing codec names without regard to case. The parameter is an unsigned char because
// std::tolower is undefined for negative values, which accented letters give where char is signed.
std::string minuscules(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The tab gets an empty title here; initialiserTextesOptions finds it again by its page and names
// it.
QWidget* page(QTabWidget* pages, const char* name) {
    auto* p = new QWidget(pages);
    p->setObjectName(name);
    pages->addTab(p, QString());
    return p;
}

void indice(QWidget* w, const std::string& hint) {
    w->setToolTip(vcl::ToQText(hint));
}

} // namespace

TOptionsFrame::TOptionsFrame(QWidget* parent) : TPanneauFrame(parent, "OptionsFrame") {
    // The first frame built becomes the global one and a later one does not replace it. The
    // destructor makes the same test.
    if (!OptionsFrame)
        OptionsFrame = this;
    PageControl1 = vcl::Placer<QTabWidget>(this, 0, 0, 274, 400, "PageControl1");
    // The pages are chosen with buttons, not tabs.
    PageControl1->setDocumentMode(true);
    PageControl1->tabBar()->setDrawBase(false);

    tsPref = page(PageControl1, "tsPref");
    gbPrefs = vcl::Placer<QGroupBox>(tsPref, 4, 4, 262, 350, "gbPrefs");
    cbConfirmerVideo = vcl::Placer<vcl::TCheckBox>(gbPrefs, 8, 20, 246, 22, "cbConfirmerVideo");
    cbConfirmerImage = vcl::Placer<vcl::TCheckBox>(gbPrefs, 8, 46, 246, 22, "cbConfirmerImage");
    sbSaveprefs = vcl::Placer<QToolButton>(gbPrefs, 8, 80, 26, 26, "sbSaveprefs");
    LabelSauverNow = vcl::Placer<vcl::TLabel>(gbPrefs, 40, 84, 214, 18, "LabelSauverNow");
    sbDeleteprefs = vcl::Placer<QToolButton>(gbPrefs, 8, 114, 26, 26, "sbDeleteprefs");
    LabelEffacerPrefs = vcl::Placer<vcl::TLabel>(gbPrefs, 40, 118, 214, 18, "LabelEffacerPrefs");
    cbPrefsQuittant = vcl::Placer<vcl::TCheckBox>(gbPrefs, 8, 150, 246, 22, "cbPrefsQuittant");
    cbNotifier = vcl::Placer<vcl::TCheckBox>(gbPrefs, 8, 184, 246, 22, "cbNotifier");
    cbActiverSuperposition =
        vcl::Placer<vcl::TCheckBox>(gbPrefs, 8, 218, 246, 22, "cbActiverSuperposition");
    sbSaveprefs->setIcon(QIcon::fromTheme("document-save"));
    sbDeleteprefs->setIcon(QIcon::fromTheme("edit-delete"));

    tsWmv = page(PageControl1, "tsWmv");
    cbDefaultProfile = vcl::Placer<vcl::TCheckBox>(tsWmv, 8, 8, 250, 22, "cbDefaultProfile");
    rgProfiles = vcl::Placer<vcl::TRadioGroup>(tsWmv, 8, 36, 250, 120, "rgProfiles");
    // This box and rgProfiles start at the same point of the page; cbDefaultProfileClick shows one
    // and hides the other.
    gbProfiles = vcl::Placer<QGroupBox>(tsWmv, 8, 36, 250, 150, "gbProfiles");
    // The label's second line is as wide as "de Windows Media".
    Label1 = vcl::Placer<vcl::TLabel>(gbProfiles, 8, 22, 106, 36, "Label1");
    rgversion = vcl::Placer<vcl::TRadioGroup>(gbProfiles, 116, 16, 130, 46, "rgversion");
    rgversion->SetColumns(3);
    cboxMedia = vcl::Placer<vcl::TComboBox>(gbProfiles, 8, 70, 234, 22, "cboxMedia");

    tsDivx = page(PageControl1, "tsDivx");
    gbdivx = vcl::Placer<QGroupBox>(tsDivx, 4, 4, 262, 84, "gbdivx");
    cboxdivx = vcl::Placer<vcl::TComboBox>(gbdivx, 8, 20, 246, 22, "cboxdivx");
    // Editable, so a codec name can also be typed; typed text reaches cboxdivxChange through the
    // editTextChanged connection below.
    cboxdivx->setEditable(true);
    sbPropDivx = vcl::Placer<QToolButton>(gbdivx, 8, 50, 90, 26, "sbPropDivx");
    sbVersionDivx = vcl::Placer<QToolButton>(gbdivx, 104, 50, 90, 26, "sbVersionDivx");
    rgRatio = vcl::Placer<vcl::TRadioGroup>(tsDivx, 4, 94, 262, 46, "rgRatio");
    rgRatio->SetColumns(3);
    cbMp3 = vcl::Placer<vcl::TCheckBox>(tsDivx, 8, 146, 250, 22, "cbMp3");
    gbMp3 = vcl::Placer<QGroupBox>(tsDivx, 4, 172, 262, 84, "gbMp3");
    Label3 = vcl::Placer<vcl::TLabel>(gbMp3, 8, 22, 150, 18, "Label3");
    cboxBitratemp3 = vcl::Placer<vcl::TComboBox>(gbMp3, 160, 20, 94, 22, "cboxBitratemp3");
    sbPropMp3 = vcl::Placer<QToolButton>(gbMp3, 8, 50, 90, 26, "sbPropMp3");
    MemoMp3 = vcl::Placer<QPlainTextEdit>(tsDivx, 4, 262, 262, 80, "MemoMp3");
    MemoMp3->setReadOnly(true);
    for (QWidget* w : std::initializer_list<QWidget*>{this, gbMp3, MemoMp3})
        vcl::SetFontFamily(w, "Arial");

    tsJpeg = page(PageControl1, "tsJpeg");
    rgExtension = vcl::Placer<vcl::TRadioGroup>(tsJpeg, 4, 4, 262, 46, "rgExtension");
    rgExtension->SetColumns(2);
    gbQuality = vcl::Placer<QGroupBox>(tsJpeg, 4, 56, 262, 60, "gbQuality");
    TrackBar1 = new vcl::TTrackBar(gbQuality, Qt::Horizontal);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setGeometry(8, 22, 200, 26);
    // The range is set before the position so that 50 is inside it when it is applied.
    TrackBar1->SetMin(1);
    TrackBar1->SetMax(100);
    TrackBar1->SetPosition(50);
    labQuality = vcl::Placer<vcl::TLabel>(gbQuality, 214, 26, 40, 18, "labQuality");
    gbQuality->hide();
    cbDeInterlacer = vcl::Placer<vcl::TCheckBox>(tsJpeg, 8, 122, 250, 22, "cbDeInterlacer");

    TabSheet1 = page(PageControl1, "TabSheet1");
    rgStandard = vcl::Placer<vcl::TRadioGroup>(TabSheet1, 4, 4, 126, 66, "rgStandard");
    rgFrequenceDV = vcl::Placer<vcl::TRadioGroup>(TabSheet1, 136, 4, 130, 86, "rgFrequenceDV");
    rgImageRatio = vcl::Placer<vcl::TRadioGroup>(TabSheet1, 4, 74, 126, 66, "rgImageRatio");
    cbfrequenceDVNative =
        vcl::Placer<vcl::TCheckBox>(TabSheet1, 8, 146, 250, 22, "cbfrequenceDVNative");
    cbScn = vcl::Placer<vcl::TCheckBox>(TabSheet1, 8, 172, 250, 22, "cbScn");
    leNoDatecodeLabel = vcl::Placer<vcl::TLabel>(TabSheet1, 8, 202, 250, 18, "leNoDatecodeLabel");
    leNoDatecode = vcl::Placer<vcl::TEdit>(TabSheet1, 8, 222, 250, 22, "leNoDatecode");

    // The items are part of the layout: the settings are copied into them before the
    // texts could be applied again.
    rgProfiles->SetItems({"High", "Medium", "Low", "Internet"});
    rgversion->SetItems({"4", "7", "8"});
    rgRatio->SetItems({"natif", "4x3", "16x9"});
    std::vector<std::string> debits(std::begin(DebitsMp3), std::end(DebitsMp3));
    cboxBitratemp3->SetItems(debits);
    cboxBitratemp3->SetText("128");
    rgExtension->SetItems({"bmp", "jpeg"});
    rgStandard->SetItems({"Pal", "NTSC"});
    rgFrequenceDV->SetItems({"32000", "44100", "48000"});
    rgImageRatio->SetItems({"4x3", "16x9"});
    cboxdivx->setEditText("cboxdivx");

    // The handlers are attached after the lists have been filled, so nothing done above can write
    // a setting or the registry through them.
    cbDefaultProfile->OnClick = [this] { cbDefaultProfileClick(); };
    rgversion->OnClick = [this] { rgversionClick(); };
    cboxdivx->OnChange = [this] { cboxdivxChange(); };
    QObject::connect(cboxdivx, &QComboBox::editTextChanged, this, [this] {
        // Typed text only: the list's own choices arrive through OnChange.
        if (cboxdivx->hasFocus() && cboxdivx->lineEdit() && cboxdivx->lineEdit()->isModified())
            cboxdivxChange();
    });
    QObject::connect(sbPropDivx, &QToolButton::clicked, this, [this] { sbPropDivxClick(); });
    QObject::connect(sbVersionDivx, &QToolButton::clicked, this, [this] { sbVersionDivxClick(); });
    QObject::connect(sbPropMp3, &QToolButton::clicked, this, [this] { sbPropMp3Click(); });
    cboxBitratemp3->OnChange = [this] { cboxmp3Change(); };
    cbMp3->OnClick = [this] { cbMp3Click(); };
    rgRatio->OnClick = [this] { rgRatioClick(); };
    rgStandard->OnClick = [this] { rgStandardClick(); };
    rgFrequenceDV->OnClick = [this] { rgFrequenceDVClick(); };
    rgImageRatio->OnClick = [this] { rgImageRatioClick(); };
    cbfrequenceDVNative->OnClick = [this] { cbfrequenceDVNativeClick(); };
    leNoDatecode->OnChange = [this] { leNoDatecodeChange(); };
}

// The callback stored in dm captures this frame and would outlive it, so it is removed here. That
// has to come before the global pointer is cleared, because both steps recognise the registered
// frame by that pointer; another instance leaves both alone.
TOptionsFrame::~TOptionsFrame() {
    if (dm && OptionsFrame == this)
        dm->profilWmvChoisi = nullptr;
    if (OptionsFrame == this)
        OptionsFrame = nullptr;
}

// Writes captions and hints only and leaves the items of the lists alone, so calling it again does
// not disturb a selection.
void TOptionsFrame::initialiserTextesOptions() {
    const auto tab = [this](QWidget* p, const char* caption) {
        PageControl1->setTabText(PageControl1->indexOf(p), vcl::ToQText(caption));
    };
    tab(tsPref, "Pref");
    tab(tsWmv, "Wmv");
    tab(tsDivx, "divx");
    tab(tsJpeg, "Images");
    tab(TabSheet1, "DV");
    setWindowTitle(vcl::ToQText("Options (F10)"));

    cbConfirmerVideo->SetCaption("Confirmer avant d'écraser une vidéo");
    indice(cbConfirmerVideo,
           "Toujours demander confirmation avant d'écraser un fichier video existant.");
    cbConfirmerImage->SetCaption("Confirmer avant d'écraser une image");
    indice(cbConfirmerImage,
           "Toujours demander confirmation avant d'effacer un fichier image existant.");
    gbPrefs->setTitle(vcl::ToQText("Préférences"));
    // The button and the label beside it share one hint, as they stand for the same action.
    const std::string indiceSauver = "Sauver les préférences actuelles.\r\n"
                                     "Attention les modifications ultérieures ne seront pas "
                                     "sauvées.";
    LabelSauverNow->SetCaption("Sauver les préférences maintenant");
    indice(LabelSauverNow, indiceSauver);
    indice(sbSaveprefs, indiceSauver);
    const std::string indiceEffacer =
        "Effacer toutes les préférences de Strovia du registre. Au prochain lancement,\r\n"
        "les valeurs par défaut seront chargées.\r\n"
        "Recommandé avant de désinstaller le programme.";
    LabelEffacerPrefs->SetCaption("Effacer les préférences");
    indice(LabelEffacerPrefs, indiceEffacer);
    indice(sbDeleteprefs, indiceEffacer);
    cbPrefsQuittant->SetCaption("Sauver les préférences en quittant");
    indice(cbPrefsQuittant, "Sauver les préférences chaque fois que l'on quitte le programme.\r\n"
                            "Recommandé.");
    cbNotifier->SetCaption("Notifier les changements de sources");
    indice(cbNotifier, "Prise en compte automatique de la connexion de nouvelles sources\r\n"
                       "ou de la déconnexion de sources existantes");
    cbActiverSuperposition->SetCaption("Autoriser les effets sur la vidéo");
    indice(cbActiverSuperposition,
           "Si coché, les fonctions d'incrustation et de miroir seront disponibles\r\n"
           "Décochez si votre système manque de ressources.");

    cbDefaultProfile->SetCaption("Utiliser les profils pré-programmés");
    rgProfiles->SetCaption("Profils par défaut");
    indice(rgProfiles, "profils de base proposés pour la capture wmv");
    gbProfiles->setTitle(vcl::ToQText("Profils standards de wmv"));
    indice(gbProfiles, "Paramètres Windows media pour une capture en format Wmv.");
    Label1->SetCaption("Version\nde Windows Media");

    gbdivx->setTitle(vcl::ToQText("DivX vidéo"));
    indice(cboxdivx, "Liste des codecs DivX ou Xvid trouvés sur le système");
    sbPropDivx->setText(vcl::ToQText("Propriétés"));
    indice(sbPropDivx, "Réglage fin du codec DivX ou Xvid.\r\n"
                       "Attention à ne choisir que des réglages en 1 passe!");
    sbVersionDivx->setText(vcl::ToQText("Version"));
    indice(sbVersionDivx, "Version du codec DivX ou Xvid");
    rgRatio->SetCaption("Ratio");
    indice(rgRatio, "Changer le ratio de l'image de la video Divx.\r\n"
                    "La hauteur de l'image sera toujours limitée à 288 pixels.");
    cbMp3->SetCaption("Compression mp3");
    indice(cbMp3, "Si coché, la capture Divx ou Xvid comprime l'audio en mp3.\r\n"
                  "Si décoché, l'audio reste en PCM non comprimé.");
    gbMp3->setTitle(vcl::ToQText("Mp3"));
    Label3->SetCaption("Bitrate en kbits par s");
    indice(cboxBitratemp3, "Choix du bitrate mp3 en nombre de kilobits par secondes.\r\n"
                           "Pour gagner de la place, 96Kbits est souvent suffisant.");
    sbPropMp3->setText(vcl::ToQText("Avancé"));
    indice(sbPropMp3,
           "Réglages fins de la capture Mp3, notamment la fréquence audio\r\n"
           "si on ne veut pas garder 44100Hz en standard. Le bitrate ne sera cependant\r\n"
           "pas modifié ici, mais dans la boîte de dialogue spécialisée.");
    MemoMp3->setPlainText(vcl::ToQText("Si vous installez  le filtre lame.ax de Elecard,\r\n"
                                       "vous pourrez compresser l"));

    indice(rgExtension, "Choisir le type de l'image enregistrée");
    gbQuality->setTitle(vcl::ToQText("Qualité jpeg"));
    indice(gbQuality, "Régler la qualité Jpeg.\r\nmini à gauche - maxi à droite");
    labQuality->SetCaption("50");
    cbDeInterlacer->SetCaption("Toujours désentrelacer les images");
    indice(cbDeInterlacer, "Si coché, les images extraites seront toujours désentrelacées\r\n"
                           "que la video le soit ou non.");

    rgStandard->SetCaption("standard");
    indice(rgStandard, "Standard utilisé pour compresser en DV type2\r\n"
                       "Si la source est DV, on conserve cependant son standard.");
    rgFrequenceDV->SetCaption("Fréquence");
    indice(rgFrequenceDV, "Fréquence utilisée pour compresser en DV type2");
    cbfrequenceDVNative->SetCaption("Garder la fréquence native si possible");
    indice(cbfrequenceDVNative,
           "Garde la fréquence audio d'origine si elle est 32000, 44100 ou 48000 Hz.");
    cbScn->SetCaption("Créer un fichier scn");
    indice(cbScn, "Créer un fichier scn qui accélère l'ouverture dans Studio de Pinnacle,\r\n"
                  "et permet de naviguer de scène en scène avec Kelvo.");
    rgImageRatio->SetCaption("Ratio");
    leNoDatecodeLabel->SetCaption("Affichage si pas de datecode");
    const std::string indiceDatecode =
        "Affichage lorsque l'incrustation est active, mais qu'une frame n'a pas de "
        "datecode.\r\n"
        "En général \"N/A\" ou alors rien \"\".";
    indice(leNoDatecode, indiceDatecode);
    indice(leNoDatecodeLabel, indiceDatecode);
}

// Keeps the video compressors whose name contains "divx" or "xvid" in any case, picks one and
// loads it into dm->divx, then looks for the mp3 encoder. Both results decide which controls can
// be seen, through divxDisponible and mp3Disponible.
void TOptionsFrame::initialiserCodecs() {
    std::vector<std::string> noms;
    FillVideoCompressors(noms);
    std::vector<std::string> compresseurs;
    size_t positionXvid = 0;
    for (const std::string& nom : noms) {
        const std::string m = minuscules(nom);
        if (m.find("divx") != std::string::npos) {
            compresseurs.push_back(nom);
        } else if (m.find("xvid") != std::string::npos) {
            // Remembers where an Xvid entry lands; with several, the last one counts. For "DivX A"
            // then "Xvid B" it is 1, so Xvid is the choice when no favourite matches. Without Xvid
            // it stays 0, the first DivX entry.
            positionXvid = compresseurs.size();
            compresseurs.push_back(nom);
        }
    }
    cboxdivx->SetItems(compresseurs);

    divxDisponible = !compresseurs.empty();
    if (divxDisponible) {
        // The stored favourite wins over that default when it is still installed; the first entry
        // with the same name, case aside, is taken.
        const std::string favori = minuscules(pDivxFavori->Value.str());
        size_t choisi = positionXvid;
        for (size_t i = 0; i < compresseurs.size(); ++i)
            if (minuscules(compresseurs[i]) == favori) {
                choisi = i;
                break;
            }
        cboxdivx->SetItemIndex(int(choisi));
        if (dm)
            SelectFilterByName(CLSID_VideoCompressorCategory, compresseurs[choisi], dm->divx);
    }
    // Without a compressor the whole page is hidden, the mp3 controls on it included.
    PageControl1->setTabVisible(PageControl1->indexOf(tsDivx), divxDisponible);

    mp3Disponible =
        dm && SelectFilterByCLSID(CLSID_LegacyAmFilterCategory, CLSID_LAMEAudioEncoder, dm->mp3);
    // The mp3 controls serve the DivX page, so they need a compressor as well as the encoder.
    const bool controlesMp3 = mp3Disponible && divxDisponible;
    for (QWidget* w : std::initializer_list<QWidget*>{cbMp3, cboxBitratemp3, sbPropMp3})
        w->setVisible(controlesMp3);
    {
        // Ticked from the setting; its handler would write the same value back.
        const QSignalBlocker bloque(cbMp3);
        cbMp3->SetChecked(pWantMp3->Value);
    }
    afficherGroupeMp3();
    MemoMp3->setVisible(!mp3Disponible);

    if (mp3Disponible) {
        // The encoder keeps its own bit rate; an encoder found without its key gets the
        // key it would have been installed with, so that the list can set it.
        win::TRegistry r;
        try {
            // Only a missing key receives the default rate; an existing one is left alone so that
            // the user's rate is not overwritten. The second argument asks OpenKey to create the
            // key.
            if (!r.KeyExists(kMp3EncoderKey) && r.OpenKey(kMp3EncoderKey, true)) {
                r.WriteInteger(kMp3BitrateValue, kMp3DefaultBitrate);
                r.Flush();
            }
        } catch (const win::ERegistryException& e) {
            // Drops what was not yet written. The failure is reported and the set-up goes on, as
            // the encoder itself was found.
            r.Revert();
            win::NotifyUser(std::string("Le réglage du codeur mp3 n'a pas pu être créé : ") +
                            e.what());
        }
        // Comes after the key may have been created, so the list shows the rate that is now
        // stored.
        afficherBitrateStocke();
    }
}

void TOptionsFrame::afficherBitrateStocke() {
    // The list keeps its entry when the key cannot be read or holds a rate it does not
    // offer; the key is never created by this read.
    try {
        win::TRegistry r;
        if (r.OpenKeyReadOnly(kMp3EncoderKey) && r.ValueExists(kMp3BitrateValue)) {
            // The match must be exact: a looser one could take "320" for a stored 32. A rate that
            // is not offered, such as 144, gives -1 and the selection stays.
            const int i = cboxBitratemp3->findText(QString::number(r.ReadInteger(kMp3BitrateValue)),
                                                   Qt::MatchExactly);
            if (i >= 0)
                cboxBitratemp3->SetItemIndex(i);
        }
    } catch (const win::ERegistryException&) {
        // Not readable: the list shows what it showed.
    }
}

// Depends on the setting as well as on the encoder, so it is called again whenever either of them
// may have changed.
void TOptionsFrame::afficherGroupeMp3() {
    gbMp3->setVisible(pWantMp3->Value && mp3Disponible);
}

// Tells whether the page is offered at all, not whether it is the page in front.
bool TOptionsFrame::pageDivxVisible() const {
    return PageControl1->isTabVisible(PageControl1->indexOf(tsDivx));
}

// Selects the generation of system profiles on the shared profile manager. The count and the
// numbering of the profiles depend on it, so it must succeed before they are used. It returns
// false without a manager, without the IWMProfileManager2 interface or when the version is
// refused.
bool TOptionsFrame::reglerVersionWmv() {
    if (!profileManager)
        return false;
    ComPtr<wm::IWMProfileManager2> m2 = query<wm::IWMProfileManager2>(profileManager);
    // A selection outside the three items (an edited "Version wmv") takes the newest.
    const int item = rgversion->ItemIndex();
    const uint32_t version = item == 0   ? wm::WMT_VER_4_0
                             : item == 1 ? wm::WMT_VER_7_0
                                         : wm::WMT_VER_8_0;
    return m2 && m2->SetSystemProfileVersion(version) == S_OK;
}

void TOptionsFrame::listerProfilsWmv() {
    // Emptied first, so a failure below leaves an empty list and not the profiles of another
    // version.
    cboxMedia->clear();
    if (dm)
        dm->profilWmvChoisi = [this](ComPtr<IWMProfile>& p) { return profilWmvChoisi(p); };
    uint32_t n = 0;
    // The order of the two tests matters: profileManager is used only once reglerVersionWmv has
    // returned true, which implies that it is not null.
    if (!reglerVersionWmv() || profileManager->GetSystemProfileCount(&n) != S_OK)
        return;
    std::vector<std::string> entrees;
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
                // The name is read at the first video stream and the search stops there.
                if (p->GetStream(k, s) == S_OK && s && s->GetStreamType(&type) == S_OK &&
                    type == WMMEDIATYPE_Video) {
                    p->GetName(&nom);
                    break;
                }
            }
        // Also added when the name is empty, for a profile that could not be loaded or has no
        // video. If profile 1 of three has sound only, the entries are "A", "" and "C", and
        // choosing entry 2 still loads system profile 2.
        entrees.push_back(nom);
    }
    cboxMedia->SetItems(entrees);
    cboxMedia->SetItemIndex(entrees.empty() ? -1 : 0);
}

// Loads the profile selected at the moment of the call. The output is cleared first, so it is null
// when the call returns early: E_INVALIDARG without a selection, E_FAIL when the version cannot be
// set.
HRESULT TOptionsFrame::profilWmvChoisi(ComPtr<IWMProfile>& profil) {
    profil = nullptr;
    const int choisi = cboxMedia->ItemIndex();
    if (choisi < 0)
        return E_INVALIDARG;
    // The version is set again because it is state of the shared manager: under another version
    // the same index would name another profile.
    if (!reglerVersionWmv())
        return E_FAIL;
    return profileManager->LoadSystemProfile(uint32_t(choisi), profil);
}

void TOptionsFrame::profilWmvMenuClick(int index) {
    // An index outside the list is ignored and the selection stays.
    if (index >= 0 && index < cboxMedia->count())
        cboxMedia->SetItemIndex(index);
}

// The three boxes are free in preview and locked in the other states; ecProgrammation leaves them
// as they are. Their enabled state also acts as a lock in code: cboxdivxChange and avecComposant
// test gbdivx, and sbPropMp3Click tests gbMp3 too.
void TOptionsFrame::fixerEtatCapture(TEtatCapture etat) {
    if (etat == ecProgrammation)
        return;
    const bool libre = etat == ecPreview;
    for (QWidget* w : std::initializer_list<QWidget*>{gbProfiles, gbdivx, gbMp3})
        w->setEnabled(libre);
}

void TOptionsFrame::cbDefaultProfileClick() {
    pDefaultProfil->Value = cbDefaultProfile->Checked();
    // Exactly one of the two boxes is made visible, following the setting just written.
    rgProfiles->setVisible(pDefaultProfil->Value);
    gbProfiles->setVisible(!pDefaultProfil->Value);
}

void TOptionsFrame::rgversionClick() {
    // Another version has its own profiles, so the list is built again and its first entry
    // selected.
    listerProfilsWmv();
}

// Runs for a choice in the list and for typed text. The name is stored as it stands, so a
// half-typed one is stored too until the next change.
void TOptionsFrame::cboxdivxChange() {
    if (!gbdivx->isEnabled())
        return;
    const std::string nom = cboxdivx->Text();
    if (dm) {
        // The old compressor leaves its graph before the holder is given another filter.
        dm->divx.SetFilterGraph(nullptr);
        SelectFilterByName(CLSID_VideoCompressorCategory, nom, dm->divx);
    }
    pDivxFavori->Value = nom;
}

// Runs a dialog on a component while it belongs to dm->fg, then puts it back in the graph it had
// before, which may be none. The dialog must finish its work before it returns, because the graph
// is restored straight afterwards. Nothing happens while gbdivx is disabled.
template <class F>
void TOptionsFrame::avecComposant(TFilter& composant, F dialogue) {
    // Only between recordings: the component is in no graph then.
    if (!dm || !gbdivx->isEnabled())
        return;
    TFilterGraph* avant = composant.FilterGraph();
    composant.SetFilterGraph(&dm->fg);
    dialogue();
    composant.SetFilterGraph(avant);
}

namespace {

// The compressor's dialog when it has one; otherwise the user is told what `autrement`
// says (a compressor of this system has no dialog of its own).
void dialogueCompresseur(int32_t question, int32_t dialogue,
                         const std::function<std::string()>& autrement) {
    // The query code asks whether the dialog exists without opening it; only then is the real one
    // shown. If that one fails, the user sees an error and not the text of autrement, which is
    // called just for a compressor without a dialog.
    ComPtr<IAMVfwCompressDialogs> d = dm->divx.query<IAMVfwCompressDialogs>();
    if (d && SUCCEEDED(d->ShowDialog(question, nullptr))) {
        if (FAILED(d->ShowDialog(dialogue, win::MainWindowHandle())))
            vcl::MessageDlg("La boîte du compresseur n'a pas pu s'ouvrir.", vcl::mtError,
                            vcl::mbOK);
        return;
    }
    vcl::MessageDlg(autrement(), vcl::mtInformation, vcl::mbOK);
}

// The other fields have a meaning only when lues is true.
struct InfosCompresseur {
    bool lues = false;
    std::string nom, version;
    int32_t imagesCles = 0; // 0: the compressor's own
    double qualite = -1;    // below 0: the compressor's own bit rate
};

// Reads the settings of the compressor in dm->divx. lues stays false when there is none, when it
// lacks the IAMVideoCompression interface or when GetInfo fails.
InfosCompresseur lireCompresseur() {
    InfosCompresseur i;
    ComPtr<IAMVideoCompression> c = dm->divx.query<IAMVideoCompression>();
    int32_t clesDefaut = 0;
    if (!c || FAILED(c->GetInfo(&i.version, &i.nom, &clesDefaut, nullptr, nullptr, nullptr)))
        return i;
    i.lues = true;
    // A rate that cannot be read, or is 0 or less, is replaced by the default that GetInfo gave: 0
    // with a default of 300 becomes 300. If the default is 0 as well, the text says that the
    // compressor chooses its key frames.
    if (FAILED(c->get_KeyFrameRate(&i.imagesCles)) || i.imagesCles <= 0)
        i.imagesCles = clesDefaut;
    // The value is set again because a failed call may have changed it; a negative quality is
    // reported as a bit rate of the compressor's own choice.
    if (FAILED(c->get_Quality(&i.qualite)))
        i.qualite = -1;
    return i;
}

constexpr const char* kAucunCompresseur = "Aucun compresseur DivX ou Xvid n'est choisi.";

} // namespace

void TOptionsFrame::sbPropDivxClick() {
    avecComposant(dm->divx, [] {
        // The inner function runs only when the compressor has no settings dialog. It then
        // describes the current settings in words.
        dialogueCompresseur(VfwCompressDialog_QueryConfig, VfwCompressDialog_Config, [] {
            const InfosCompresseur i = lireCompresseur();
            if (!i.lues)
                return std::string(kAucunCompresseur);
            std::string t = i.nom + " n'a pas de boîte de réglages sur ce système ; il est "
                                    "réglé ainsi :\r\n";
            t += i.imagesCles > 0
                     ? "une image clé toutes les " + std::to_string(i.imagesCles) + " images"
                     : std::string("les images clés qu'il choisit lui-même");
            t += "\r\n";
            // The quality is a fraction from 0 to 1 shown as a percentage. Rounding matters: 0.29
            // * 100 is slightly below 29 in binary and a plain cast would show 28.
            t += i.qualite < 0
                     ? std::string("le débit qu'il choisit lui-même")
                     : "une qualité de " + std::to_string(int(std::lround(i.qualite * 100))) + " %";
            return t + ".";
        });
    });
}

void TOptionsFrame::sbVersionDivxClick() {
    avecComposant(dm->divx, [] {
        // Takes the same path as the settings button, with the "about" codes; the fallback gives
        // the name and version read from the driver.
        dialogueCompresseur(VfwCompressDialog_QueryAbout, VfwCompressDialog_About, [] {
            const InfosCompresseur i = lireCompresseur();
            if (!i.lues)
                return std::string(kAucunCompresseur);
            return i.nom + "\r\nVersion de la bibliothèque : " + i.version;
        });
    });
}

void TOptionsFrame::sbPropMp3Click() {
    // avecComposant tests gbdivx only, so the mp3 box is tested here.
    if (!gbMp3->isEnabled())
        return;
    avecComposant(dm->mp3, [this] {
        ComPtr<ISpecifyPropertyPages> pages = dm->mp3.query<ISpecifyPropertyPages>();
        CAUUID ca;
        // ca is filled only when GetPages returns S_OK, so the other branch neither reads nor
        // frees it.
        if (!pages || pages->GetPages(&ca) != S_OK) {
            // This encoder has no pages: what it is set to, read only.
            vcl::MessageDlg("L'encodeur MP3 n'a pas de réglages fins sur ce système : il garde la "
                            "fréquence de la source audio et encode à " +
                                std::to_string(TMp3EncoderFilter::StoredBitrate()) +
                                " kbit/s, le bitrate choisi dans la liste de ce panneau.",
                            vcl::mtInformation, vcl::mbOK);
            return;
        }
        IUnknown* objets[1] = {static_cast<IUnknown*>(dm->mp3.Filter())};
        vcl::OleCreatePropertyFrame(static_cast<HWND>(static_cast<QObject*>(tsDivx)), 30, 30, "", 1,
                                    objets, ca.cElems, ca.pElems, 0);
        // The array of page identifiers was allocated by the component and, by COM's rules,
        // belongs to the caller, who frees it once the dialog is closed.
        CoTaskMemFree(ca.pElems);
    });
}

// Writes the chosen rate into the encoder's registry key. If that does not succeed for whatever
// reason, the list goes back to the rate the encoder holds.
void TOptionsFrame::cboxmp3Change() {
    const std::string texte = cboxBitratemp3->Text();
    int debit = 0;
    const auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), debit);
    bool ecrit = false;
    // The whole text has to be a number: "128" is accepted, while "128k" parses as 128 but stops
    // before the end and is refused, as is an empty text.
    if (erreur == std::errc() && fin == texte.data() + texte.size()) {
        win::TRegistry r;
        try {
            // Opened without creating it: a missing key counts as not written, and
            // initialiserCodecs is the place that creates it.
            if (r.OpenKey(kMp3EncoderKey, false)) {
                r.WriteInteger(kMp3BitrateValue, debit);
                r.Flush();
                // Set only after the flush, so an exception on the way leaves it false and the
                // list is corrected below.
                ecrit = true;
            }
        } catch (const win::ERegistryException& e) {
            // Not written: the encoder keeps the rate it has, which the list shows again.
            r.Revert();
            win::NotifyUser(std::string("Le bitrate mp3 n'a pas pu être enregistré : ") + e.what());
        }
    }
    if (!ecrit) // the list shows the rate the encoder will really use
        cboxBitratemp3->SetText(std::to_string(TMp3EncoderFilter::StoredBitrate()));
}

void TOptionsFrame::cbMp3Click() {
    // The setting is written first because afficherGroupeMp3 reads it, not the box.
    pWantMp3->Value = cbMp3->Checked();
    afficherGroupeMp3();
}

void TOptionsFrame::rgRatioClick() {
    // The item's position is the value stored, so the order of the items must follow TAspectRatio.
    // No selection (-1) becomes 0, the "natif" item.
    pRatioDivx->Value = TAspectRatio(std::max(0, rgRatio->ItemIndex()));
}

void TOptionsFrame::rgStandardClick() {
    // Position and value correspond here too; no selection counts as "Pal".
    pStandardDV->Value = TTVstandard(std::max(0, rgStandard->ItemIndex()));
}

// Converts the text of the item, not its position, so reordering the items would not change what
// is stored. Without a selection the setting keeps its value.
void TOptionsFrame::rgFrequenceDVClick() {
    const std::vector<std::string> items = rgFrequenceDV->Items();
    const int i = rgFrequenceDV->ItemIndex();
    if (i >= 0 && size_t(i) < items.size())
        pFrequenceDV->Value = texteVersFrequenceDV(items[size_t(i)]);
}

void TOptionsFrame::rgImageRatioClick() {
    // Stored as a plain number: 0 for "4x3", 1 for "16x9", and 0 when nothing is selected.
    pRatioDV->Value = std::max(0, rgImageRatio->ItemIndex());
}

void TOptionsFrame::cbfrequenceDVNativeClick() {
    pFrequenceDVNative->Value = cbfrequenceDVNative->Checked();
}

void TOptionsFrame::leNoDatecodeChange() {
    // The overlay filter reads the text itself at its next frame.
    pNoDatecode->Value = leNoDatecode->Text();
}
