// The names plug-ins write into the host's buffers: what the host keeps of them.
#include "capture/Plugin.h"

#include <gtest/gtest.h>

namespace {

TEST(PluginNames, BrokenTextBecomesBlanksAndTextStaysAsWritten) {
    struct Case {
        const char* name;
        // A string with its own length, so a case can carry bytes past a NUL: "Carte", the NUL and
        // "reste" are the 11 bytes given.
        std::string buffer;
        std::string kept;
    };
    // Every rejected byte gives one blank, not one per sequence: the three-byte overlong form
    // becomes three blanks, the four bytes past U+10FFFF four.
    const Case cases[] = {
        {"plain, up to the first NUL", std::string("Carte\0reste", 11), "Carte"},
        {"UTF-8 text", "Caméra \xF0\x9F\x8E\xA5", "Caméra \xF0\x9F\x8E\xA5"},
        {"control characters", "a\tb\x7F", "a b "},
        {"a cut sequence", "a\xC3", "a "},
        {"a lone continuation byte", "\x80x", " x"},
        {"an overlong form", "\xE0\x80\xAF", "   "},
        {"a surrogate", "\xED\xB1\xB1z", "   z"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "    "},
        {"the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NomPluginPropre(c.buffer.data(), c.buffer.size()), c.kept) << c.name;
}

TEST(PluginNames, ANameIsCutAtItsLongestOnACharacterBoundary) {
    // 600 bytes, two per character. The limit counts characters, so it has to be under 300 for a
    // cut to show.
    std::string buffer;
    for (int i = 0; i < 300; ++i)
        buffer += "é";
    const std::string kept = NomPluginPropre(buffer.data(), buffer.size());
    EXPECT_EQ(kept.size(), PluginNameMaxLength * 2);
    EXPECT_EQ(kept, buffer.substr(0, PluginNameMaxLength * 2));
}

} // namespace
