// The side panels of the main window: one shown at a time at the side-panel place, the
// next one on F6, the side swapped on Alt+W, and the layout of the window for the side
// the panels take.
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"
#include "ui/DossiersUnit.h"
#include "ui/ExtraireUnit.h"
#include "ui/HelpUnit.h"
#include "ui/IncrusterUnit.h"
#include "ui/ProgrammerUnit.h"
#include "ui/mainStrovia.h"

#include <QFrame>
#include <QLabel>
#include <QToolButton>

// N is the index into this table and into the one in actionPanneau, so both must list the panels
// in the same order, with frApropos naming the last entry. A number outside the range gives null,
// which cacherPanneau relies on.
TPanneauFrame* TCaptureForm::panneau(int N) const {
    TPanneauFrame* const panneaux[] = {SourcesFrame,   DossiersFrame1,  ProgrammerFrame1,
                                       ExtraireFrame1, IncrusterFrame1, PanneauOptions,
                                       HelpFrame1,     AproposFrame1};
    return N >= 0 && N <= frApropos ? panneaux[N] : nullptr;
}

vcl::TAction* TCaptureForm::actionPanneau(int N) const {
    vcl::TAction* const actions[] = {acSourcesFrame,  acDossiersFrame,  acProgrammerFrame,
                                     acExtraireFrame, acIncrusterFrame, acOptionsFrame,
                                     acHelp,          acApropos};
    return N >= 0 && N <= frApropos ? actions[N] : nullptr;
}

// Hiding comes first because cacherPanneau finds the old panel through pPanneauActif. Were N
// stored before that, the new panel would be hidden and the old one left showing.
void TCaptureForm::afficherPanneau(TframeNumber N) {
    if (N > frApropos)
        return;
    cacherPanneau();
    pPanneauActif->Value = N;
    panneau(N)->Afficher();
    actionPanneau(N)->SetChecked(true);
}

void TCaptureForm::cacherPanneau() {
    // A stored number past the last panel names none: nothing to hide.
    const int actif = pPanneauActif->Value;
    if (TPanneauFrame* p = panneau(actif)) {
        p->Cacher();
        actionPanneau(actif)->SetChecked(false);
    }
    // The setting falls back to the first panel although none is shown now; afficherPanneau
    // overwrites it at once.
    pPanneauActif->Value = frSources;
}

void TCaptureForm::acAproposExecute() {
    afficherPanneau(frApropos);
}

void TCaptureForm::acNextPanneauExecute() {
    const int actif = pPanneauActif->Value;
    // The last panel, or a stored number beyond it, wraps round to the first.
    afficherPanneau(actif >= frApropos ? frSources : TframeNumber(actif + 1));
}

void TCaptureForm::acBasculerPanneauExecute() {
    pEcranGauche->Value = !pEcranGauche->Value;
    // While acReduire is checked only the setting flips, and the controls keep their places until
    // placerPanneaux next runs.
    if (!acReduire->Checked())
        placerPanneaux();
}

void TCaptureForm::placerPanneaux() {
    if (pEcranGauche->Value) {
        // The panels' right edge on the window's: 274 pixels wide, they end at 700.
        xPanneaux = 426;
        xVideo = 0;
    } else {
        xPanneaux = 0;
        xVideo = 266;
    }
    Panel1->move(xVideo + 10, Panel1->y());
    tb->move(xVideo + 144, tb->y());
    gaugeVolume->move(xVideo + 296, gaugeVolume->y());
    labVolume->move(xVideo + 144 - labVolume->width(), labVolume->y());
    for (int n = frSources; n <= frApropos; ++n)
        panneau(n)->move(xPanneaux, panneau(n)->y());
    CaptureBtn->move(xVideo + 64, CaptureBtn->y());
    sbCouper->move(xVideo + 24, sbCouper->y());
    grabBtn->move(xVideo + 304, grabBtn->y());
    tbActions->move(xVideo > 0 ? xVideo + 50 : xVideo + 80, tbActions->y());
    tbPanneaux->move(xPanneaux > 0 ? TbGeneral->x() - 174 : 60, tbPanneaux->y());
}
