// The sources panel's controls, texts and own handlers, and the sources check list.
#include "ui/SourcesUnit.h"

#include "platform/vcl/HyperLink.h"
#include "settings/Preferences.h"
#include "ui/aproposUnit.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QToolButton>

#include <cmath>

// Builds a panel of source controls, converts frame rates between text and number, and keeps a
// sorted list of ticked and unticked source names. The constructor places the controls and wires
// their handlers; texts and starting values come from initialiserTextes, which it does not call. A
// new correction goes straight into pCorrectionSync, while a finished frame-rate edit is handed to
// OnLeFramerateExit if one is set. The frame-rate functions share one locale, so a text written by
// one can be read back by another. The check list knows nothing of the widgets and goes to and
// from text through Charger and SourcesExclues.
TSourcesFrame::TSourcesFrame(QWidget* parent) : TPanneauFrame(parent, "SourcesFrame") {
    gbSources = vcl::Placer<QGroupBox>(this, 0, 0, 274, 400);

    gbVideo = vcl::Placer<QGroupBox>(gbSources, 6, 18, 262, 96);
    cboxvideo = vcl::Placer<vcl::TComboBox>(gbVideo, 8, 20, 206, 22, "cboxvideo");
    sbVideoSettings = vcl::Placer<QToolButton>(gbVideo, 220, 20, 22, 22);
    sbVideoPilotVCR = vcl::Placer<QToolButton>(gbVideo, 220, 46, 22, 22);
    LabVideo = vcl::Placer<vcl::TLabel>(gbVideo, 8, 48, 206, 18, "LabVideo");

    gbAudio = vcl::Placer<QGroupBox>(gbSources, 6, 120, 262, 110);
    cboxAudio = vcl::Placer<vcl::TComboBox>(gbAudio, 8, 20, 206, 22, "cboxAudio");
    sbAudioSettings = vcl::Placer<QToolButton>(gbAudio, 220, 20, 22, 22);
    sbAudioPilotVCR = vcl::Placer<QToolButton>(gbAudio, 220, 46, 22, 22);
    cbEntries = vcl::Placer<vcl::TComboBox>(gbAudio, 8, 46, 206, 22, "cbEntries");
    LabAudio = vcl::Placer<vcl::TLabel>(gbAudio, 8, 74, 206, 18, "LabAudio");

    gbFormatCapture = vcl::Placer<QGroupBox>(gbSources, 6, 236, 262, 96);
    cbFormatCapture =
        vcl::Placer<vcl::TComboBox>(gbFormatCapture, 8, 20, 206, 22, "cbFormatCapture");
    sbFormatCapturesettings = vcl::Placer<QToolButton>(gbFormatCapture, 220, 20, 22, 22);
    leFramerateLabel = vcl::Placer<QLabel>(gbFormatCapture, 8, 48, 100, 18);
    leFramerate = vcl::Placer<vcl::TEdit>(gbFormatCapture, 8, 66, 80, 22, "leFramerate");
    rxCorrection = vcl::Placer<vcl::TSpinEdit>(gbFormatCapture, 120, 66, 80, 22, "rxCorrection");
    rxCorrection->SetMinValue(-1000);
    rxCorrection->SetMaxValue(1000);

    ActualiserVideoSpeedBtn =
        vcl::Placer<QToolButton>(gbSources, 240, 340, 22, 22, "ActualiserVideoSpeedBtn");
    sbKelvo = vcl::Placer<QToolButton>(gbSources, 212, 340, 22, 22, "sbKelvo");
    sbDossierVideos = vcl::Placer<QToolButton>(gbSources, 184, 340, 22, 22, "sbDossierVideos");
    LabelVideo = vcl::Placer<vcl::TLabel>(gbSources, 8, 340, 170, 18, "LabelVideo");
    Memo1 = vcl::Placer<QLabel>(gbSources, 8, 362, 258, 30);
    Memo1->setWordWrap(true);
    // The link has no height and stays hidden: it holds the address that a click on Memo1 opens. A
    // plain label has no click signal, so the panel filters its events to catch the mouse.
    lienInfos = vcl::Placer<vcl::THyperLink>(gbSources, 8, 392, 258, 0);
    lienInfos->hide();
    lienInfos->SetAddress(adresses::PageInfos);
    Memo1->setCursor(Qt::PointingHandCursor);
    Memo1->installEventFilter(this);

    // Attached after the range is set, so the range calls above cannot reach the setting through
    // it.
    rxCorrection->OnChange = [this] { rxCorrectionChange(); };
    connect(leFramerate, &QLineEdit::editingFinished, this, [this] {
        if (OnLeFramerateExit)
            OnLeFramerateExit();
    });
}

bool TSourcesFrame::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, since only a mouse event may be read as a QMouseEvent.
    // The event still goes to the base class, whose answer decides whether the label receives it.
    if (watched == Memo1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        Memo1Click();
    return TPanneauFrame::eventFilter(watched, event);
}

void TSourcesFrame::Memo1Click() {
    if (!lienInfos->Address().empty())
        lienInfos->Open();
}

void TSourcesFrame::rxCorrectionChange() {
    // While the setting does not exist the change is dropped; it is not kept for later.
    if (pCorrectionSync)
        pCorrectionSync->Value = rxCorrection->Value();
}

void TSourcesFrame::initialiserTextes() {
    const auto qs = [](const char* s) { return vcl::ToQText(s); };
    gbSources->setTitle(qs("Sources (F2)"));
    ActualiserVideoSpeedBtn->setToolTip(
        qs("Actualiser les liste de sources vidéo et audio.\r\n"
           "Utile si vous n'avez pas activé la mise à jour automatique."));
    gbFormatCapture->setTitle(qs("Format de capture"));
    sbFormatCapturesettings->setToolTip(
        qs("Accéder au panneau des options pour régler les formats de capture."));
    cbFormatCapture->setToolTip(
        qs("Liste des formats de capture disponibles.\r\nS'applique à la prochaine capture."));
    leFramerate->setToolTip(
        qs("Nombre d'images par secondes du fichier avi obtenu par la capture image/image.\r\n"
           "Ce peut être un nombre décimal (la partie décimale est séparée par une virgule)."));
    leFramerateLabel->setText(qs("Images/seconde"));
    // Besides texts, this method puts in starting values, 18 here and a single audio entry below,
    // so calling it again overwrites a frame rate the user typed.
    leFramerate->SetText("18");
    rxCorrection->setToolTip(
        qs("Corriger la synchronisation en décalant l'audio d'un certain nombre de frames"));
    gbAudio->setTitle(qs("Source Audio"));
    sbAudioPilotVCR->setToolTip(qs("Afficher ou masquer le pilotage du camescope DV"));
    sbVideoPilotVCR->setToolTip(qs("Afficher ou masquer le pilotage du camescope DV"));
    sbAudioSettings->setToolTip(qs("Règlages de la source de capture audio."));
    cboxAudio->setToolTip(qs("Liste des sources audio"));
    cboxAudio->SetItems({"Pas d'Audio"});
    cbEntries->setToolTip(qs("Liste des entrées de la carte audio"));
    gbVideo->setTitle(qs("Source Vidéo"));
    sbVideoSettings->setToolTip(qs("Règlages de la source de capture vidéo."));
    cboxvideo->setToolTip(qs("Liste des sources  de capture vidéo"));
    LabelVideo->setToolTip(qs("Indique le nom du prochain fichier  enregistré,\r\n"
                              "ou le nom actuel si on est en train d'enregistrer."));
    LabelVideo->setText(qs("LabelVideo"));
    for (QWidget* w : std::initializer_list<QWidget*>{gbAudio, cboxAudio, cbEntries, gbVideo,
                                                      cboxvideo, LabelVideo}) {
        // The font is copied and only its family replaced, so size and weight stay as they were.
        QFont f = w->font();
        f.setFamily("Arial");
        w->setFont(f);
    }
    QFont f = lienInfos->font();
    f.setFamily("Verdana");
    lienInfos->setFont(f);
}

bool framerateValide(double v) {
    // The lower bound is excluded and the upper one included: 0.001 is refused, 1000 is accepted.
    return std::isfinite(v) && v > 0.001 && v <= 1000.0;
}

namespace {

// The system's decimal separator and no group separator, neither written nor read: the
// edit reads a comma as the decimal one, so "1,000" is never a thousand.
QLocale localeFramerate() {
    // Works on a copy: the two options are added to those already set, and the program's default
    // locale is left alone.
    QLocale systeme;
    systeme.setNumberOptions(systeme.numberOptions() | QLocale::OmitGroupSeparator |
                             QLocale::RejectGroupSeparator);
    return systeme;
}

} // namespace

bool lireFramerate(const std::string& texte, double& valeur) {
    // The comma that the edit's hint and message promise is read whatever the system's
    // separator.
    const QLocale systeme = localeFramerate();
    QString t = QString::fromStdString(texte).trimmed();
    // Where the separator is a comma, "29,97" is read as it stands; where it is a point, it first
    // becomes "29.97". There "1,234.5" turns into "1.234.5", which is not a number and is refused.
    t.replace(QLatin1Char(','), systeme.decimalPoint());
    bool ok = false;
    const double v = systeme.toDouble(t, &ok);
    if (!ok || !framerateValide(v))
        return false;
    // Written on success only, so a refused text leaves the caller's value untouched.
    valeur = v;
    return true;
}

std::string texteFramerate(double valeur) {
    // Fifteen significant digits show 29.97 as typed, without the binary tail that 17 would bring.
    // The 'g' form drops trailing zeros, so 18 gives "18", unlike the fixed decimal of the default
    // below.
    return localeFramerate().toString(valeur, 'g', 15).toStdString();
}

std::string texteFramerateDefaut() {
    return localeFramerate().toString(FramerateDefaut, 'f', 1).toStdString();
}

int pageOptionsFormat(TFormatCapture format, bool pageDivxVisible) {
    switch (format) {
    case fcWmv:
        return 1;
    case fcDivx:
    case fcMp3:
        return pageDivxVisible ? 2 : 0;
    default:
        return 4;
    }
}

// ---------------------------------------------------------------- check list

namespace {

int comparer(const std::string& a, const std::string& b) {
    // Converted to QString first, so that case is ignored on whole characters, accented letters
    // included, rather than on UTF-8 bytes.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

} // namespace

int TCheckListSources::IndexOf(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (comparer(items_[size_t(i)].name, name) == 0)
            return i;
    return -1;
}

int TCheckListSources::Add(const std::string& name, bool checked) {
    size_t i = 0;
    // Passes the entries that sort before the name or equal it, so a duplicate lands after its
    // equal; it is not refused, and a caller that wants unique names asks IndexOf first. Adding
    // "beta" to "Alpha", "Delta" returns 1 and moves "Delta" to 2, so indexes held from before may
    // be stale.
    while (i < items_.size() && comparer(items_[i].name, name) <= 0)
        ++i;
    items_.insert(items_.begin() + long(i), Entry{name, checked});
    return int(i);
}

void TCheckListSources::Charger(const std::string& texte) {
    items_.clear();
    size_t debut = 0;
    while (debut < texte.size()) {
        // Either character ends a line, so CR LF leaves an empty piece, skipped below. In
        // "Cam\r\nMic" the first line ends at 3, the piece at 4 is empty and "Mic" starts at 5.
        size_t fin = texte.find_first_of("\r\n", debut);
        if (fin == std::string::npos)
            fin = texte.size();
        if (fin > debut)
            Add(texte.substr(debut, fin - debut), false);
        // After a last line without an ending this is one past the size, which stops the loop.
        debut = fin + 1;
    }
}

std::string TCheckListSources::SourcesExclues() const {
    std::string texte;
    // Ticked names are not written, so a list reloaded from this text lacks them until they are
    // added again.
    for (const Entry& e : items_)
        if (!e.checked)
            texte += e.name + "\r\n";
    return texte;
}
