// The user's side of the overlay: its on/off action with the two hidden companions that
// send the full set of values or switch it off, the position sliders over the video, and
// the overlay panel's change handlers, each of which writes its setting and tells the
// overlay filter. The filter stores the values and uses them from its next frame.
#include "capture/CaptureSources.h"
#include "filters/sv_scenedetect.h"
#include "filters/sv_superposer.h"
#include "graph/AVgraph.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"
#include "ui/IncrusterUnit.h"
#include "ui/decalage.h"
#include "ui/mainStrovia.h"

#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

namespace {

// The overlay's three choices (what, when, alignment) and its modes take 0, 1 or 2.
uint8_t choix(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 2));
}

void envoyerPolice(const TFont& f) {
    superposeur->SetFontSize(std::clamp(f.Size, 1, 500));
    superposeur->SetFontName(f.Name.substr(0, 255));
    superposeur->SetTextColor(f.Color);
    superposeur->SetBold(f.Style & fsBold);
    superposeur->SetItalic(f.Style & fsItalic);
    superposeur->SetUnderline(f.Style & fsUnderline);
    superposeur->SetStrikeOut(f.Style & fsStrikeOut);
}

} // namespace

void TCaptureForm::lierIncrustation() {
    TIncrusterFrame& f = *IncrusterFrame1;
    f.rgMode->OnClick = [this] { IncrusterFrame1rgModeClick(); };
    f.rgWhat->OnClick = [this] { IncrusterFrame1rgChoixClick(); };
    f.rgWhen->OnClick = [this] { IncrusterFrame1rgWhenClick(); };
    f.rgAlign->OnClick = [this] { IncrusterFrame1rgAlignClick(); };
    f.RxSpinEdit1->OnChange = [this] { IncrusterFrame1RxSpinEdit1Change(); };
    f.edFormat1->OnChange = [this] { IncrusterFrame1edFormatChange(); };
    f.edFormat2->OnChange = [this] { IncrusterFrame1edFormatChange(); };
    f.cbAutoFontSize->OnClick = [this] { IncrusterFrame1cbAutoFontSizeClick(); };
    f.RxBordure->OnChange = [this] { IncrusterFrame1RxBordureChange(); };
    f.RxDecalage->OnChange = [this] { IncrusterFrame1RxDecalageChange(); };
    f.cbAvance->OnClick = [&f] { f.cbAvanceClick(); };
    QObject::connect(f.SpeedButton4, &QToolButton::clicked, this,
                     [this] { IncrusterFrame1SpeedButton4Click(); });
    QObject::connect(f.sbDecalageAvance, &QToolButton::clicked, this,
                     [this] { IncrusterFrame1sbDecalageAvanceClick(); });
    f.IncrusterBtn->setDefaultAction(acIncruster->qaction());
    Shape1->OnMouseDown = [this] { Shape1MouseDown(); };
    Xslider->OnChange = [this] { XsliderChanged(); };
    Yslider->OnChange = [this] { YsliderChanged(); };
}

void TCaptureForm::acIncrusterExecute() {
    const bool marche = !acIncruster->Checked();
    acIncruster->SetChecked(marche);
    pWantIncrust->Value = marche;
    acIncruster->SetCaption(marche ? "Stop Incrust" : "Incruster");
    acIncruster->SetHint(marche ? "Arrêter l'incrustation" : "Lancer l'incrustation");
    acIncruster->SetImageIndex(marche ? 25 : 26);
    IncrusterFrame1->IncrusterBtn->setIcon(Images.Icon(marche ? 25 : 26));
    appliquerIncrustation();
}

void TCaptureForm::appliquerIncrustation() {
    pIncrustationOn->Value = pWantIncrust->Value && effetsPermis;
    if (pIncrustationOn->Value)
        acStartIncruster->Execute();
    else
        acStopIncruster->Execute();
    actualiserBarreEtat();
}

void TCaptureForm::acStartIncrusterExecute() {
    if (superposeur) {
        superposeur->SetTimedDisplay(pModeIncruster->Value == 1);
        superposeur->SetTextMode(choix(pWhatIncrust->Value));
        superposeur->SetTrigger(choix(pWhenIncrust->Value));
        superposeur->SetDisplaySeconds(std::clamp(pDureeIncruster->Value.load(), 0, 99));
        superposeur->SetPosition(Xslider->Position(), Yslider->maximum() - Yslider->Position(),
                                 choix(pAlignement->Value));
        superposeur->SetAutoFontSize(pTailleAutomatique->Value);
        envoyerPolice(pIncrustFont->Value);
        // The patterns go to the date formatting only, taken as they stand.
        superposeur->SetFormats(IncrusterFrame1->edFormat1->Text(),
                                IncrusterFrame1->edFormat2->Text());
        superposeur->SetTextEnabled(true);
    }
    pIncrustationOn->Value = true;
}

void TCaptureForm::acStopIncrusterExecute() {
    if (superposeur)
        superposeur->SetTextEnabled(false);
    pIncrustationOn->Value = false;
}

void TCaptureForm::acSlidersExecute() {
    const bool montres = !Xslider->isVisible();
    Xslider->setVisible(montres);
    Yslider->setVisible(montres);
    if (montres && !acIncruster->Checked())
        acIncruster->Execute();
    acSliders->SetCaption(montres ? "Masquer les curseurs de l'incrustation"
                                  : "Afficher les curseurs de l'incrustation");
}

void TCaptureForm::Shape1MouseDown() {
    acSliders->Execute();
}

void TCaptureForm::XsliderChanged() {
    if (superposeur)
        superposeur->SetPosition(Xslider->Position(), Yslider->maximum() - Yslider->Position(),
                                 choix(pAlignement->Value));
}

void TCaptureForm::YsliderChanged() {
    XsliderChanged();
}

int TCaptureForm::suivreGroupe(vcl::TRadioGroup* groupe, TIntegerParameter* reglage) {
    if (!enInitialisation) {
        if (groupe->ItemIndex() >= 0)
            reglage->Value = groupe->ItemIndex();
    } else if (groupe->Count() > reglage->Value) {
        // The group shows the setting (which runs this again, without a change).
        groupe->SetItemIndex(reglage->Value);
    }
    // A stored choice that the group does not offer yet (a DV choice before the DV
    // source is connected) stays as it is: the source, once known, brings it within
    // its choices (adapterModeDV).
    return reglage->Value;
}

void TCaptureForm::IncrusterFrame1rgModeClick() {
    const int v = suivreGroupe(IncrusterFrame1->rgMode, pModeIncruster);
    IncrusterFrame1->gbDuree->setVisible(v == 1);
    if (superposeur)
        superposeur->SetTimedDisplay(v == 1);
}

void TCaptureForm::IncrusterFrame1rgChoixClick() {
    const int v = suivreGroupe(IncrusterFrame1->rgWhat, pWhatIncrust);
    IncrusterFrame1->gbDecalage->setVisible(v == 1);
    if (superposeur)
        superposeur->SetTextMode(choix(v));
}

void TCaptureForm::IncrusterFrame1rgWhenClick() {
    const int v = suivreGroupe(IncrusterFrame1->rgWhen, pWhenIncrust);
    if (superposeur)
        superposeur->SetTrigger(choix(v));
}

void TCaptureForm::IncrusterFrame1rgAlignClick() {
    const int v = suivreGroupe(IncrusterFrame1->rgAlign, pAlignement);
    if (superposeur)
        superposeur->SetAnchor(choix(v));
}

void TCaptureForm::IncrusterFrame1RxSpinEdit1Change() {
    pDureeIncruster->Value = IncrusterFrame1->RxSpinEdit1->Value();
    if (superposeur)
        superposeur->SetDisplaySeconds(pDureeIncruster->Value);
}

void TCaptureForm::IncrusterFrame1edFormatChange() {
    // An empty line keeps a blank, so that the filter still draws (an empty) line.
    for (vcl::TEdit* e : {IncrusterFrame1->edFormat1, IncrusterFrame1->edFormat2})
        if (e->text().isEmpty())
            e->SetText(" ");
    if (superposeur)
        superposeur->SetFormats(IncrusterFrame1->edFormat1->Text(),
                                IncrusterFrame1->edFormat2->Text());
}

void TCaptureForm::IncrusterFrame1cbAutoFontSizeClick() {
    pTailleAutomatique->Value = IncrusterFrame1->cbAutoFontSize->Checked();
    if (superposeur)
        superposeur->SetAutoFontSize(pTailleAutomatique->Value);
}

void TCaptureForm::IncrusterFrame1SpeedButton4Click() {
    TFont& police = pIncrustFont->Value;
    vcl::TFontChoice choixPolice;
    choixPolice.font = QFont(QString::fromStdString(police.Name));
    choixPolice.font.setPointSize(std::max(1, police.Size));
    choixPolice.font.setBold(police.Style & fsBold);
    choixPolice.font.setItalic(police.Style & fsItalic);
    choixPolice.font.setUnderline(police.Style & fsUnderline);
    choixPolice.font.setStrikeOut(police.Style & fsStrikeOut);
    // Colours are kept as 0x00BBGGRR.
    choixPolice.color = QColor(int(police.Color & 0xFF), int((police.Color >> 8) & 0xFF),
                               int((police.Color >> 16) & 0xFF));
    if (vcl::ExecuteFontDialog(choixPolice, this)) {
        const QFont& q = choixPolice.font;
        police.Name = q.family().toStdString();
        police.Size = q.pointSize() > 0 ? q.pointSize() : police.Size;
        police.Style =
            uint8_t((q.bold() ? fsBold : 0) | (q.italic() ? fsItalic : 0) |
                    (q.underline() ? fsUnderline : 0) | (q.strikeOut() ? fsStrikeOut : 0));
        const QColor& c = choixPolice.color;
        police.Color = TColor(c.red()) | TColor(c.green()) << 8 | TColor(c.blue()) << 16;
    }
    if (superposeur)
        envoyerPolice(police);
}

void TCaptureForm::IncrusterFrame1RxBordureChange() {
    // The overlay filter reads the setting itself.
    pBorderSize->Value = IncrusterFrame1->RxBordure->Value();
}

void TCaptureForm::IncrusterFrame1RxDecalageChange() {
    pDecalageHoraire->Value = IncrusterFrame1->RxDecalage->Value() / 24.0;
    if (superposeur)
        superposeur->SetDateOffset(pDecalageHoraire->Value);
}

void TCaptureForm::IncrusterFrame1sbDecalageAvanceClick() {
    // The recording date of the frame shown, through the detector's consistent copy.
    if (sourceVideo && sourceVideo->StreamKind == vskDV && sourceVideo->SceneDetect)
        dateOrigine = sourceVideo->SceneDetect->LastFrameInfo().RecDateTime;
    dateCorrigee = dateOrigine + pDecalageHoraire->Value;
    if (DecalageForm)
        DecalageForm->ShowModal();
    {
        // The spin edit shows the whole hours; the stored offset stays as the dialog left it.
        const QSignalBlocker bloque(IncrusterFrame1->RxDecalage);
        IncrusterFrame1->RxDecalage->SetValue(heuresDecalage(pDecalageHoraire->Value));
    }
    if (superposeur)
        superposeur->SetDateOffset(pDecalageHoraire->Value);
    if (DecalageForm)
        IncrusterFrame1->LabDecalage->SetCaption(DecalageForm->LabResultat->Caption());
}
