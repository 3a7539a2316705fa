// The transport panel of a camera window: seven buttons and their actions, which send the
// bound device's tape transport its modes. User-interface thread only.
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"
#include "platform/vcl/ActnList.h"

#include <QFrame>

class QToolButton;

class Tnav_captureframe : public QFrame {
public:
    explicit Tnav_captureframe(QWidget* parent);

    vcl::TActionList ActionList1;
    vcl::TAction* PlayAction;
    vcl::TAction* PauseAction;
    vcl::TAction* StopAction;
    vcl::TAction* AvanceLentAction;
    vcl::TAction* AvanceRapideAction;
    vcl::TAction* ReculeLentAction;
    vcl::TAction* ReculeRapideAction;
    QToolButton* FastRewBtn;
    QToolButton* RecullentBtn;
    QToolButton* PlayBtn;
    QToolButton* PauseBtn;
    QToolButton* StopBtn;
    QToolButton* AvanceLentBtn;
    QToolButton* FastForwardBtn;
    vcl::TAction* PlayPauseAction;

    // Written by the sources when they bind or release the device's transport.
    ds::ComPtr<ds::IAMExtTransport> ExtTransport;
    bool HasTransport = false; // every command does nothing while false
    bool HasTimecodeReader = false;
    ds::ComPtr<ds::IAMTimecodeReader> TimecodeReader;

    // The mode the transport reports; a mode that cannot be read counts as a stopped tape,
    // so that the fast commands wind and the toggle plays.
    int32_t modeActuel() const;
    // The device's answer stays the device's: a mode it cannot perform leaves the tape as
    // it is, which is what the user then sees.
    void envoyer(int32_t mode);
};
