// Source and format selection of the main window: the source lists refreshed from the
// devices and merged into the sources panel's combos, the choice of the current video and
// audio sources and of the capture format, the sound-card input, and selection again by
// the names shown after a device change.
#include "capture/AVgraph_menus.h"
#include "capture/Audio_unit.h"
#include "capture/CaptureSources.h"
#include "graph/AVgraph.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Graphics.h"
#include "settings/Preferences.h"
#include "ui/ExtraireUnit.h"
#include "ui/IncrusterUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/mainStrovia.h"
#include "ui/restext.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

using namespace ds;

namespace {

// These two texts serve both as the combos' last entry and as the name that means no source: the
// selection methods compare the requested name with them, so a source is never looked up under
// either.
const std::string AucunFluxVideo = restext::rsAucunFluxVideo;
const std::string AucunFluxAudio = restext::rsAucunFluxAudio;

// Compared as QString, so that accented letters fold too: "CAMÉRA" matches "caméra", which a byte
// comparison of the UTF-8 text would miss. The tests against SourceName elsewhere use == and stay
// case-sensitive.
bool memeTexte(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Gives the first match, or -1 when nothing matches or the list is empty. Callers test for a
// negative result or hand it on to SetItemIndex.
int indexSansCasse(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i)
        if (memeTexte(items[i], text))
            return int(i);
    return -1;
}

int indexDans(const vcl::TComboBox* c, const std::string& text) {
    return indexSansCasse(c->Items(), text);
}

// Removes the items that are not in names, then appends the names the combo lacks:
// items that stay keep their place, new ones come at the end.
void fusionner(vcl::TComboBox* c, const std::vector<std::string>& names) {
    // Walks backwards so that a removal doesn't shift the items still to be visited. With the
    // combo at A, B, C and names B, D, this pass leaves B and the next one gives B, D.
    for (int i = c->count() - 1; i >= 0; --i)
        if (indexSansCasse(names, c->itemText(i).toStdString()) < 0)
            c->removeItem(i);
    // Each name is looked up in the combo as it grows, so a name that occurs twice, as with two
    // identical devices, gets a single item.
    for (const std::string& n : names)
        if (indexDans(c, n) < 0)
            c->addItem(QString::fromStdString(n));
}

// Ungreying takes the colours back from the application's palette, so nothing has to be saved when
// the text is greyed. ButtonText and Text are both set because a combo may draw its text with
// either role, depending on its style and on whether it is editable.
void colorerTexte(QWidget* w, bool grise) {
    QPalette p = w->palette();
    p.setColor(QPalette::ButtonText,
               grise ? QColor(Qt::gray) : QApplication::palette().buttonText().color());
    p.setColor(QPalette::Text, grise ? QColor(Qt::gray) : QApplication::palette().text().color());
    w->setPalette(p);
}

} // namespace

std::string TCaptureForm::texteFormatVideo() {
    std::string t = std::to_string(VideoWidth) + "x" + std::to_string(VideoHeight);
    // Without a frame duration the text stops at the size, as in "720x576".
    if (FrameDuration != 0) {
        // To the nearest hundredth, in its shortest form, with the system's separator.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", std::round(VideoFrameRate * 100.0) / 100.0);
        std::string fps = buf;
        // Zeros go first and the point after them: "25.00" becomes "25." and then "25", "12.50"
        // becomes "12.5", and "29.97" is left alone. The point stops the loop, so "100.00" keeps
        // the zeros of its whole part.
        while (!fps.empty() && fps.back() == '0')
            fps.pop_back();
        if (!fps.empty() && fps.back() == '.')
            fps.pop_back();
        const std::string sep = QString(QLocale().decimalPoint()).toStdString();
        if (const size_t p = fps.find('.'); p != std::string::npos)
            fps.replace(p, 1, sep);
        t += " - " + fps + " fps";
    }
    return t;
}

std::string TCaptureForm::texteFormatAudio() {
    return std::to_string(AudioSampleRate) + " Hz " + std::to_string(AudioBitsPerSample) +
           " bits " + std::to_string(AudioChannels) + " channels";
}

// Refills the source lists and the combos without selecting anything. On false after the clearing,
// the lists may be empty or partly filled while the combos still show their earlier names;
// selectionnerParNoms decides whether to go on from there.
bool TCaptureForm::listerSources() {
    // Before the deferred start-up there is nothing to list into.
    if (!listeSourcesVideo || !listeSourcesAudio || !VideoDevices || !AudioDevices)
        return false;
    try {
        listeSourcesVideo->Clear();
        listeSourcesAudio->Clear();
        // Devices that cannot be enumerated end the listing: the caller reports it.
        const bool video = VideoDevices->UpdateDevices(CLSID_VideoInputDeviceCategory);
        // Both categories are refreshed before either result is tested, so a failure on the video
        // side doesn't leave the audio devices out of date.
        const bool audio = AudioDevices->UpdateDevices(CLSID_AudioInputDeviceCategory);
        if (!video || !audio)
            return false;

        std::vector<std::string> nomsVideo, nomsAudio;
        // A device seen for the first time is offered; an unticked one is left out.
        const auto offert = [this](const TCaptureDevice& d) {
            // The tick is kept by friendly name, so devices that share a name share one tick, and
            // a device found in both categories is asked about once in the list.
            const int i = CheckListBox1.IndexOf(d.FriendlyName);
            if (i < 0) {
                CheckListBox1.Add(d.FriendlyName, true);
                return true;
            }
            return CheckListBox1.Checked(i);
        };
        const auto ajouterAudio = [&](const std::shared_ptr<TCaptureDevice>& d) {
            // Streams are numbered from 1, and a device with no audio stream adds nothing. This
            // runs for video devices as well, so the sound of a camera is listed ahead of the
            // sound cards.
            for (int n = 1; n <= d->NbFluxAudio; ++n) {
                auto s = std::make_shared<TAudioSource>(d, n);
                listeSourcesAudio->Add(s);
                nomsAudio.push_back(s->SourceName);
            }
        };
        for (int i = 0; i < VideoDevices->Count(); ++i) {
            std::shared_ptr<TCaptureDevice> d = VideoDevices->Device(i);
            // An unticked video device is skipped whole: its audio streams are left out along with
            // its picture.
            if (!offert(*d))
                continue;
            for (int n = 1; n <= d->NbFluxVideo; ++n) {
                auto s = std::make_shared<TVideoSource>(d, n);
                listeSourcesVideo->Add(s);
                nomsVideo.push_back(s->SourceName);
            }
            ajouterAudio(d);
        }
        for (int i = 0; i < AudioDevices->Count(); ++i) {
            std::shared_ptr<TCaptureDevice> d = AudioDevices->Device(i);
            if (offert(*d))
                ajouterAudio(d);
        }

        // The names hold real sources only, so the merge also takes out the "no stream" entry of
        // the previous listing. It is added again just below, which keeps it single and last, even
        // behind newly found sources. With no source at all it is the only item.
        fusionner(SourcesFrame->cboxvideo, nomsVideo);
        fusionner(SourcesFrame->cboxAudio, nomsAudio);
        SourcesFrame->cboxvideo->addItem(QString::fromStdString(AucunFluxVideo));
        SourcesFrame->cboxAudio->addItem(QString::fromStdString(AucunFluxAudio));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Makes Name the current video source and brings the combo, the saved name and the controls into
// line with the result. False means that the source was not connected, that an exception was
// reported or that the preview didn't start.
bool TCaptureForm::choisirSourceVideo(const std::string& Name) {
    if (!dm || !listeSourcesVideo)
        return false;
    vcl::TComboBox* combo = SourcesFrame->cboxvideo;
    // Already current: the method returns before the capture is stopped or the graph is touched.
    if (sourceVideo && sourceVideo->SourceName == Name)
        return true;
    if (!sourceVideo && Name == AucunFluxVideo) {
        combo->SetItemIndex(indexDans(combo, pSourceVideo->Value.str()));
        desactiverVideo();
        return true;
    }
    // A running or scheduled capture is stopped before the source under it changes. The two early
    // returns above come first, so asking for what is already in place doesn't end a recording.
    if (etatCapture == ecCapture || etatCapture == ecCaptureProgrammee)
        arreterCapture();
    if (const int i = indexDans(combo, Name); i >= 0)
        combo->SetItemIndex(i);
    bool result = false;
    try {
        const int i = indexDans(combo, Name);
        // A name the combo no longer has gives way to its first item. If the unplugged camera was
        // the only source, that item is the "no stream" text, source stays null and the video is
        // switched off below.
        const std::string nom = i >= 0 ? Name : combo->Items().empty() ? "" : combo->Items()[0];
        std::shared_ptr<TVideoSource> source;
        if (nom != AucunFluxVideo)
            source = listeSourcesVideo->NommeeOuPremiere(nom);
        if (source) {
            if (!source->ConnectSource()) {
                // An excluded device's refresh runs the graph itself.
                if (refuserSource(*source, false))
                    return false;
                if (!sourceVideo)
                    desactiverVideo();
                // The saved name is only changed after a successful connection or a switch to no
                // stream, so here it still names the previous choice and the combo goes back to
                // it.
                combo->SetItemIndex(indexDans(combo, pSourceVideo->Value.str()));
                lancerPreview();
                return false;
            }
            SourcesFrame->LabVideo->setText(QString::fromStdString(texteFormatVideo()));
            activerVideo();
            // The name saved is that of the source connected, which may differ from the one
            // requested; the combo is then set from it.
            pSourceVideo->Value = source->SourceName;
        } else {
            combo->SetText(AucunFluxVideo);
            if (sourceVideo)
                sourceVideo->DisconnectSource(true);
            pSourceVideo->Value = AucunFluxVideo;
            desactiverVideo();
        }
        combo->SetItemIndex(indexDans(combo, pSourceVideo->Value.str()));
        if (sourceVideo)
            IncrusterFrame1->adapterModeDV(sourceVideo->StreamKind == vskDV);
        passerEnPreview();
        result = true;
    } catch (const std::exception& e) {
        signalerErreur("La source vidéo n'a pas pu être choisie :\r\n" + std::string(e.what()));
    }
    // lancerPreview stands on the left of && so that it runs even when the selection failed; with
    // the operands swapped, an exception above would leave the preview unstarted.
    return lancerPreview() && result;
}

// A source that would not connect. When the device's own part failed, the device is
// excluded and every source is selected again without it: each failure takes one more
// device out, so the chain ends. A failure downstream of the device's part (a renderer
// missing, a sound chain refused) is not the device's, nor is a sound failure of the
// device whose picture plays: such a device stays offered and the user is told. True
// when the device was excluded.
bool TCaptureForm::refuserSource(const TavFlux& source, bool audio) {
    const bool imageDuMemeAppareil =
        audio && sourceVideo && sourceVideo->Device->FriendlyName == source.Device->FriendlyName;
    if (source.FaultIsDevice && !imageDuMemeAppareil) {
        // Unticking must come before the refresh: listerSources skips unticked devices, so the
        // nested selection can't pick this one again and fail in the same way.
        if (const int k = CheckListBox1.IndexOf(source.Device->FriendlyName); k >= 0)
            CheckListBox1.SetChecked(k, false);
        ActualiserVideoBtnClick();
        return true;
    }
    signalerErreur(rtl::Format(audio ? "La source audio \"%s\" n'a pas pu être reliée au son "
                                       "de la prévisualisation."
                                     : "La source vidéo \"%s\" n'a pas pu être reliée à "
                                       "l'image de la prévisualisation.",
                               source.SourceName));
    return false;
}

// Audio counterpart of choisirSourceVideo, with a different way out of a failure: when the device
// isn't excluded, the sound is switched off and the combo shows "no stream" instead of going back
// to the previous source.
bool TCaptureForm::choisirSourceAudio(const std::string& Name) {
    if (!dm || !listeSourcesAudio)
        return false;
    vcl::TComboBox* combo = SourcesFrame->cboxAudio;
    // The shortcuts apply only to a name the combo still has. A source that is current but gone
    // from the list must go through the full selection below.
    if (const int i = indexDans(combo, Name); i >= 0) {
        combo->SetItemIndex(i);
        if (sourceAudio && sourceAudio->SourceName == Name)
            return true;
        if (!sourceAudio && Name == AucunFluxAudio) {
            desactiverAudio();
            return true;
        }
    }
    bool result = false;
    try {
        std::string nom = Name;
        // The name has gone from the list: the first entry takes its place, and that is the "no
        // stream" text when no audio source is left.
        if (indexDans(combo, Name) < 0) {
            nom = combo->Items().empty() ? "" : combo->Items()[0];
            combo->SetItemIndex(0);
        }
        if (nom == AucunFluxAudio) {
            if (sourceAudio)
                sourceAudio->DisconnectSource(true);
            lancerPreview();
            desactiverAudio();
        } else {
            if (std::shared_ptr<TAudioSource> source = listeSourcesAudio->NommeeOuPremiere(nom)) {
                if (!source->ConnectSource()) {
                    if (refuserSource(*source, true))
                        return false;
                    desactiverAudio();
                    combo->SetItemIndex(indexDans(combo, AucunFluxAudio));
                    // Without sound, capture formats remain to be offered only if there is a
                    // picture.
                    SourcesFrame->gbFormatCapture->setVisible(sourceVideo != nullptr);
                    lancerPreview();
                    return false;
                }
                SourcesFrame->LabAudio->setText(QString::fromStdString(texteFormatAudio()));
                activerAudio();
            }
        }
        // Only a TAudioCaptureDevice has its inputs listed. Sound that comes with a video device
        // hides the input combo.
        if (sourceAudio && dynamic_cast<TAudioCaptureDevice*>(sourceAudio->Device.get()))
            sonsCarte(true);
        else
            SourcesFrame->cbEntries->hide();
        SourcesFrame->gbFormatCapture->setVisible(sourceVideo || sourceAudio);
        result = true;
    } catch (const std::exception& e) {
        signalerErreur("La source audio n'a pas pu être choisie :\r\n" + std::string(e.what()));
    }
    // As for video, the preview is started whatever the result, and only then is the result taken
    // into account.
    return lancerPreview() && result;
}

// The inputs of the current sound card: listed from its source filter's input pins, the
// last one that reports itself enabled becoming "Sound Card Entry".
void TCaptureForm::sonsCarte(bool lire) {
    vcl::TComboBox* entrees = SourcesFrame->cbEntries;
    IBaseFilter* f = sourceAudio && sourceAudio->Device->SourceFilter
                         ? sourceAudio->Device->SourceFilter->Filter()
                         : nullptr;
    entrees->clear();
    for (const ComPtr<IPin>& p : PinsOf(f, PINDIR_INPUT)) {
        PIN_INFO info;
        p->QueryPinInfo(&info);
        entrees->addItem(QString::fromStdString(info.achName));
        bool actif = false;
        if (ComPtr<IAMAudioInputMixer> mixer = query<IAMAudioInputMixer>(p))
            if (SUCCEEDED(mixer->get_Enable(&actif)) && actif && lire)
                pSoundCardEntry->Value = info.achName;
    }
    // Some cards expose no input pin: an empty combo is hidden rather than shown.
    if (entrees->count() == 0) {
        entrees->hide();
        return;
    }
    entrees->show();
    // A saved entry that this card doesn't have, for instance one chosen on another card, leaves
    // the first input shown.
    const int i = indexDans(entrees, pSoundCardEntry->Value.str());
    entrees->SetItemIndex(i >= 0 ? i : 0);
}

void TCaptureForm::SourcesFramecbEntriesChange() {
    const std::string entree = SourcesFrame->cbEntries->Text();
    // The choice is saved before the source is checked, so it is kept even with no card connected.
    pSoundCardEntry->Value = entree;
    if (!sourceAudio || !sourceAudio->Device->SourceFilter)
        return;
    for (const ComPtr<IPin>& p : PinsOf(sourceAudio->Device->SourceFilter->Filter(), PINDIR_INPUT))
        if (ComPtr<IAMAudioInputMixer> mixer = query<IAMAudioInputMixer>(p)) {
            PIN_INFO info;
            p->QueryPinInfo(&info);
            // Each input is written, not just the chosen one: picking "Line" enables it and turns
            // "Mic" off, so that one input at most is asked to stay on.
            mixer->put_Enable(info.achName == entree);
        }
}

void TCaptureForm::listerFormatsCapture(TFormatCapture Wanted) {
    if (!dm)
        return;
    std::vector<std::string> offre;
    if (sourceVideo) {
        const TCaptureDevice& d = *sourceVideo->Device;
        const bool muxOffert =
            d.MuxFormat != fcAucun && sourceAudio && sourceAudio->Device == sourceVideo->Device;
        if (muxOffert)
            offre.push_back(formatCaptureVersTexte(d.MuxFormat));
        // A device that records its native format itself may report it as both: offered once.
        if (d.NativeFormat != fcAucun && !(muxOffert && d.NativeFormat == d.MuxFormat))
            offre.push_back(formatCaptureVersTexte(d.NativeFormat));
        for (TFormatCapture f : {fcDV2Recomp, fcDivx, fcWmv, fcImageParImage})
            offre.push_back(formatCaptureVersTexte(f));
    }
    if (sourceAudio) {
        offre.push_back(formatCaptureVersTexte(fcWav));
        if (mp3Disponible)
            offre.push_back(formatCaptureVersTexte(fcMp3));
    }
    vcl::TComboBox* combo = SourcesFrame->cbFormatCapture;
    combo->SetItems(offre);
    if (offre.empty()) {
        SourcesFrame->gbFormatCapture->hide();
    } else {
        const int i = indexSansCasse(offre, formatCaptureVersTexte(Wanted));
        combo->SetItemIndex(i >= 0 ? i : 0);
        SourcesFrame->gbFormatCapture->show();
    }
    const TFormatCapture format = texteVersFormatCapture(combo->Text());
    pCaptureFormat->Value = format;

    const bool audioNonDV = sourceAudio && sourceAudio->StreamKind != askDV;
    SourcesFrame->rxCorrection->setVisible(
        format == fcAviNatif || format == fcDivx ||
        ((format == fcDV2Natif || format == fcDV2Recomp) && audioNonDV));
    SourcesFrame->leFramerate->setVisible(format == fcImageParImage);
    SourcesFrame->leFramerateLabel->setVisible(format == fcImageParImage);
    colorerTexte(SourcesFrame->cboxAudio, format == fcImageParImage);
    colorerTexte(SourcesFrame->cboxvideo, format == fcWav || format == fcMp3);
    changerExtensionVideo();
    passerEnPreview();
    lancerPreview();
}

void TCaptureForm::activerVideo() {
    // The renderer's window shows again once a source plays, as the platform's renderer
    // does by itself when its graph runs; a disconnection hides it.
    if (ComPtr<IVideoWindow> fenetre = query<IVideoWindow>(renduVideo))
        fenetre->put_Visible(true);
    Panel2->hide();
    Shape1->show();
    for (vcl::TAction* a : {acSliders, acIncruster, acGrab, acElargir, acDesentrelacer, acVertFlip,
                            acHorzFlip, acfullscreen})
        a->SetEnabled(true);
    ExtraireFrame1->RxSwitch1->setEnabled(true);
    SourcesFrame->LabVideo->show();
    SourcesFrame->sbVideoSettings->show();
}

bool TCaptureForm::desactiverVideo() {
    try {
        Panel2->show();
        Panel2->raise();
        acGrab->SetEnabled(false);
        // Open sliders are closed through their own action, which has to run before that action is
        // disabled.
        if (Xslider->isVisible())
            acSliders->Execute();
        acSliders->SetEnabled(false);
        Shape1->hide();
        for (vcl::TAction* a :
             {acIncruster, acElargir, acDesentrelacer, acVertFlip, acHorzFlip, acfullscreen})
            a->SetEnabled(false);
        // The interval timer stops through its own handler.
        if (ExtraireFrame1->RxSwitch1->Checked())
            ExtraireFrame1->RxSwitch1->SetChecked(false);
        // The switch is turned off before it is disabled, so that no interval grabbing goes on
        // behind a control the user can no longer reach.
        ExtraireFrame1->RxSwitch1->setEnabled(false);
        SourcesFrame->LabVideo->hide();
        SourcesFrame->sbVideoSettings->hide();
        return true;
    } catch (const std::exception& e) {
        signalerErreur(e.what());
        return false;
    }
}

void TCaptureForm::activerAudio() {
    labVolume->show();
    tb->show();
    gaugeVolume->show();
    for (vcl::TAction* a : {acMute, acIncVolume, acDecVolume})
        a->SetEnabled(true);
    SourcesFrame->LabAudio->show();
    SourcesFrame->sbAudioSettings->show();
    // This is a first setting: in choisirSourceAudio, sonsCarte runs next and hides the combo
    // again if the card has no input.
    SourcesFrame->cbEntries->setVisible(
        sourceAudio && dynamic_cast<TAudioCaptureDevice*>(sourceAudio->Device.get()));
}

void TCaptureForm::desactiverAudio() {
    labVolume->hide();
    tb->hide();
    gaugeVolume->hide();
    for (vcl::TAction* a : {acMute, acIncVolume, acDecVolume})
        a->SetEnabled(false);
    SourcesFrame->LabAudio->hide();
    SourcesFrame->sbAudioSettings->hide();
    SourcesFrame->cbEntries->hide();
}

// The three entry points that rebuild the lists and choose again by the names shown.
void TCaptureForm::selectionnerParNoms(bool testerListe, TFormatCapture format) {
    // The names are read before listerSources, whose merge can remove the selected item and so
    // change what the combos show.
    const std::string video = SourcesFrame->cboxvideo->Text();
    const std::string audio = SourcesFrame->cboxAudio->Text();
    const bool liste = listerSources();
    // With testerListe a failed listing leaves the current selection alone. Without it the
    // selection is made again regardless, as after a device change or loss, where the current
    // source may be gone.
    if (testerListe && !liste)
        return;
    // The report follows the sources offered and excluded.
    if (liste)
        remplirRapportSysteme();
    // Video comes before audio because the handling of an audio failure looks at the current
    // picture, and the formats come last because they depend on both.
    choisirSourceVideo(video);
    choisirSourceAudio(audio);
    listerFormatsCapture(format);
}

// refuserSource calls this too, from inside a selection, so it can run nested in
// selectionnerParNoms.
void TCaptureForm::ActualiserVideoBtnClick() {
    selectionnerParNoms(true, texteVersFormatCapture(SourcesFrame->cbFormatCapture->Text()));
}

void TCaptureForm::HelpFrame1CheckListBox1Click() {
    ActualiserVideoBtnClick();
}

void TCaptureForm::WMDeviceChange(win::WPARAM wParam, win::LPARAM lParam) {
    constexpr win::WPARAM DBT_DEVNODES_CHANGED = 7;
    if (!pNotifier->Value || wParam != DBT_DEVNODES_CHANGED || lParam != 0)
        return;
    // Under an open settings page the devices are the page's, and a start under way
    // finishes first: the notice waits for both.
    apresReglages([this] {
        apresCommande([this] {
            selectionnerParNoms(false,
                                texteVersFormatCapture(SourcesFrame->cbFormatCapture->Text()));
        });
    });
}

void TCaptureForm::GraphDeviceLost() {
    // The start, stop or split under way finishes first, its questions answered and its
    // branch taken out: selecting again in the middle would run the graph with the branch
    // still in, and its writer would open the file just finished again.
    apresCommande([this] {
        // A capture is stopped only while one runs; the preview needs no stopping.
        if (etatCapture == ecCapture || etatCapture == ecCaptureProgrammee)
            interrompreCapture();
        selectionnerParNoms(false, texteVersFormatCapture(SourcesFrame->cbFormatCapture->Text()));
    });
}

void TCaptureForm::surveillerPerteDevice(bool attacher) {
    if (!dm)
        return;
    // The handler holds this form's pointer, so it must be detached before the form is destroyed.
    if (attacher)
        dm->fg.OnGraphDeviceLost = [this](IBaseFilter*, bool) { GraphDeviceLost(); };
    else
        dm->fg.OnGraphDeviceLost = nullptr;
}

void TCaptureForm::cboxVideoChange() {
    const std::string texte = SourcesFrame->cboxvideo->Text();
    // Picking the entry already in force changes nothing, which also spares a running capture from
    // being stopped.
    if ((sourceVideo && sourceVideo->SourceName == texte) ||
        (!sourceVideo && texte == AucunFluxVideo))
        return;
    choisirSourceVideo(texte);
    // The wanted name is what the user asked for, saved even if the connection failed;
    // pSourceVideo holds what was really obtained.
    pWantVideoSource->Value = texte;
    TFormatCapture voulu = pCaptureFormat->Value;
    // Under a locked preview a sound-only format isn't carried over once there is a picture.
    // fcAucun then makes the list fall back on its first entry, which is a picture format because
    // those are added before Wav and Mp3.
    if (pPreviewLocked->Value && sourceVideo && (voulu == fcWav || voulu == fcMp3))
        voulu = fcAucun;
    listerFormatsCapture(voulu);
    appliquerBlocagePreview(pPreviewLocked->Value);
}

void TCaptureForm::cboxAudioChange() {
    const std::string texte = SourcesFrame->cboxAudio->Text();
    choisirSourceAudio(texte);
    pWantAudioSource->Value = texte;
    TFormatCapture voulu = pCaptureFormat->Value;
    // The same rule for sound: image by image records none, so it gives way to the first format
    // offered.
    if (pPreviewLocked->Value && sourceAudio && voulu == fcImageParImage)
        voulu = fcAucun;
    listerFormatsCapture(voulu);
    appliquerBlocagePreview(pPreviewLocked->Value);
}

void TCaptureForm::cbFormatCaptureClick() {
    const TFormatCapture code = texteVersFormatCapture(SourcesFrame->cbFormatCapture->Text());
    // Choosing the same format again would otherwise rebuild the list and restart the preview for
    // nothing.
    if (code == pCaptureFormat->Value)
        return;
    listerFormatsCapture(code);
    pWantFormatCapture->Value = formatCaptureVersTexte(code);
    appliquerBlocagePreview(pPreviewLocked->Value);
}

void TCaptureForm::SourcesFrameleFramerateExit() {
    double v = 0;
    if (lireFramerate(SourcesFrame->leFramerate->Text(), v)) {
        pFramerate->Value = v;
        return;
    }
    vcl::MessageDlg("La valeur de \"images/seconde\" n'est pas correcte\r\n"
                    "Entrez une valeur décimale - avec virgule comme séparateur",
                    vcl::mtCustom, vcl::mbOK, 0);
    SourcesFrame->leFramerate->SetText(texteFramerateDefaut());
    pFramerate->Value = FramerateDefaut;
}

// The device settings buttons: the source leaves the preview for the time of its page, and
// the menu opens under its button. Without a current source the menu still opens, with
// what the devices left connected offer.
void TCaptureForm::VideoPropBtnClick() {
    // The capture file is closed before the source is taken out of the graph.
    fermerFichierCapture();
    if (sourceVideo)
        sourceVideo->DisconnectSource(false);
    QToolButton* b = SourcesFrame->sbVideoSettings;
    // popup returns at once, without waiting for a choice, so the source can't be reconnected
    // here: reglagesFermes selects it again. The point (0, height) puts the menu at the button's
    // lower left corner.
    VideoSettingsMenu->popup(b->mapToGlobal(QPoint(0, b->height())));
}

void TCaptureForm::AudiopropBtnClick() {
    fermerFichierCapture();
    if (sourceAudio)
        sourceAudio->DisconnectSource(false);
    QToolButton* b = SourcesFrame->sbAudioSettings;
    AudioSettingsMenu->popup(b->mapToGlobal(QPoint(0, b->height())));
}

namespace {

// A greyed line tells the user that there is no settings page, where an empty menu would show
// nothing.
void completerMenuVide(QMenu* menu) {
    if (menu->actions().isEmpty())
        menu->addAction(QString::fromUtf8(restext::rsAucunePageReglages))->setEnabled(false);
}

} // namespace

void TCaptureForm::VideoSettingsMenuPopup() {
    // Rebuilt at each opening, since the pages on offer depend on the devices connected at that
    // moment.
    VideoSettingsMenu->clear();
    if (dm)
        dm->construireMenuReglagesVideo(VideoSettingsMenu);
    completerMenuVide(VideoSettingsMenu);
}

void TCaptureForm::AudioSettingsMenuPopup() {
    AudioSettingsMenu->clear();
    if (dm)
        dm->construireMenuReglagesAudio(AudioSettingsMenu);
    completerMenuVide(AudioSettingsMenu);
}

// Selects again, by the names shown, the sources that were taken out for their settings page. The
// formats are listed even if both flags are false, and that call also restarts the preview.
void TCaptureForm::reglagesFermes(bool video, bool audio) {
    if (video)
        choisirSourceVideo(SourcesFrame->cboxvideo->Text());
    if (audio)
        choisirSourceAudio(SourcesFrame->cboxAudio->Text());
    listerFormatsCapture(texteVersFormatCapture(SourcesFrame->cbFormatCapture->Text()));
}

void TCaptureForm::menuReglagesFerme(bool video) {
    // The item chosen, if any, runs once the menu has gone: what is left is looked at
    // after it, and after the page it opened has closed and selected again.
    QTimer::singleShot(0, this, [this, video] {
        apresReglages([this, video] {
            if (video ? sourceVideo != nullptr : sourceAudio != nullptr)
                return;
            reglagesFermes(video, !video);
        });
    });
}

void TCaptureForm::SourcesFramesbFormatCapturesettingsClick() {
    afficherPanneau(frOptions);
    if (!OptionsFrame)
        return;
    // The page of the format; a page the codec search hid is never opened.
    QTabWidget* pages = OptionsFrame->PageControl1;
    int page = pageOptionsFormat(pCaptureFormat->Value, OptionsFrame->pageDivxVisible());
    // Page 0 stands in for a page that is out of range or hidden.
    if (page >= pages->count() || !pages->isTabVisible(page))
        page = 0;
    pages->setCurrentIndex(page);
}
