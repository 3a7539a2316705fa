// Start and end of the program. A termination signal closes the main window the way
// the user does, so a logout or a kill still saves the settings.
#include "ui/demarrage.h"

#include "graph/AVgraph.h"
#include "platform/ds/devices/Devices.h"
#include "platform/ds/filters/SystemFilters.h"
#include "platform/rtl/Format.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/TerminationSignals.h"
#include "platform/vcl/Translations.h"
#include "settings/DSFunctions.h"
#include "settings/Preferences.h"
#include "ui/decalage.h"
#include "ui/mainStrovia.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <memory>

std::string avertissementDirectX(const std::string& versionText) {
    // The fixed lines are formatted on their own: the version text comes from outside
    // and must never be read as a format.
    return "Vous avez DirectX " + versionText + ".\r\n" +
           rtl::Format("Il faut avoir au moins directX 9 pour faire tourner correctement %s "
                       "version %s %s.\r\n"
                       "Voulez-vous continuer quand même? Si oui, l'application risque de ne "
                       "pas bien fonctionner.",
                       NomProduit, VersionProduit, LangueProduit);
}

bool accepterDirectX() {
    if (DirectXMajorVersion() >= 9)
        return true;
    return vcl::MessageDlg(avertissementDirectX(DirectXVersionText()), vcl::mtWarning,
                           vcl::mbYes | vcl::mbNo, 0) == vcl::mrYes;
}

// Closes the modal boxes on screen as their close button does (a message box then
// answers Cancel), the topmost first. A box that will not go ends the loop.
static void fermerBoitesOuvertes() {
    while (QWidget* boite = QApplication::activeModalWidget()) {
        if (auto* dialogue = qobject_cast<QDialog*>(boite))
            dialogue->done(QDialog::Rejected);
        else
            boite->close();
        if (QApplication::activeModalWidget() == boite)
            return;
    }
}

int lancerProgramme(int argc, char** argv) {
    // On X, Qt's widgets reach the server through its socket rather than shared memory: a
    // widget's repaint is a few kilobytes, and over shared memory each costs a round trip
    // to the server first (the backing store waits until the server has read the region
    // it paints over). The video, the one large picture, has shared memory of its own.
    // A user's own choice stands, and the programs started from here get the user's.
    const bool socketForWidgets = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (socketForWidgets)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (socketForWidgets)
        qunsetenv("QT_XCB_NO_MITSHM");
    // Installed first, so that no signal finds the program unprepared; before the main
    // window exists (during the DirectX question) a signal simply ends the program.
    vcl::InstallTerminationHandler([] {
        if (!CaptureForm) {
            QCoreApplication::exit(0);
            return;
        }
        // A box left open would keep its own event loop, and the program, alive once the
        // window has gone: the boxes are closed unanswered first, and the window closes
        // once their callers have had that answer.
        fermerBoitesOuvertes();
        QTimer::singleShot(0, CaptureForm, [form = CaptureForm] {
            fermerBoitesOuvertes();
            form->close();
        });
    });
    struct SignalsOff {
        ~SignalsOff() { vcl::RemoveTerminationHandler(); }
    } signalsOff;
    // Qt's own dialogs and key names in French, from the first box on.
    std::string pourquoi;
    if (!vcl::InstallFrenchTranslations(&pourquoi))
        std::fprintf(stderr, "%s: Qt's dialogs stay untranslated: %s\n", NomProduit,
                     pourquoi.c_str());

    if (!accepterDirectX())
        return 0;
    QApplication::setApplicationName(QString::fromUtf8(NomProduit));

    // The media stack's filters and drivers are known before anything enumerates them.
    ds::RegisterSystemFilters();
    ds::RegisterDevices();

    // The graph module and the time-offset dialog are created after the main window
    // and freed before it.
    auto form = std::make_unique<TCaptureForm>();
    auto module = std::make_unique<Tdm>();
    auto decalage = std::make_unique<TDecalageForm>(form.get());
    DecalageForm = decalage.get();
    form->show();
    const int status = app.exec();
    DecalageForm = nullptr;
    decalage.reset();
    module.reset();
    form.reset();
    return status;
}
