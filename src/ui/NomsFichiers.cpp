// The naming rules of recordings and still images.
#include "ui/NomsFichiers.h"

#include "settings/PSFunctions.h"

#include <filesystem>

// Turns the pieces of a recording or image name into a path by plain text work. composerNom joins
// folder, cleaned root, optional date, counter and extension, and relies on racineSure so that
// typed text stays one file name. The other functions pick extensions or take finished paths apart
// at "/". Only dossierExistant looks at the disk.
std::string extensionFormat(TFormatCapture format) {
    switch (format) {
    case fcMpegNatif:
        return ".mpg";
    case fcWmv:
        return ".wmv";
    case fcWav:
        return ".wav";
    case fcMp3:
        return ".mp3";
    default:
        return ".avi";
    }
}

std::string extensionImage(int item) {
    return item == 0 ? ".bmp" : item == 1 ? ".jpg" : "";
}

std::string racineSure(const std::string& racine) {
    std::string t;
    t.reserve(racine.size());
    for (size_t i = 0; i < racine.size(); ++i) {
        const char c = racine[i];
        // The unsigned value keeps bytes of accented UTF-8 letters, 0x80 and above, from comparing
        // as negative and becoming "_".
        const auto u = static_cast<unsigned char>(c);
        // Dots are consumed in pairs: "a..b" gives "a_b" and "..." gives "_.".
        if (c == '.' && i + 1 < racine.size() && racine[i + 1] == '.') {
            t += '_'; // ".." never climbs out of the folder
            ++i;
        } else {
            t += (u < 0x20 || u == 0x7F || c == '/' || c == '\\') ? '_' : c;
        }
    }
    return t;
}

std::string composerNom(const std::string& dossier, const std::string& racine, bool avecDate,
                        rtl::TDateTime quand, const std::string& numero,
                        const std::string& extension) {
    std::string nom = dossier;
    if (!nom.empty() && nom.back() != '/')
        nom += '/';
    nom += racineSure(racine) + "_";
    // With root "cap", 5 March 2024 at 14:07:09, numero "001" and ".avi", the file part is
    // "cap_050324_140709_001.avi".
    if (avecDate) {
        uint16_t a, mo, j, h, mi, s, ms;
        rtl::DecodeDate(quand, a, mo, j);
        rtl::DecodeTime(quand, h, mi, s, ms);
        nom += deuxChiffres(j) + deuxChiffres(mo) + deuxChiffres(a % 100) + "_" + deuxChiffres(h) +
               deuxChiffres(mi) + deuxChiffres(s) + "_";
    }
    return nom + numero + extension;
}

std::string remplacerExtension(const std::string& nom, const std::string& extension) {
    const size_t barre = nom.rfind('/');
    const size_t point = nom.rfind('.');
    // A dot before the last "/" belongs to a folder: "/v1.2/film" gets the extension appended.
    if (point == std::string::npos || (barre != std::string::npos && point < barre))
        return nom + extension;
    return nom.substr(0, point) + extension;
}

std::string partieFichier(const std::string& nom) {
    const size_t p = nom.rfind('/');
    return p == std::string::npos ? nom : nom.substr(p + 1);
}

std::string dossierExistant(const std::string& chemin) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(chemin.empty() ? "." : chemin, ec);
    while (!p.empty()) {
        if (std::filesystem::is_directory(p, ec))
            return p.string();
        // The root is its own parent, so without this stop the loop would never end.
        if (p == p.parent_path())
            break;
        p = p.parent_path();
    }
    return {};
}
