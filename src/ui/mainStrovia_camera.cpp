// The main window's side of the camera windows: the Ctrl+ transport keys acting on the
// active window, the toggle between the two, the pilot buttons that show or hide a deck's
// window, the time codes refreshed at each tick of the statistics timer, and the windows'
// settings. User-interface thread only.
#include "capture/camunit.h"
#include "platform/vcl/StdCtrls.h"
#include "settings/Preferences.h"
#include "ui/mainStrovia.h"

#include <QToolButton>

void TCaptureForm::lierActionsCamera() {
    const std::pair<vcl::TAction*, vcl::TAction * Tnav_captureframe::*> transport[] = {
        {camPlayPause, &Tnav_captureframe::PlayPauseAction},
        {camStop, &Tnav_captureframe::StopAction},
        {camAvanceLent, &Tnav_captureframe::AvanceLentAction},
        {camAvanceRapide, &Tnav_captureframe::AvanceRapideAction},
        {camReculeLent, &Tnav_captureframe::ReculeLentAction},
        {camReculeRapide, &Tnav_captureframe::ReculeRapideAction},
    };
    for (const auto& [a, commande] : transport)
        a->OnExecute = [commande = commande](vcl::TAction&) { executerActionCamera(commande); };
    camToggle->OnExecute = [](vcl::TAction&) { camToggleExecute(); };
    acShowVideoPilotDV->OnExecute = [](vcl::TAction&) { basculerFenetrePilote(sourceVideo.get()); };
    acShowAudioPilotDV->OnExecute = [](vcl::TAction&) { basculerFenetrePilote(sourceAudio.get()); };
    QObject::connect(SourcesFrame->sbVideoPilotVCR, &QToolButton::clicked, this,
                     [this] { acShowVideoPilotDV->Execute(); });
    QObject::connect(SourcesFrame->sbAudioPilotVCR, &QToolButton::clicked, this,
                     [this] { acShowAudioPilotDV->Execute(); });
}

void TCaptureForm::lierFenetresCamera() {
    // The Ctrl+ keys work from a camera window too, as from the main window.
    for (TCamFormLink* link : {CamForm1, CamForm2})
        if (TcamForm* f = camForm(link))
            for (vcl::TAction* a : {camPlayPause, camStop, camAvanceLent, camAvanceRapide,
                                    camReculeLent, camReculeRapide, camToggle})
                f->addAction(a->qaction());
}

void TCaptureForm::afficherPilotesCamera() {
    const auto pilote = [](TavFlux* source, QToolButton* bouton) {
        const bool deck = source && source->HasTransport && source->IsVCR;
        bouton->setVisible(deck);
        // A deck's window as the user last wanted it; a camera's stays hidden.
        if (TcamForm* f = source && source->HasTransport ? camForm(source->CamForm) : nullptr)
            f->setVisible(deck && f->ShowPilot);
    };
    pilote(sourceVideo.get(), SourcesFrame->sbVideoPilotVCR);
    pilote(sourceAudio.get(), SourcesFrame->sbAudioPilotVCR);
}

void TCaptureForm::afficherTimecodesDV() {
    if (sourceVideo)
        afficherTimecodeDV(sourceVideo.get());
    if (sourceAudio && (!sourceVideo || sourceVideo->CamForm != sourceAudio->CamForm))
        afficherTimecodeDV(sourceAudio.get());
}

void TCaptureForm::chargerReglagesCameras() {
    const auto charger = [](TCamFormLink* link, int left, int top, bool stop, bool pilote) {
        if (TcamForm* f = camForm(link)) {
            f->move(left, top);
            f->cbStopQuittant->SetChecked(stop);
            f->ShowPilot = pilote;
        }
    };
    charger(CamForm1, pCamform1Left->Value, pCamform1Top->Value, pStopperCameraDV1EnQuittant->Value,
            pShowVideoPilotDV->Value);
    charger(CamForm2, pCamform2Left->Value, pCamform2Top->Value, pStopperCameraDV2EnQuittant->Value,
            pShowAudioPilotDV->Value);
}

void TCaptureForm::sauverReglagesCameras() {
    const auto sauver = [](TCamFormLink* link, TIntegerParameter* left, TIntegerParameter* top,
                           TBooleanParameter* stop, TBooleanParameter* pilote) {
        if (TcamForm* f = camForm(link)) {
            left->Value = f->x();
            top->Value = f->y();
            stop->Value = f->cbStopQuittant->Checked();
            pilote->Value = f->ShowPilot;
        }
    };
    sauver(CamForm1, pCamform1Left, pCamform1Top, pStopperCameraDV1EnQuittant, pShowVideoPilotDV);
    sauver(CamForm2, pCamform2Left, pCamform2Top, pStopperCameraDV2EnQuittant, pShowAudioPilotDV);
}
