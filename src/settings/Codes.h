// The one-byte codes kept in settings and passed between the parts of the program:
// capture format, side panel, aspect ratio, DV television standard and DV audio rate,
// with the capture format's display names.
//
// Threads: constants and conversions without state, for any thread.
#pragma once

#include <cstdint>
#include <string>

// Who records and which recording branch is built. Codes above 12 mean nothing.
enum TFormatCapture : uint8_t {
    fcAucun = 0,
    fcDV1Natif = 1,
    fcDV2Natif = 2,
    fcMpegNatif = 3,
    fcCode4 = 4,
    fcAviNatif = 5,
    fcDV2Recomp = 6,
    fcWmv = 7,
    fcImageParImage = 8,
    fcDivx = 9,
    fcDefaut = 10,
    fcWav = 11,
    fcMp3 = 12,
};

// A side panel of the main window; 8 and above name none.
enum TframeNumber : uint8_t {
    frSources = 0,
    frDossiers = 1,
    frProgrammer = 2,
    frExtraire = 3,
    frIncruster = 4,
    frOptions = 5,
    frHelp = 6,
    frApropos = 7,
};

// Also the order of the options panel's DivX ratio list.
enum TAspectRatio : uint8_t { arNatif = 0, ar4x3 = 1, ar16x9 = 2 };

enum TTVstandard : uint8_t { tvPal = 0, tvNtsc = 1 };

enum TFrequenceDV : uint8_t { fdvNatif = 0, fdv32000 = 1, fdv44100 = 2, fdv48000 = 3 };

// Long and short display names; only the low seven bits count, and a code outside the
// table gives "Défaut".
std::string formatCaptureVersTexte(TFormatCapture code);
std::string formatCaptureVersTexteCourt(TFormatCapture code);
// The code of a long display name (or "Aucun"), compared exactly; anything else,
// the empty text and the short names included, gives fcDefaut.
TFormatCapture texteVersFormatCapture(const std::string& text);
// "natif", "32000", "44100", "48000"; any other text gives fdvNatif.
TFrequenceDV texteVersFrequenceDV(const std::string& text);
