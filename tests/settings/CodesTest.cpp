// Display names of the capture formats and their reading back.
#include "settings/Codes.h"

#include <gtest/gtest.h>

TEST(Codes, LongNamesReadBackToTheirCode) {
    for (int c = 1; c <= 12; ++c) {
        if (c == fcCode4)
            continue;
        auto code = static_cast<TFormatCapture>(c);
        EXPECT_EQ(texteVersFormatCapture(formatCaptureVersTexte(code)), code) << c;
    }
    // Code 0 has an empty name, which reads as the default; "Aucun" reads as 0.
    EXPECT_EQ(formatCaptureVersTexte(fcAucun), "");
    EXPECT_EQ(texteVersFormatCapture(""), fcDefaut);
    EXPECT_EQ(texteVersFormatCapture("Aucun"), fcAucun);
    EXPECT_EQ(formatCaptureVersTexte(fcCode4), "Défaut");
    EXPECT_EQ(texteVersFormatCapture("Défaut"), fcDefaut);
}

TEST(Codes, NamesOfEveryCode) {
    struct Case {
        int code;
        const char *longName, *shortName;
    } cases[] = {
        {1, "DV type 1 natif", "Natif"},
        {3, "Flux Mpeg natif", "Natif"},
        {6, "DV type 2 (recomp)", "DV2 rec"},
        {8, "Image/image", "Image/image"},
        {12, "Mp3", "Mp3"},
        {13, "Défaut", "Défaut"},
        {127, "Défaut", "Défaut"},
        {128 + 7, "Wmv", "Wmv"}, // only the low seven bits count
    };
    for (auto c : cases) {
        EXPECT_EQ(formatCaptureVersTexte(static_cast<TFormatCapture>(c.code)), c.longName)
            << c.code;
        EXPECT_EQ(formatCaptureVersTexteCourt(static_cast<TFormatCapture>(c.code)), c.shortName);
    }
    // Short names, other cases and near misses are not format texts.
    for (const char* t : {"Natif", "DV2 rec", "wmv", "Divx ", "mp3"})
        EXPECT_EQ(texteVersFormatCapture(t), fcDefaut) << t;
}

TEST(Codes, DVAudioRates) {
    EXPECT_EQ(texteVersFrequenceDV("natif"), fdvNatif);
    EXPECT_EQ(texteVersFrequenceDV("32000"), fdv32000);
    EXPECT_EQ(texteVersFrequenceDV("44100"), fdv44100);
    EXPECT_EQ(texteVersFrequenceDV("48000"), fdv48000);
    EXPECT_EQ(texteVersFrequenceDV("Natif"), fdvNatif);
}
