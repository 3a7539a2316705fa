// How recordings and still images are named: folder, root, an optional date and time,
// a counter and the extension of the capture format or image type. The root is free text
// typed by the user inside a path: it can never name another folder. Pure functions,
// for any thread.
#pragma once

#include "platform/rtl/DateTime.h"
#include "settings/Codes.h"

#include <string>

// ".mpg", ".wmv", ".wav", ".mp3" or ".avi".
std::string extensionFormat(TFormatCapture format);
// ".bmp" for item 0, ".jpg" for item 1, nothing otherwise.
std::string extensionImage(int item);

// The root as it can stand in a file name: "/", "\", NUL and control characters become
// "_", and so does each "..".
std::string racineSure(const std::string& racine);

// folder, "/" unless it ends with one (nothing for an empty folder: the name is then
// relative), the safe root, "_", [DDMMYY "_" HHNNSS "_"], numero, extension.
std::string composerNom(const std::string& dossier, const std::string& racine, bool avecDate,
                        rtl::TDateTime quand, const std::string& numero,
                        const std::string& extension);

// The name with another extension: the text after the last "." of its file part is
// replaced, or the extension appended when it has none.
std::string remplacerExtension(const std::string& nom, const std::string& extension);

// The file part of a name: the text after its last "/".
std::string partieFichier(const std::string& nom);

// The nearest folder of path that exists (path itself when it is one); empty when none.
std::string dossierExistant(const std::string& chemin);
