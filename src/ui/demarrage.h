// The program's start: the DirectX test that may end it before anything exists, then
// the application, its long-lived windows and the message loop. The program's main
// thread, which becomes the user-interface thread.
#pragma once

#include <string>

// The warning shown when the media stack is older than DirectX 9.
std::string avertissementDirectX(const std::string& versionText);
// True when the program may go on: DirectX 9 or later, or the user answered Yes.
bool accepterDirectX();
// The whole program; returns the process's exit status.
int lancerProgramme(int argc, char** argv);
