// Reading a program file's version resource into the lines of the system report.
#include "settings/Version.h"

#include "platform/win/VersionInfo.h"

#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {

// Cuts at 100 characters, never inside one.
std::string cut(const std::string& s) {
    size_t chars = 0;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so only lead bytes count. The cut
    // falls on the lead byte of the 101st: 101 two-byte letters are cut at byte 200.
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++chars > 100)
            return s.substr(0, i);
    return s;
}

} // namespace

void lireInfosVersion(const std::string& fileName, TInfosVersion& info) {
    static const std::pair<const char*, const char*> cles[10] = {
        {"CompanyName", "Nom de la société"},
        {"FileDescription", "Description du fichier"},
        {"FileVersion", "Version du fichier"},
        {"InternalName", "Nom interne"},
        {"LegalCopyright", "Copyright"},
        {"LegalTradeMarks", "Marques déposées"},
        {"OriginalFileName", "Nom originel du fichier"},
        {"ProductName", "Nom du produit"},
        {"ProductVersion", "Version du produit"},
        {"Comments", "Commentaires"},
    };
    struct stat sb;
    // Tested first, so that a path that cannot be examined is told apart from a file without
    // version data. Both early returns change only Status.
    if (::stat(fileName.c_str(), &sb) != 0) {
        info.Status = "ROMPU";
        return;
    }
    std::vector<uint8_t> bloc;
    if (win::GetFileVersionInfoSize(fileName) == 0 || !win::GetFileVersionInfo(fileName, bloc)) {
        info.Status = "Pas d'information de version";
        return;
    }
    // Set before the translation is looked up: without one, Status stays OK while Langage and
    // Lignes keep what the caller had in them.
    info.Status = "OK";
    std::vector<uint8_t> traduction;
    if (!win::VerQueryValue(bloc, "\\VarFileInfo\\Translation", traduction) ||
        traduction.size() < 4)
        return;
    // Both words are stored low byte first: 0C 04 B0 04 gives 040C and 04B0, hence the tag
    // "040C04B0".
    uint16_t langue = static_cast<uint16_t>(traduction[0] | traduction[1] << 8);
    uint16_t page = static_cast<uint16_t>(traduction[2] | traduction[3] << 8);
    char tag[9];
    std::snprintf(tag, sizeof tag, "%04X%04X", langue, page);
    info.Langage = cut("Langage = " + win::VerLanguageName(langue));
    // An absent key empties its line, so a reused info keeps no text from another file. The 100
    // characters include the label.
    for (size_t i = 0; i < 10; ++i) {
        std::string valeur;
        if (win::VerQueryText(bloc, std::string("StringFileInfo\\") + tag + "\\" + cles[i].first,
                              valeur))
            info.Lignes[i] = cut(std::string(cles[i].second) + " = " + valeur);
        else
            info.Lignes[i].clear();
    }
}
