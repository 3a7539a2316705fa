// Writes the first corpus of every fuzz target: seeds/<target>/<name>, one small valid input
// of each kind the parser meets, and the damaged inputs that once broke it. Usage:
// strovia-fuzz-seeds FOLDER.
#include "platform/ds/filters/DVAudio.h"
#include "platform/ds/filters/DVDif.h"
#include "platform/win/RegistryText.h"
#include "support/DVFrameBuilder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path g_out;

void seed(const char* target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "strovia-fuzz-seeds: cannot write %s\n", (dir / name).c_str());
        std::exit(1);
    }
}

void seed(const char* target, const std::string& name, const std::string& text) {
    seed(target, name, Bytes(text.begin(), text.end()));
}

Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
Bytes text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

// ---------------------------------------------------------------- settings file

void registrySeeds() {
    win::RegistryKeyNode tree;
    win::RegistryKeyNode* key = tree.addChild("Software")->addChild("Strovia")->addChild("5.2");
    key->setValue("Video Dir").text = "/home/un \"utilisateur\"\\Vidéos";
    win::RegValue& fps = key->setValue("Framerate");
    fps.type = win::REG_DWORD;
    fps.dword = 25;
    win::RegValue& bin = key->setValue("Fenetre");
    bin.type = win::REG_BINARY;
    bin.bytes.assign(100, 0xA5);
    win::RegValue& expand = key->setValue("Chemin");
    expand.type = win::REG_EXPAND_SZ;
    expand.text = "%HOME%/x";
    win::RegValue& multi = key->setValue("Liste");
    multi.type = win::REG_MULTI_SZ;
    multi.bytes = {'a', 0, 'b', 0, 0};
    key->setValue("").text = "défaut";
    key->addChild("Sources")->setValue("1").text = "Caméscope DV";
    seed("registry_text", "written", win::WriteRegistryText(tree, win::HKEY_CURRENT_USER));

    seed("registry_text", "edited",
         "\xEF\xBB\xBFREGEDIT4\r\n\r\n; a comment\r\n[HKEY_CURRENT_USER\\Software\\Strovia]\r\n"
         "\"Nom\"=\"ligne un\nligne deux\"\r\n@=\"x\"\r\n\"Efface\"=-\r\n"
         "[-HKEY_CURRENT_USER\\Software\\Strovia\\Vieux]\r\n");
    // Values in the hex form of their type (a string and a dword), which were once read as
    // empty and 0.
    seed("registry_text", "hex-forms",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Strovia]\n\"Texte\"=hex(1):41,42,00\n"
         "\"Nombre\"=hex(4):01,00,00,00\n\"Long\"=hex(2):41,\\\n  42,00\n");
    // A key nested deeper than the reader keeps (a small form of the file that once
    // overflowed the writer's stack).
    std::string deep = "REGEDIT4\n\n[HKEY_CURRENT_USER";
    for (size_t i = 0; i <= win::MaxKeyDepth + 4; ++i)
        deep += "\\k";
    seed("registry_text", "deep-key", deep + "]\n\"v\"=dword:00000001\n");
}

// ---------------------------------------------------------------- version resources

// One node of a version block: length, value length, type, key, value and children, each
// part aligned on 4 bytes.
Bytes versionNode(const std::u16string& key, const Bytes& value, bool isText,
                  const std::vector<Bytes>& children) {
    Bytes n(6, 0);
    for (char16_t c : key)
        put16(n, c);
    put16(n, 0);
    while (n.size() % 4)
        n.push_back(0);
    n += value;
    for (const Bytes& c : children) {
        while (n.size() % 4)
            n.push_back(0);
        n += c;
    }
    n[0] = uint8_t(n.size());
    n[1] = uint8_t(n.size() >> 8);
    const size_t valueLength = isText ? value.size() / 2 : value.size();
    n[2] = uint8_t(valueLength);
    n[3] = uint8_t(valueLength >> 8);
    n[4] = isText ? 1 : 0;
    return n;
}

Bytes utf16z(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s)
        put16(b, c);
    put16(b, 0);
    return b;
}

Bytes versionBlock() {
    Bytes fixed;
    put32(fixed, 0xFEEF04BD);
    put32(fixed, 0x00010000);
    put32(fixed, 0x00050002);
    put32(fixed, 0x00030000);
    while (fixed.size() < 52)
        fixed.push_back(0);
    const Bytes table = versionNode(u"040C04E4", {}, true,
                                    {versionNode(u"FileVersion", utf16z(u"5.2.3.0"), true, {}),
                                     versionNode(u"ProductName", utf16z(u"Caméscope"), true, {})});
    Bytes translation;
    put16(translation, 0x040C);
    put16(translation, 0x04E4);
    return versionNode(u"VS_VERSION_INFO", fixed, false,
                       {versionNode(u"StringFileInfo", {}, true, {table}),
                        versionNode(u"VarFileInfo", {}, true,
                                    {versionNode(u"Translation", translation, false, {})})});
}

// A PE32 file of one '.rsrc' section holding the version block under type 16, name 1,
// language 0x040C.
Bytes peFile(const Bytes& block) {
    Bytes f(0x200, 0);
    f[0] = 'M';
    f[1] = 'Z';
    set32(f, 0x3C, 0x40);
    set32(f, 0x40, 0x00004550);
    const size_t coff = 0x44, opt = coff + 20;
    f[coff] = 0x4C;
    f[coff + 1] = 0x01;
    f[coff + 2] = 1;     // one section
    f[coff + 16] = 0xE0; // optional header size
    f[opt] = 0x0B;
    f[opt + 1] = 0x01;      // PE32
    set32(f, opt + 92, 16); // data directories
    const uint32_t rva = 0x1000;
    Bytes rsrc;
    // Root, type 16 → name directory at 0x18 → language directory at 0x30 → data entry at
    // 0x48, the block at 0x58.
    const auto directory = [&](uint32_t id, uint32_t to) {
        Bytes d(12, 0);
        put16(d, 0);
        put16(d, 1);
        put32(d, id);
        put32(d, to);
        rsrc += d;
    };
    directory(16, 0x80000018);
    directory(1, 0x80000030);
    directory(0x040C, 0x48);
    put32(rsrc, rva + 0x58);
    put32(rsrc, uint32_t(block.size()));
    put32(rsrc, 0);
    put32(rsrc, 0);
    rsrc += block;
    set32(f, opt + 96 + 16, rva);
    set32(f, opt + 96 + 20, uint32_t(rsrc.size()));
    const size_t section = opt + 0xE0;
    std::copy_n(".rsrc", 5, f.begin() + long(section));
    set32(f, section + 8, uint32_t(rsrc.size()));
    set32(f, section + 12, rva);
    set32(f, section + 16, uint32_t(rsrc.size()));
    set32(f, section + 20, 0x200);
    f += rsrc;
    return f;
}

void versionSeeds() {
    const Bytes block = versionBlock();
    seed("version_info", "pe32", peFile(block));
    Bytes pe64 = peFile(block);
    pe64[0x44 + 20 + 1] = 0x02; // the PE32+ magic: its directories sit 16 bytes further
    seed("version_info", "pe64-misplaced", pe64);
    seed("version_info", "block", block);
}

// ---------------------------------------------------------------- DV frames

void dvSeeds() {
    using test::DVFrameBuilder;
    DVFrameBuilder pal(true), ntsc(false);
    pal.timecode(1, 2, 3, 4).recDate(2007, 3, 4, 14, 30, 0).sourceControl(2).audioSource(0, 0);
    ntsc.timecode(23, 59, 59, 29)
        .recDate(1999, 12, 31, 23, 59, 59)
        .sourceControl(0)
        .audioSource(2, 1);
    seed("dv_frame", "pal", pal.bytes());
    seed("dv_frame", "ntsc", ntsc.bytes());
    // Three frames: dated, undated, dated again a day later, so that scenes break.
    Bytes stream = pal.bytes();
    DVFrameBuilder undated(true);
    undated.noRecDate();
    stream += undated.bytes();
    DVFrameBuilder later(true);
    later.recDate(2007, 3, 5, 14, 30, 0);
    stream += later.bytes();
    seed("dv_frame", "scenes", stream);
    seed("dv_header", "pal", pal.bytes());
    seed("dv_header", "ntsc", ntsc.bytes());
    Bytes cut(pal.bytes().begin(), pal.bytes().begin() + 30000);
    seed("dv_header", "cut", cut);

    // Frames with real sound, shuffled in by libdv, at each rate of each system.
    int16_t tone[ds::dv::MaxAudioSamples * 2];
    for (int i = 0; i < ds::dv::MaxAudioSamples; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(8000 * std::sin(i * 0.05));
    ds::dv::AudioEncoder encoder;
    for (bool is625 : {true, false}) {
        for (int rate : {48000, 44100, 32000}) {
            DVFrameBuilder f(is625);
            f.timecode(0, 0, 1, 2).sourceControl(0);
            const int samples = ds::dv::samplesForFrame(is625, rate, 1);
            if (!encoder.encode(f.data(), tone, samples, rate)) {
                std::fprintf(stderr, "strovia-fuzz-seeds: the DV sound did not encode\n");
                std::exit(1);
            }
            seed("dv_splitter", std::string(is625 ? "625-" : "525-") + std::to_string(rate),
                 f.bytes());
        }
    }
    // Frames whose packs describe another system than their header, on which libdv once
    // wrote past its buffers: zeros, with only the packs that lead it astray.
    Bytes a(ds::dv::FrameSize525, 0);
    std::copy_n(Bytes{0x60, 0xff, 0xff, 0xff, 0xff}.begin(), 5, a.begin() + 293);
    std::copy_n(Bytes{0x50, 0x00, 0x00, 0x00, 0x00}.begin(), 5, a.begin() + 4323);
    std::copy_n(Bytes{0x51, 0x00, 0x00, 0xa0, 0x00}.begin(), 5, a.begin() + 5603);
    seed("dv_splitter", "damaged-525", a);
    Bytes b(ds::dv::FrameSize625, 0);
    b[3] = 0x80;
    std::copy_n(Bytes{0x50, 0x00, 0x00, 0x00, 0x00}.begin(), 5, b.begin() + 4323);
    std::copy_n(Bytes{0x51, 0x00, 0x00, 0xa0, 0x00}.begin(), 5, b.begin() + 5603);
    seed("dv_splitter", "damaged-625", b);
}

// ---------------------------------------------------------------- AVI files

Bytes chunk(const char* id, const Bytes& payload) {
    Bytes c = text(id);
    put32(c, uint32_t(payload.size()));
    c += payload;
    if (payload.size() & 1)
        c.push_back(0);
    return c;
}
Bytes list(const char* id, const char* type, const std::vector<Bytes>& chunks) {
    Bytes p = text(type);
    for (const Bytes& c : chunks)
        p += c;
    return chunk(id, p);
}
Bytes strh(const char* type, uint32_t scale, uint32_t rate) {
    Bytes h = text(type);
    h += text("dvsd");
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put32(h, scale);
    put32(h, rate);
    while (h.size() < 56)
        h.push_back(0);
    return chunk("strh", h);
}

void aviSeeds() {
    const Bytes avih = chunk("avih", Bytes(56, 0));
    const Bytes frame = chunk("00dc", Bytes(40, 0x11));
    const Bytes video = list("LIST", "strl", {strh("vids", 1, 25), chunk("strf", Bytes(40, 0))});
    const Bytes audio = list("LIST", "strl", {strh("auds", 1, 48000), chunk("strf", Bytes(18, 0))});
    seed("avi_framerate", "two-streams",
         list("RIFF", "AVI ",
              {list("LIST", "hdrl", {avih, video, audio}), list("LIST", "movi", {frame, frame}),
               chunk("idx1", Bytes(32, 0))}));
    seed("avi_framerate", "interleaved",
         list("RIFF", "AVI ",
              {list("LIST", "hdrl", {avih, list("LIST", "strl", {strh("iavs", 1, 25)})}),
               list("LIST", "movi", {frame})}));
    Bytes opendml =
        list("RIFF", "AVI ", {list("LIST", "hdrl", {avih, video}), list("LIST", "movi", {frame})});
    opendml += list("RIFF", "AVIX", {list("LIST", "movi", {frame})});
    seed("avi_framerate", "opendml", opendml);
}

// ---------------------------------------------------------------- names

void nameSeeds() {
    // The scene list: first byte 0 (short folder, no scene), 2, 4, 6 (short folder and 1 to
    // 3 scenes) or odd (a folder whose path is too long for a list name).
    seed("scene_list", "short",
         "\x06"
         "capture 2007-03-04 14.30.00.scn");
    seed("scene_list", "long-folder",
         "\x07"
         "capture.scn");
    seed("scene_list", "utf8",
         "\x02"
         "Vidéo d'été.scn");
    seed("scene_list", "longest", "\x04" + std::string(200, 'n') + ".scn");

    seed("plugin_names", "plain", std::string("Virtual MPEG Camera\0garbage", 27));
    seed("plugin_names", "utf8", "Caméra « numérique » 日本 \xF0\x9F\x8E\xA5");
    seed("plugin_names", "broken", "a\xC3(b\xE2\x82\tc\xFF\x7F");
    seed("plugin_names", "long", std::string(300, 'x'));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: strovia-fuzz-seeds FOLDER\n");
        return 2;
    }
    g_out = argv[1];
    registrySeeds();
    versionSeeds();
    dvSeeds();
    aviSeeds();
    nameSeeds();
    return 0;
}
