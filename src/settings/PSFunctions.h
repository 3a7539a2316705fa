// Small system services used across the program: fitting a picture to 4:3 or 16:9,
// two-digit numbers for file names, the trash, the user's folders, the system's
// version text and the companion clip browser's path.
//
// Threads: the user-interface thread for what reads the registry (the user's folders and
// cheminKelvo); the others may run on any thread.
#pragma once

#include "platform/win/System.h"

#include <cstdint>
#include <string>

// Shrinks one side so that width:height becomes 4:3 (mode 1) or 16:9 (mode 2); a
// height or width below 1 first becomes 480 or 640. Other modes change nothing else.
void ajusterRatio(int& width, int& height, uint8_t mode);
// The last two characters of "00" followed by n: 5 gives "05", 123 "23", -5 "-5".
std::string deuxChiffres(int n);
// Moves the file to the trash, the path used exactly as given; true on success.
bool envoyerCorbeille(const std::string& fileName);
// The user's documents, pictures and videos folders, from the shell folders of the
// registry (this system's XDG user directories). Pictures and videos fall back to the
// documents folder, which falls back to the home folder (empty when no home folder is
// known).
std::string dossierPersonnel();
std::string dossierImages();
std::string dossierVideos();
// The system's name and version for the system report.
std::string versionWindows();
std::string nomSysteme(const win::OSVERSIONINFO& info);
// The companion clip browser's program path ("Exename" of its own key), empty when
// it was never installed.
std::string cheminKelvo();
