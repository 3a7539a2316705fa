// What the device settings menus of the graph module share with the main window: who selects
// the sources again once a page or a driver dialog has closed, and the events that wait while
// one is open. User-interface thread only.
#pragma once

#include <functional>

// Set by the main window: select again the video source (video true) and the audio source
// (audio true) shown in the sources panel, then the capture format; each as named there.
extern std::function<void(bool video, bool audio)> OnReglagesFermes;

// A settings page or driver dialog is open: its modal loop runs the program's events, and
// what changes the devices under it (device notices, device loss, alarms) waits until it
// closes.
bool reglagesOuverts();
// Runs f now, or once the open page or dialog has closed and the sources are back.
void apresReglages(std::function<void()> f);
