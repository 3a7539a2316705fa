// The overlay panel's controls, texts and own routines.
#include "ui/IncrusterUnit.h"

#include "settings/Preferences.h"
#include "ui/decalage.h"

#include <QGroupBox>
#include <QToolButton>

#include <algorithm>

// Builds the controls without reading the settings. What depends on the source or on the advanced
// box starts hidden, and adapterModeDV and cbAvanceClick bring it out.
TIncrusterFrame::TIncrusterFrame(QWidget* parent) : TPanneauFrame(parent, "IncrusterFrame1") {
    GroupBox1 = vcl::Placer<QGroupBox>(this, 0, 0, 274, 400, "GroupBox1");
    rgMode = vcl::Placer<vcl::TRadioGroup>(GroupBox1, 6, 16, 124, 62, "rgMode");
    gbDuree = vcl::Placer<QGroupBox>(GroupBox1, 136, 16, 132, 62, "gbDuree");
    Label2 = vcl::Placer<vcl::TLabel>(gbDuree, 8, 18, 70, 18, "Label2");
    RxSpinEdit1 = vcl::Placer<vcl::TSpinEdit>(gbDuree, 80, 16, 46, 22, "RxSpinEdit1");
    // The range fits the two digits the 46-pixel field has room for beside its arrows.
    RxSpinEdit1->SetMinValue(0);
    RxSpinEdit1->SetMaxValue(99);

    rgWhat = vcl::Placer<vcl::TRadioGroup>(GroupBox1, 6, 82, 124, 84, "rgWhat");
    rgWhen = vcl::Placer<vcl::TRadioGroup>(GroupBox1, 136, 82, 132, 84, "rgWhen");

    gbDecalage = vcl::Placer<QGroupBox>(GroupBox1, 6, 170, 262, 52, "gbDecalage");
    RxDecalage = vcl::Placer<vcl::TSpinEdit>(gbDecalage, 8, 20, 50, 22, "RxDecalage");
    // Whole hours only, less than a day either way; other offsets go through the advanced window.
    RxDecalage->SetMinValue(-23);
    RxDecalage->SetMaxValue(23);
    // The label takes the same place as the spin field, and cbAvanceClick shows one or the other.
    // It ends at x 158, just before the button at 160.
    LabDecalage = vcl::Placer<vcl::TLabel>(gbDecalage, 8, 22, 150, 18, "LabDecalage");
    sbDecalageAvance = vcl::Placer<QToolButton>(gbDecalage, 160, 20, 24, 22, "sbDecalageAvance");
    sbDecalageAvance->setText(QStringLiteral("…"));
    cbAvance = vcl::Placer<vcl::TCheckBox>(gbDecalage, 190, 20, 68, 22, "cbAvance");

    LabFormat1 = vcl::Placer<vcl::TLabel>(GroupBox1, 8, 228, 90, 18, "LabFormat1");
    edFormat1 = vcl::Placer<vcl::TEdit>(GroupBox1, 100, 226, 166, 22, "edFormat1");
    LabFormat2 = vcl::Placer<vcl::TLabel>(GroupBox1, 8, 254, 90, 18, "LabFormat2");
    edFormat2 = vcl::Placer<vcl::TEdit>(GroupBox1, 100, 252, 166, 22, "edFormat2");

    Label7 = vcl::Placer<vcl::TLabel>(GroupBox1, 8, 284, 50, 18, "Label7");
    SpeedButton4 = vcl::Placer<QToolButton>(GroupBox1, 60, 280, 26, 24, "SpeedButton4");
    SpeedButton4->setText(QStringLiteral("A"));
    cbAutoFontSize = vcl::Placer<vcl::TCheckBox>(GroupBox1, 96, 282, 170, 22, "cbAutoFontSize");
    LabBordure = vcl::Placer<vcl::TLabel>(GroupBox1, 8, 314, 50, 18, "LabBordure");
    RxBordure = vcl::Placer<vcl::TSpinEdit>(GroupBox1, 60, 312, 46, 22, "RxBordure");
    // 0 means no border around the text.
    RxBordure->SetMinValue(0);
    RxBordure->SetMaxValue(4);
    IncrusterBtn = vcl::Placer<QToolButton>(GroupBox1, 224, 306, 40, 32, "IncrusterBtn");
    IncrusterBtn->setIconSize(QSize(24, 24));

    rgAlign = vcl::Placer<vcl::TRadioGroup>(GroupBox1, 6, 342, 262, 52, "rgAlign");
    // One column for each of the three alignments, so they stand on a single line.
    rgAlign->SetColumns(3);

    // These stay hidden until the mode, the source and the advanced box are known; shown at once,
    // the offset label would cover the spin field.
    gbDuree->hide();
    gbDecalage->hide();
    LabDecalage->hide();
    sbDecalageAvance->hide();
}

// The items of rgWhat and rgWhen set here are provisional: adapterModeDV replaces them with what
// the source offers.
void TIncrusterFrame::initialiserTextes() {
    GroupBox1->setTitle(vcl::ToQText("Incruster (Alt+I)"));
    rgMode->setToolTip(
        vcl::ToQText("Choisir des incrustations automatiques ou manuelles. \r\n"
                     "En mode Auto, si la source est un camescope DV en mode VCR, \r\n"
                     "alors l'incrustation se produit à chaque changement de scène,\r\n"
                     "sinon il y a une incrustation unique avec la durée donnée."));
    // The order counts: adapterModeDV shows the duration for mode 1, the index of "Auto".
    rgMode->SetItems({"Manuel", "Auto"});
    Label2->SetCaption("Durée en sec");
    RxSpinEdit1->setToolTip(
        vcl::ToQText("Durée (approximative) en secondes d'une inscrustation automatique"));
    gbDecalage->setToolTip(vcl::ToQText(
        "Permet de corriger le datecode DV, si vous avez oublié de changer l'heure d'été,\r\n"
        "ou de corriger un décalage horaire."));
    gbDecalage->setTitle(vcl::ToQText("Décalage Horaire"));
    LabDecalage->SetCaption("LabDecalage");
    RxDecalage->setToolTip(vcl::ToQText(
        "Ajouter ou enlever des heures au datecode qui doit être incrusté.\r\n"
        "Utile pour corriger un décalage horaire ou un changement d'heure d'été/hiver\r\n"
        "qui n'aurait pas été fait dans le camescope."));
    cbAvance->SetCaption("Avancé");
    cbAvance->setToolTip(
        vcl::ToQText("Cochez si vous voulez changer autre chose que les heures entières."));
    sbDecalageAvance->setToolTip(vcl::ToQText(
        "Cliquez pour ouvrir la fenêtre des corrections avancées de décalage horaire."));
    rgWhat->setToolTip(vcl::ToQText(
        "En mode DV on peut choisir entre incruster la date réelle (celle indiquée par "
        "l'ordinateur)\r\n"
        "et incruster le datecode ou le timecode, c'est-à-dire la date de capture contenue dans "
        "les frames DV.\r\n"
        "Dans les autres cas, seule la date réelle peut être incrustée."));
    rgWhat->SetItems({"date réelle"});
    edFormat1->setToolTip(vcl::ToQText(
        "Format utilisé pour incruster le datecode dans la vidéo\r\n"
        "par exemple ddddd  pour mettre la date. On peut aussi laisser une ligne vide."));
    LabFormat1->SetCaption("Format date 1");
    // One text serves both the label and the button, so the hint is the same on either.
    const QString police =
        vcl::ToQText("Choisir la police de l'incrustation. Attention la police par défaut\r\n"
                     "de couleur blanche semble donner les meilleurs résultats.");
    Label7->setToolTip(police);
    SpeedButton4->setToolTip(police);
    Label7->SetCaption("Police");
    cbAutoFontSize->setToolTip(
        vcl::ToQText("Cochez pour que la police de l'incrustation soit fixée automatiquement\r\n"
                     "en fonction de la taille d'image de la vidéo (Recommandé)."));
    cbAutoFontSize->SetCaption("taille automatique");
    const QString bordure = vcl::ToQText(
        "Modifier l'épaisseur de la bordure noire du texte incrusté.\r\n"
        "Mettez 0 pour ne pas avoir de bordure, sinon 1 ou 2 est en général une valeur "
        "raisonnable.");
    RxBordure->setToolTip(bordure);
    LabBordure->setToolTip(bordure);
    LabBordure->SetCaption("Bordure");
    edFormat2->setToolTip(
        vcl::ToQText("Format utilisé pour incruster le datecode dans la vidéo\r\n"
                     "par exemple  tt pour mettre le format standard de l'heure."));
    LabFormat2->SetCaption("Format date 2");
    rgAlign->setToolTip(vcl::ToQText("Alignement des deux lignes à incruster."));
    rgAlign->SetCaption("Alignement");
    rgAlign->SetItems({"Gauche", "Centré", "Droite"});
    rgWhen->setToolTip(vcl::ToQText("L'incrustation automatique peut se faire une seule fois, \r\n"
                                    " chaque changement de scène ou à chaque nouveau jour."));
    rgWhen->SetItems({"Unique", "Scène"});
}

// Switches between the spin field for whole hours and the text with its button for any offset. It
// reads pDecalageHoraire, which must exist by then.
void TIncrusterFrame::cbAvanceClick() {
    const bool avance = cbAvance->Checked();
    // The label and the spin field overlap, so their visibility must stay opposite.
    LabDecalage->setVisible(avance);
    sbDecalageAvance->setVisible(avance);
    RxDecalage->setVisible(!avance);
    // The advanced view only displays the stored offset; ticking the box changes nothing in it.
    if (avance) {
        LabDecalage->SetCaption(texteDecalage(pDecalageHoraire->Value));
        return;
    }
    // The spin edit's change handler stores and sends the whole hours, when they change.
    RxDecalage->SetValue(heuresDecalage(pDecalageHoraire->Value));
}

// Refills the groups for the kind of source, then brings the stored choices within what they offer
// and selects them. The choices are read first, the items replaced next and the selection made
// last, since an index has a meaning only for the items in place. The settings must already exist.
void TIncrusterFrame::adapterModeDV(bool DV) {
    rgMode->show();
    // The duration matters only to automatic overlays, mode 1.
    gbDuree->setVisible(pModeIncruster->Value == 1);
    // The settings follow every click, and hold the stored choices at start-up, also
    // those the groups did not offer before the source was known.
    const int what = pWhatIncrust->Value.load();
    // Both choices are held in locals before the groups are refilled, so nothing the groups report
    // meanwhile can alter them.
    const int when = pWhenIncrust->Value.load();
    // The lists for other sources are put in first, and a DV source then replaces them with its
    // longer ones.
    rgWhat->SetItems({"Date réelle"});
    rgWhen->SetItems({"Unique", "Jour"});
    gbDecalage->hide();
    if (DV) {
        // Index 1 must remain the datecode, as the test for the time offset below depends on it.
        rgWhat->SetItems({"Date réelle", "Datecode DV", "Timecode"});
        rgWhen->SetItems({"Unique", "Jour", "Scène"});
        // The offset corrects the datecode, so it is offered for that choice only. Testing before
        // the clamp gives the same answer: with three items, 1 stays 1 and no other value becomes
        // 1.
        gbDecalage->setVisible(pWhatIncrust->Value == 1);
    }
    // This source decides: a choice it does not offer becomes its last one. Each group
    // reports a click with its new index, which the filter receives.
    pWhenIncrust->Value = std::clamp(when, 0, rgWhen->Count() - 1);
    // On a source other than DV, a stored "Timecode" (2) becomes 0, the real date, and a stored
    // "Scène" (2) becomes 1, "Jour". The settings themselves change, so returning to DV does not
    // bring the earlier choice back. The lists are never empty here, which keeps the upper bound
    // at 0 or more.
    pWhatIncrust->Value = std::clamp(what, 0, rgWhat->Count() - 1);
    // Selecting after the settings are stored means that a click reported by the group carries the
    // value already held.
    rgWhen->SetItemIndex(pWhenIncrust->Value);
    rgWhat->SetItemIndex(pWhatIncrust->Value);
}
