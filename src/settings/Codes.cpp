// Display names of the capture formats and the reading of a DV audio-rate text.
#include "settings/Codes.h"

namespace {

// Translates capture format codes into long and short display names through one table, and long
// names and DV rate texts back into codes by exact comparison, with a default for whatever is not
// listed.
struct Noms {
    const char* long_;
    const char* court;
};

// Indexed by the code, so the rows must keep the order of TFormatCapture.
const Noms nomsFormats[13] = {
    {"", ""},
    {"DV type 1 natif", "Natif"},
    {"DV type 2 natif", "Natif"},
    {"Flux Mpeg natif", "Natif"},
    {"Défaut", "Défaut"},
    {"Avi natif", "Natif"},
    {"DV type 2 (recomp)", "DV2 rec"},
    {"Wmv", "Wmv"},
    {"Image/image", "Image/image"},
    {"Divx", "Divx"},
    {"Défaut", "Défaut"},
    {"Wav", "Wav"},
    {"Mp3", "Mp3"},
};

const Noms& noms(TFormatCapture code) {
    // 0x8C loses its high bit and gives row 12, "Mp3"; 13 lies outside the table and gives
    // "Défaut".
    unsigned c = code & 0x7F;
    return c < 13 ? nomsFormats[c] : nomsFormats[fcDefaut];
}

} // namespace

std::string formatCaptureVersTexte(TFormatCapture code) {
    return noms(code).long_;
}

std::string formatCaptureVersTexteCourt(TFormatCapture code) {
    return noms(code).court;
}

TFormatCapture texteVersFormatCapture(const std::string& text) {
    // Not every code survives the round trip: code 4 shows "Défaut" and comes back as 10, and so
    // does the empty name of fcAucun.
    static const std::pair<const char*, TFormatCapture> textes[] = {
        {"Aucun", fcAucun},
        {"DV type 1 natif", fcDV1Natif},
        {"DV type 2 natif", fcDV2Natif},
        {"Flux Mpeg natif", fcMpegNatif},
        {"Avi natif", fcAviNatif},
        {"DV type 2 (recomp)", fcDV2Recomp},
        {"Wmv", fcWmv},
        {"Image/image", fcImageParImage},
        {"Divx", fcDivx},
        {"Wav", fcWav},
        {"Mp3", fcMp3},
    };
    for (auto [t, code] : textes)
        if (text == t)
            return code;
    return fcDefaut;
}

TFrequenceDV texteVersFrequenceDV(const std::string& text) {
    if (text == "32000")
        return fdv32000;
    if (text == "44100")
        return fdv44100;
    if (text == "48000")
        return fdv48000;
    return fdvNatif; // "natif", and whatever the rate list never holds
}
