// The version resource reader, on a small PE file built here and on this system's own
// program files.
#include "settings/Version.h"
#include "settings/Parameters.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using test::TempHome;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first and overwrites in place, so b must already hold at + 2 bytes; 0x040C
// becomes 0C 04. Bits above the sixteenth are dropped.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
// Alignment counts from the start of b. It still holds once b is nested, because node() inserts
// each child at a multiple of four.
void pad4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}
// Appends UTF-16 code units low byte first, then a two-byte terminator, so even an empty string
// adds two bytes.
void utf16(Bytes& b, const std::u16string& s) {
    for (char16_t c : s) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
}

// One node of a version block: header, key, value, children.
Bytes node(const std::u16string& key, const Bytes& value, bool text,
           std::vector<Bytes> children = {}) {
    // Six bytes are held back for the header, whose total length is known only once the children
    // are in. The key thus starts at 6: "VS_VERSION_INFO" takes 32 bytes with its terminator, ends
    // at 38, and the value starts at 40.
    Bytes b(6, 0);
    utf16(b, key);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (Bytes& c : children) {
        // Padding goes before a child and not after the last one, so the stored length ends on
        // real data.
        pad4(b);
        b.insert(b.end(), c.begin(), c.end());
    }
    put16(b, 0, uint32_t(b.size()));
    // Text values are measured in 16-bit units, terminator included, and binary ones in bytes:
    // "lame" is 10 bytes and gives 5.
    put16(b, 2, uint32_t(text ? value.size() / 2 : value.size()));
    put16(b, 4, text ? 1 : 0);
    return b;
}

Bytes textValue(const std::u16string& s) {
    Bytes b;
    utf16(b, s);
    return b;
}

Bytes versionBlock(const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
    Bytes fixed(52, 0);
    put32(fixed, 0, 0xFEEF04BD);
    std::vector<Bytes> entries;
    for (const auto& [k, v] : strings)
        entries.push_back(node(k, textValue(v), true));
    // These two words must name the same pair as the string table's key "040C04E4".
    Bytes translation(4);
    put16(translation, 0, 0x040C);
    put16(translation, 2, 0x04E4);
    return node(u"VS_VERSION_INFO", fixed, false,
                {node(u"StringFileInfo", {}, true, {node(u"040C04E4", {}, true, entries)}),
                 node(u"VarFileInfo", {}, true, {node(u"Translation", translation, false)})});
}

// A PE32 file with one resource section holding the version block.
Bytes peFile(const Bytes& block) {
    const uint32_t rva = 0x1000, raw = 512;
    // Three directory levels of 24 bytes each (16 of header, 8 for one entry) start at 0, 24 and
    // 48. The data entry fills 72 to 88 and the block follows.
    Bytes rsrc(88, 0);
    put16(rsrc, 14, 1); // root: one id entry, RT_VERSION
    put32(rsrc, 16, 16);
    // The high bit marks the offset as leading to another directory; the language entry's 72 lacks
    // it and so leads to the data entry.
    put32(rsrc, 20, 0x80000000u | 24);
    put16(rsrc, 24 + 14, 1); // names: one
    put32(rsrc, 40, 1);
    put32(rsrc, 44, 0x80000000u | 48);
    put16(rsrc, 48 + 14, 1); // languages: one
    put32(rsrc, 64, 0x040C);
    put32(rsrc, 68, 72);
    // Unlike the directory offsets, which count from the section's start, this one is an address
    // in the loaded image: 0x1000 + 88.
    put32(rsrc, 72, rva + 88); // data entry
    put32(rsrc, 76, uint32_t(block.size()));
    rsrc.insert(rsrc.end(), block.begin(), block.end());

    Bytes f(raw, 0);
    f[0] = 'M';
    f[1] = 'Z';
    put32(f, 0x3C, 64);
    put32(f, 64, 0x00004550);
    put16(f, 68, 0x14C);
    put16(f, 70, 1);   // sections
    put16(f, 84, 224); // optional header size
    size_t opt = 88;
    put16(f, opt, 0x10B);
    put32(f, opt + 92, 16);
    // Directory slots are 8 bytes each, so 96 + 16 is the third, the resource one.
    put32(f, opt + 96 + 16, rva);
    put32(f, opt + 96 + 20, uint32_t(rsrc.size()));
    size_t sec = opt + 224;
    std::memcpy(&f[sec], ".rsrc", 5);
    put32(f, sec + 8, uint32_t(rsrc.size()));
    put32(f, sec + 12, rva);
    put32(f, sec + 16, uint32_t(rsrc.size()));
    // Together with the section's address this lets a reader turn addresses into file positions:
    // 0x1000 + 88 is found at 512 + 88 = 600.
    put32(f, sec + 20, raw);
    f.insert(f.end(), rsrc.begin(), rsrc.end());
    return f;
}

std::string writePe(const TempHome& home, const std::string& name, const Bytes& bytes) {
    std::string path = home.home() + "/" + name;
    TempHome::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

} // namespace

TEST(Version, ReadsTheStringTableInLineOrder) {
    TempHome home;
    // Longer than the 81 characters left after the 19 of the label, so the cut must happen. The
    // accented letters take two bytes each in UTF-8, so the expected line has 100 characters but
    // 102 bytes.
    std::u16string longValue(120, u'x');
    std::string path = writePe(home, "lame_enc.dll",
                               peFile(versionBlock({{u"CompanyName", u"Société Exemple"},
                                                    {u"FileDescription", u"Encodeur MP3"},
                                                    {u"FileVersion", u"3.98.2"},
                                                    {u"InternalName", u"lame"},
                                                    {u"LegalCopyright", u"© 2008"},
                                                    {u"LegalTradeMarks", longValue},
                                                    {u"OriginalFileName", u"lame_enc.dll"},
                                                    {u"ProductName", u"LAME"},
                                                    {u"ProductVersion", u"3.98"}})));
    TInfosVersion info;
    lireInfosVersion(path, info);
    EXPECT_EQ(info.Status, "OK");
    EXPECT_EQ(info.Langage, "Langage = Français (France)");
    EXPECT_EQ(info.Lignes[0], "Nom de la société = Société Exemple");
    EXPECT_EQ(info.Lignes[2], "Version du fichier = 3.98.2");
    EXPECT_EQ(info.Lignes[4], "Copyright = © 2008");
    EXPECT_EQ(info.Lignes[6], "Nom originel du fichier = lame_enc.dll");
    EXPECT_EQ(info.Lignes[8], "Version du produit = 3.98");
    EXPECT_EQ(info.Lignes[9], ""); // no "Comments"
    // Cut so that the whole line is 100 characters.
    EXPECT_EQ(info.Lignes[5], "Marques déposées = " + std::string(100 - 19, 'x'));
}

TEST(Version, FilesWithoutVersionOrWithoutExistence) {
    TempHome home;
    TInfosVersion info;
    // A marker value, to show that a missing file changes the status and leaves the language
    // alone.
    info.Langage = "inchangé";
    lireInfosVersion(home.home() + "/absent.dll", info);
    EXPECT_EQ(info.Status, "ROMPU");
    EXPECT_EQ(info.Langage, "inchangé");

    // This system's own program files are ELF: no version resource.
    lireInfosVersion(cheminProgramme(), info);
    EXPECT_EQ(info.Status, "Pas d'information de version");

    // Damaged PE files are read safely and count as having none.
    Bytes good = peFile(versionBlock({{u"Comments", u"c"}}));
    // The cuts fall before the section count, inside the optional header, inside the root
    // directory's entry, and in the translation node. The last leaves the string table whole, yet
    // the block is shorter than its declared size.
    for (size_t cut : {size_t(70), size_t(300), size_t(530), good.size() - 10}) {
        Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        TInfosVersion t;
        lireInfosVersion(writePe(home, "cut.dll", truncated), t);
        EXPECT_EQ(t.Status, "Pas d'information de version") << cut;
    }
    // Going down from the root now leads to the names and back to the root, never to a data entry.
    // The test also needs the reader to return at all.
    Bytes loop = good;
    put32(loop, 512 + 44, 0x80000000u | 0); // the names level pointing back at the root
    TInfosVersion t;
    lireInfosVersion(writePe(home, "loop.dll", loop), t);
    EXPECT_NE(t.Status, "OK");
}
