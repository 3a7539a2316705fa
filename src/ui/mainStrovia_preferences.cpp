// The settings in the controls: every setting put into its control at the first showing
// and at the first idle moment, and taken back from the controls at a save; the options
// panel's buttons and boxes whose handlers are the main window's.
//
// The copying runs step by step, each step guarded on its own: a step that fails is told
// to the user and the next ones still run, so that no control is left at its layout
// default to be saved over the user's setting at the next save.
#include "capture/camunit.h"
#include "graph/AVgraph.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Notices.h"
#include "settings/Preferences.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/IncrusterUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/mainStrovia.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace {

int etapeEnPanne = 0;
// The steps of the last loading that failed: their controls may hold layout defaults,
// which a save must not copy over the settings that were loaded.
std::set<int> etapesEnEchec;

// Runs one step of the copying; its failure is told and ends only that step.
template <class F>
bool etape(int numero, const char* quoi, F f) {
    try {
        if (numero == etapeEnPanne)
            throw std::runtime_error("panne simulée");
        f();
        return true;
    } catch (const std::exception& e) {
        win::NotifyUser(std::string("Les réglages ") + quoi + " n'ont pas pu être " +
                        "recopiés : " + e.what());
        return false;
    }
}

// Where a window stored at voulu, of size taille, is put back: where it was while its
// title bar can still be taken on a screen; otherwise (the screen it was on is gone, or
// the setting was edited) inside the nearest screen, as near to voulu as it fits.
QPoint surUnEcran(QPoint voulu, QSize taille) {
    const QList<QScreen*> ecrans = QGuiApplication::screens();
    if (ecrans.isEmpty())
        return voulu;
    const QRect barreDeTitre(voulu, QSize(taille.width(), std::min(taille.height(), 30)));
    const int prise = std::min(taille.width(), 60); // width of title bar left to take
    const QScreen* proche = nullptr;
    long long distance = 0;
    for (const QScreen* e : ecrans) {
        const QRect zone = e->availableGeometry();
        const QRect visible = zone.intersected(barreDeTitre);
        if (visible.width() >= prise && visible.height() >= std::min(barreDeTitre.height(), 10))
            return voulu;
        const long long dx =
            std::max({0, zone.left() - barreDeTitre.right(), barreDeTitre.left() - zone.right()});
        const long long dy =
            std::max({0, zone.top() - barreDeTitre.bottom(), barreDeTitre.top() - zone.bottom()});
        if (!proche || dx * dx + dy * dy < distance) {
            proche = e;
            distance = dx * dx + dy * dy;
        }
    }
    // Inside the screen when it fits, its top-left corner on the screen when not.
    const QRect zone = proche->availableGeometry();
    const auto dans = [](int v, int debut, int longueur, int place) {
        return std::max(debut, std::min(v, debut + place - longueur));
    };
    return QPoint(dans(voulu.x(), zone.left(), taille.width(), zone.width()),
                  dans(voulu.y(), zone.top(), taille.height(), zone.height()));
}

template <class F>
void etapeChargement(int numero, const char* quoi, F f) {
    if (!etape(numero, quoi, f))
        etapesEnEchec.insert(numero);
}

// A save step runs only when the loading steps that filled its controls all succeeded;
// otherwise its settings keep the values loaded.
template <class F>
void etapeSauvegarde(int numero, const char* quoi, std::initializer_list<int> chargement, F f) {
    for (int n : chargement)
        if (etapesEnEchec.count(n))
            return;
    etape(numero, quoi, f);
}

template <class T>
T& controle(T* c) {
    if (!c)
        throw std::logic_error("contrôle absent");
    return *c;
}

} // namespace

void SetPreferencesStepFailureForTest(int step) {
    etapeEnPanne = step;
}

void TCaptureForm::lierOptions() {
    TOptionsFrame& o = *OptionsFrame;
    o.cbConfirmerVideo->OnClick = [this] { OptionsFramecbConfirmerVideoClick(); };
    o.cbConfirmerImage->OnClick = [this] { OptionsFramecbConfirmerImageClick(); };
    o.cbDeInterlacer->OnClick = [this] { OptionsFramecbDeInterlacerClick(); };
    o.cbPrefsQuittant->OnClick = [this] { OptionsFramecbPrefsQuittantClick(); };
    o.cbScn->OnClick = [this] { OptionsFramecbScnClick(); };
    o.cbNotifier->OnClick = [this] { OptionsFramecbNotifierClick(); };
    o.cbActiverSuperposition->OnClick = [this] { OptionsFramecbActiverSuperpositionClick(); };
    QObject::connect(o.sbSaveprefs, &QToolButton::clicked, this,
                     [this] { OptionsFramesbSaveprefsClick(); });
    QObject::connect(o.sbDeleteprefs, &QToolButton::clicked, this,
                     [this] { OptionsframeDeletePrefsClick(); });
    acSauverPrefs->OnExecute = [this](vcl::TAction&) { acSauverPrefsExecute(); };
    DossiersFrame1->dePlugin->OnChange = [this] { DossiersFrame1dePluginAfterDialog(); };
}

void TCaptureForm::chargerPreferences() {
    enInitialisation = true;
    etapesEnEchec.clear();
    creerPreferences();
    preferencesChargees_ = true;

    etapeChargement(3, "de la fenêtre", [this] {
        move(surUnEcran(QPoint(pLeft->Value, pTop->Value), frameGeometry().size()));
        placerPanneaux();
        // A stored number past the last panel shows the first one.
        const int actif = pPanneauActif->Value;
        afficherPanneau(actif > frApropos ? frSources : TframeNumber(actif));
        tb->SetPosition(pVolume->Value);
        appliquerVolume();
    });
    etapeChargement(4, "de l'affichage", [this] {
        if (pFullscreenOn->Value)
            acfullscreen->Execute();
        if (pReducedOn->Value)
            acReduire->Execute();
    });
    etapeChargement(5, "du son", [this] {
        // The action inverts it back and applies it.
        pMuteOn->Value = !pMuteOn->Value;
        acMute->Execute();
    });
    etapeChargement(6, "des fenêtres caméra", [this] { chargerReglagesCameras(); });
    etapeChargement(7, "des dossiers", [this] {
        TDossiersFrame& d = controle(DossiersFrame1);
        d.feKelvo->SetText(pKelvo->Value.str());
        d.dePlugin->SetText(pPluginsDir->Value.str());
        d.VideoDirEdit->SetText(pVideoDirectory->Value.str());
        d.VideoRacineEdit->SetText(pVideoRacine->Value.str());
        d.cbVideoDate->SetChecked(pVideoDate->Value);
        d.ImageDirEdit->SetText(pImageDirectory->Value.str());
        d.ImageRacineEdit->SetText(pImageRacine->Value.str());
        d.cbImageDate->SetChecked(pImageDate->Value);
    });
    etapeChargement(9, "des sources", [this] {
        TSourcesFrame& s = controle(SourcesFrame);
        s.leFramerate->SetText(texteFramerate(pFramerate->Value.load()));
        s.rxCorrection->SetValue(pCorrectionSync->Value);
    });
    etapeChargement(10, "de l'incrustation", [this] {
        TIncrusterFrame& f = controle(IncrusterFrame1);
        f.edFormat1->SetText(pFormatDatecode1->Value.str());
        f.edFormat2->SetText(pFormatDatecode2->Value.str());
        f.rgMode->SetItemIndex(pModeIncruster->Value);
        IncrusterFrame1rgModeClick();
        f.RxSpinEdit1->SetValue(pDureeIncruster->Value);
        // Whole hours in the registry, days in memory: converted here whether or not the
        // field's value changes, and kept as the form the next save writes.
        const int heures = int(std::lround(pDecalageHoraire->Value.load()));
        {
            const QSignalBlocker bloque(f.RxDecalage);
            f.RxDecalage->SetValue(heures);
        }
        pDecalageHoraire->FormeStockee = double(f.RxDecalage->Value());
        IncrusterFrame1RxDecalageChange();
        f.cbAvance->SetChecked(pDecalageAvance->Value);
        f.cbAvanceClick();
        f.rgAlign->SetItemIndex(pAlignement->Value);
        f.rgWhen->SetItemIndex(pWhenIncrust->Value);
        f.cbAutoFontSize->SetChecked(pTailleAutomatique->Value);
        f.RxBordure->SetValue(pBorderSize->Value);
    });
    etapeChargement(11, "de la position de l'incrustation", [this] {
        Xslider->SetPosition(pPositionX->Value);
        Yslider->SetPosition(pPositionY->Value);
    });
    etapeChargement(12, "des options", [this] {
        TOptionsFrame& o = controle(OptionsFrame);
        o.TrackBar1->SetPosition(pQualiteJPeg->Value);
        o.rgExtension->SetItemIndex(pExtensionDesImages->Value);
        o.cbPrefsQuittant->SetChecked(pSauverPreferencesEnQuittant->Value);
        o.cbConfirmerImage->SetChecked(pConfirmerImage->Value);
        o.cbConfirmerVideo->SetChecked(pConfirmerVideo->Value);
        o.cbScn->SetChecked(pScn->Value);
        o.rgRatio->SetItemIndex(pRatioDivx->Value);
        o.cbDeInterlacer->SetChecked(pInternalDeinterlacer->Value);
        o.leNoDatecode->SetText(pNoDatecode->Value.str());
        o.rgStandard->SetItemIndex(pStandardDV->Value);
        // The list's position in the registry, the rate's code in memory: converted here
        // whether or not the selection changes.
        const int position = pFrequenceDV->Value.load();
        o.rgFrequenceDV->SetItemIndex(position);
        pFrequenceDV->FormeStockee = TFrequenceDV(o.rgFrequenceDV->ItemIndex());
        o.rgFrequenceDVClick();
        o.rgImageRatio->SetItemIndex(pRatioDV->Value);
        o.cbfrequenceDVNative->SetChecked(pFrequenceDVNative->Value);
        o.rgProfiles->SetItemIndex(pProfileWmv->Value);
        o.cbNotifier->SetChecked(pNotifier->Value);
        o.cbDefaultProfile->SetChecked(pDefaultProfil->Value);
        o.cbDefaultProfileClick();
        o.cbActiverSuperposition->SetChecked(pActiverSuperposition->Value);
        OptionsFramecbActiverSuperpositionClick();
    });
    // Still images: the interval timer's value and unit, the beeps.
    etapeChargement(13, "de l'intervallomètre", [this] {
        TExtraireFrame& e = controle(ExtraireFrame1);
        e.RxSpinEdit7->SetValue(pValeurIntervallometre->Value);
        e.cbUnites->SetItemIndex(pUnitesIntervallometre->Value);
        e.cbBeeps->SetChecked(pBeeps->Value);
    });
}

void TCaptureForm::initialiserOptionsDifferees() {
    etapeChargement(101, "des codecs", [] { controle(OptionsFrame).initialiserCodecs(); });
    etapeChargement(102, "des sources exclues",
                    [this] { CheckListBox1.Charger(pSourcesExclues->Value.str()); });
    etapeChargement(103, "des profils Windows Media", [] {
        TOptionsFrame& o = controle(OptionsFrame);
        // Its click lists the profiles when the selection changes; listed in any case.
        o.rgversion->SetItemIndex(pVersionWmv->Value);
        o.listerProfilsWmv();
        // An empty favourite (a first start) names no profile, not a profile without a
        // name.
        const QString favori = QString::fromStdString(pProfilWmvFavori->Value.str());
        int i = favori.isEmpty() ? -1 : o.cboxMedia->findText(favori, Qt::MatchFixedString);
        if (i < 0 && o.cboxMedia->count() > 0)
            i = 0;
        o.cboxMedia->SetItemIndex(i);
    });
    etapeChargement(104, "de l'incrustation", [this] {
        controle(IncrusterFrame1).rgWhat->SetItemIndex(pWhatIncrust->Value);
    });
}

void TCaptureForm::sauverPreferences() {
    etapeSauvegarde(201, "de la fenêtre", {3}, [this] {
        pTop->Value = y();
        pLeft->Value = x();
        pEcranGauche->Value = xVideo == 0;
        pVolume->Value = tb->Position();
    });
    etapeSauvegarde(202, "des actions", {4, 5}, [this] {
        pFullscreenOn->Value = acfullscreen->Checked();
        pReducedOn->Value = acReduire->Checked();
        pMuteOn->Value = acMute->Checked();
        // The picture effects' check marks show the wishes, which their handlers keep in
        // the "Want" settings; the applied states are kept by the same handlers and the
        // preview lock, and are not taken from the check marks.
    });
    etapeSauvegarde(203, "des fenêtres caméra", {6}, [this] { sauverReglagesCameras(); });
    etapeSauvegarde(204, "des dossiers", {7}, [this] {
        TDossiersFrame& d = controle(DossiersFrame1);
        pKelvo->Value = d.feKelvo->Text();
        pPluginsDir->Value = d.dePlugin->Text();
        pVideoDirectory->Value = d.VideoDirEdit->Text();
        pVideoRacine->Value = d.VideoRacineEdit->Text();
        pVideoDate->Value = d.cbVideoDate->Checked();
        pImageDirectory->Value = d.ImageDirEdit->Text();
        pImageRacine->Value = d.ImageRacineEdit->Text();
        pImageDate->Value = d.cbImageDate->Checked();
    });
    etapeSauvegarde(205, "des sources", {9}, [this] {
        TSourcesFrame& s = controle(SourcesFrame);
        // Lists not filled yet (a start-up that stopped early) keep the stored names.
        if (s.cboxvideo->count() > 0)
            pSourceVideo->Value = s.cboxvideo->Text();
        if (s.cboxAudio->count() > 0)
            pSourceAudio->Value = s.cboxAudio->Text();
        // Only a rate that an AVI header can hold; anything else is no rate at all.
        double v = 0;
        pFramerate->Value = lireFramerate(s.leFramerate->Text(), v) ? v : FramerateDefaut;
        pCorrectionSync->Value = s.rxCorrection->Value();
    });
    etapeSauvegarde(206, "de l'incrustation", {10, 11, 104}, [this] {
        TIncrusterFrame& f = controle(IncrusterFrame1);
        pFormatDatecode1->Value = f.edFormat1->Text();
        pFormatDatecode2->Value = f.edFormat2->Text();
        pModeIncruster->Value = f.rgMode->ItemIndex();
        pDureeIncruster->Value = f.RxSpinEdit1->Value();
        pDecalageAvance->Value = f.cbAvance->Checked();
        pPositionX->Value = Xslider->Position();
        pPositionY->Value = Yslider->Position();
        pAlignement->Value = f.rgAlign->ItemIndex();
        // "What Incrust" and "When Incrust" follow every click of their groups, and keep a
        // DV choice that the groups do not offer while no DV source is connected.
        // The registry gets the field's whole hours; memory keeps its days.
        pDecalageHoraire->FormeStockee = double(f.RxDecalage->Value());
    });
    etapeSauvegarde(207, "des options", {12, 101, 103}, [] {
        TOptionsFrame& o = controle(OptionsFrame);
        pQualiteJPeg->Value = o.TrackBar1->Position();
        pExtensionDesImages->Value = o.rgExtension->ItemIndex();
        pProfilWindowsMedia->Value = o.cboxMedia->Text();
        pSauverPreferencesEnQuittant->Value = o.cbPrefsQuittant->Checked();
        pConfirmerImage->Value = o.cbConfirmerImage->Checked();
        pConfirmerVideo->Value = o.cbConfirmerVideo->Checked();
        pScn->Value = o.cbScn->Checked();
        pVersionWmv->Value = o.rgversion->ItemIndex();
        pProfilWmvFavori->Value = o.cboxMedia->Text();
        pStandardDV->Value = TTVstandard(std::max(0, o.rgStandard->ItemIndex()));
        // The registry gets the list's position; memory keeps the rate's code.
        pFrequenceDV->FormeStockee = TFrequenceDV(std::max(0, o.rgFrequenceDV->ItemIndex()));
        pRatioDV->Value = o.rgImageRatio->ItemIndex();
        pFrequenceDVNative->Value = o.cbfrequenceDVNative->Checked();
        pProfileWmv->Value = o.rgProfiles->ItemIndex();
        // Before the codec search the list shows its layout text, not a compressor.
        if (o.cboxdivx->count() > 0)
            pDivxFavori->Value = o.cboxdivx->Text();
        pWantMp3->Value = o.cbMp3->Checked();
        pRatioDivx->Value = TAspectRatio(std::max(0, o.rgRatio->ItemIndex()));
        pInternalDeinterlacer->Value = o.cbDeInterlacer->Checked();
        pNoDatecode->Value = o.leNoDatecode->Text();
        pNotifier->Value = o.cbNotifier->Checked();
        pDefaultProfil->Value = o.cbDefaultProfile->Checked();
        pActiverSuperposition->Value = o.cbActiverSuperposition->Checked();
    });
    // Still images: the interval timer's value and unit, the beeps.
    etapeSauvegarde(208, "de l'intervallomètre", {13}, [this] {
        TExtraireFrame& e = controle(ExtraireFrame1);
        pValeurIntervallometre->Value = e.RxSpinEdit7->Value();
        pUnitesIntervallometre->Value = std::max(0, e.cbUnites->ItemIndex());
        pBeeps->Value = e.cbBeeps->Checked();
    });
    etapeSauvegarde(209, "des sources exclues", {102},
                    [this] { pSourcesExclues->Value = CheckListBox1.SourcesExclues(); });
    ecrirePreferences();
    // A save that failed says so.
    montrerAvis();
}

void TCaptureForm::OptionsFramesbSaveprefsClick() {
    sauverPreferences();
}

void TCaptureForm::acSauverPrefsExecute() {
    sauverPreferences();
    // Saved now: not again at the close (the registry keeps the true just written).
    OptionsFrame->cbPrefsQuittant->SetChecked(false);
}

void TCaptureForm::OptionsframeDeletePrefsClick() {
    effacerPreferences();
    // Whatever the answer, the close writes nothing back.
    OptionsFrame->cbPrefsQuittant->SetChecked(false);
}

void TCaptureForm::OptionsFramecbConfirmerVideoClick() {
    pConfirmerVideo->Value = OptionsFrame->cbConfirmerVideo->Checked();
}

void TCaptureForm::OptionsFramecbConfirmerImageClick() {
    pConfirmerImage->Value = OptionsFrame->cbConfirmerImage->Checked();
}

void TCaptureForm::OptionsFramecbDeInterlacerClick() {
    pInternalDeinterlacer->Value = OptionsFrame->cbDeInterlacer->Checked();
}

void TCaptureForm::OptionsFramecbPrefsQuittantClick() {
    pSauverPreferencesEnQuittant->Value = OptionsFrame->cbPrefsQuittant->Checked();
}

void TCaptureForm::OptionsFramecbScnClick() {
    pScn->Value = OptionsFrame->cbScn->Checked();
}

void TCaptureForm::OptionsFramecbNotifierClick() {
    pNotifier->Value = OptionsFrame->cbNotifier->Checked();
    // With notices on, device changes rebuild the lists; off, a lost device is handled by
    // the graph's own event.
    surveillerPerteDevice(!pNotifier->Value);
}

void TCaptureForm::OptionsFramecbActiverSuperpositionClick() {
    // The overlay filter reads the setting itself at its next frame.
    pActiverSuperposition->Value = OptionsFrame->cbActiverSuperposition->Checked();
    for (vcl::TAction* a : {acIncruster, acVertFlip, acHorzFlip, acDesentrelacer})
        a->SetVisible(pActiverSuperposition->Value);
}

void TCaptureForm::DossiersFrame1dePluginAfterDialog() {
    // The setting copied into its edit at start is no folder the user chose.
    if (enInitialisation)
        return;
    const std::string dossier = DossiersFrame1->dePlugin->Text();
    if (dossier == pPluginsDir->Value)
        return;
    pPluginsDir->Value = dossier;
    // Put together as text: a folder's name may hold any character.
    vcl::MessageDlg("Les plugs-in trouvés dans le dossier " + dossier +
                        "\r\nne seront activés qu'au prochain lancement de " +
                        std::string(NomProduit) + "\r\n\r\nVous devriez le relancer maintenant.",
                    vcl::mtInformation, vcl::mbOK, 0);
}
