// The main window: its creation composes the settings key and creates the store, its
// first showing applies the texts and loads the settings, its close query saves them
// when asked, and its destruction frees what it created.
#pragma once

#include "platform/vcl/ActnList.h"

#include <QWidget>

class QFrame;
class QLabel;

class TCaptureForm : public QWidget {
public:
    static constexpr int ClientWidth = 700;
    static constexpr int ClientHeight = 459;

    explicit TCaptureForm(QWidget* parent = nullptr);
    ~TCaptureForm() override;

    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void FormDestroy();

    void initialiserTextes();
    void chargerPreferences();
    void sauverPreferences();

    void acQuitterExecute();

    vcl::TActionList al;
    vcl::TAction* acQuitter;

    // The video panel and, over the video window, the placeholder shown until a video
    // source connects.
    QFrame* Panel1;
    QFrame* Panel2;
    QLabel* LabSlogan;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void afficherAttente();

    bool shown_ = false;
    bool closed_ = false;
    bool preferencesChargees_ = false; // this window created and loaded the settings
};

// The application's main form, set while it exists.
extern TCaptureForm* CaptureForm;
