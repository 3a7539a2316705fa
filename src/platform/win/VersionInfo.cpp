// A reader of the version resource of PE files, bounds-checked at every step: the file
// comes from outside.
#include "platform/win/VersionInfo.h"

#include <QString>

#include <fstream>
#include <iterator>

namespace win {

namespace {

// Finds the version resource inside a PE image, copies it out, and answers queries on that copy.
// GetFileVersionInfo loads the file, and findVersionResource follows the headers, the section
// table and the resource directory to the data. The caller keeps the copied block and hands it to
// VerQueryValue or VerQueryText, where find descends from the root node and readNode parses and
// bounds each node. Bytes gives little-endian reads that yield 0 past the end, so code that must
// tell a zero from a missing field calls has first. Bytes only refers to the vector, which must
// outlive it.
struct Bytes {
    const std::vector<uint8_t>& d;
    // The subtraction comes after the first test so that a huge offset or length cannot wrap: with
    // 100 bytes, off 98 and n 4 compare 4 with 2 and fail.
    bool has(size_t off, size_t n) const { return off <= d.size() && n <= d.size() - off; }
    uint16_t u16(size_t off) const { return has(off, 2) ? uint16_t(d[off] | d[off + 1] << 8) : 0; }
    uint32_t u32(size_t off) const {
        return has(off, 4) ? uint32_t(d[off]) | uint32_t(d[off + 1]) << 8 |
                                 uint32_t(d[off + 2]) << 16 | uint32_t(d[off + 3]) << 24
                           : 0;
    }
};

constexpr uint32_t RT_VERSION = 16;

// Reads a whole file of at most 256 MB.
bool readAll(const std::string& name, std::vector<uint8_t>& out) {
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // A failed tellg gives -1. An empty file passes here and is turned down later, by the 64-byte
    // test of findVersionResource.
    if (size < 0 || size > (256 << 20))
        return false;
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

// The RT_VERSION resource of a PE file: its offset and size in the file.
bool findVersionResource(const std::vector<uint8_t>& file, size_t& offset, size_t& size) {
    Bytes b{file};
    if (!b.has(0, 64) || file[0] != 'M' || file[1] != 'Z')
        return false;
    size_t pe = b.u32(0x3C);
    // 24 bytes are the four signature bytes "PE", 0, 0 and the 20-byte COFF header read next.
    if (!b.has(pe, 24) || b.u32(pe) != 0x00004550)
        return false;
    size_t coff = pe + 4;
    unsigned sections = b.u16(coff + 2);
    size_t optSize = b.u16(coff + 16);
    size_t opt = coff + 20;
    uint16_t magic = b.u16(opt);
    // PE32 (0x10b) and PE32+ (0x20b) put the data directories 96 and 112 bytes into the optional
    // header, with their count in the four bytes just before.
    size_t dirs = magic == 0x10b ? opt + 96 : magic == 0x20b ? opt + 112 : 0;
    size_t countAt = magic == 0x10b ? opt + 92 : opt + 108;
    // Resources are directory entry 2 at 8 bytes an entry, so the table needs at least 3 entries
    // and must reach 24 bytes past dirs within the optional header.
    if (!dirs || !b.has(opt, optSize) || b.u32(countAt) < 3 || dirs + 24 > opt + optSize)
        return false;
    uint32_t rsrcRva = b.u32(dirs + 16);
    if (!rsrcRva)
        return false;
    size_t table = opt + optSize;
    // Turns an address in the loaded image into a file offset through the section table: with va
    // 0x3000 and raw 0x800, rva 0x3010 gives 0x810.
    auto toOffset = [&](uint32_t rva, size_t& off) {
        for (unsigned i = 0; i < sections; ++i) {
            size_t s = table + i * 40;
            if (!b.has(s, 40))
                return false;
            uint32_t vsize = b.u32(s + 8), va = b.u32(s + 12), rawSize = b.u32(s + 16),
                     raw = b.u32(s + 20);
            uint32_t span = std::max(vsize, rawSize);
            // An address past rawSize exists only in memory, zero-filled by the loader, and has no
            // place in the file.
            if (rva >= va && rva - va < span && rva - va < rawSize) {
                off = size_t(raw) + (rva - va);
                return b.has(off, 1);
            }
        }
        return false;
    };
    size_t root;
    if (!toOffset(rsrcRva, root))
        return false;
    // Three levels: type, name, language; the first entry of the last two.
    auto entries = [&](size_t dir, size_t& first, unsigned& count) {
        if (!b.has(dir, 16))
            return false;
        // A directory counts its named and its numbered entries separately; together they form one
        // array of 8-byte entries after the 16-byte header.
        count = unsigned(b.u16(dir + 12)) + b.u16(dir + 14);
        first = dir + 16;
        return b.has(first, size_t(count) * 8);
    };
    size_t first;
    unsigned count;
    if (!entries(root, first, count))
        return false;
    size_t level2 = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t id = b.u32(first + i * 8), to = b.u32(first + i * 8 + 4);
        // The high bit of the first field marks a named type, and that of the second a
        // subdirectory, whose offset in the low 31 bits counts from the resource root.
        if (!(id & 0x80000000u) && id == RT_VERSION && (to & 0x80000000u)) {
            level2 = root + (to & 0x7FFFFFFFu);
            break;
        }
    }
    if (!level2 || !entries(level2, first, count) || !count)
        return false;
    uint32_t to = b.u32(first + 4);
    if (!(to & 0x80000000u))
        return false;
    size_t level3 = root + (to & 0x7FFFFFFFu);
    if (level3 == level2 || !entries(level3, first, count) || !count)
        return false;
    // The language level must lead to a data entry, so here the high bit has to be clear.
    to = b.u32(first + 4);
    if (to & 0x80000000u)
        return false;
    size_t dataEntry = root + to;
    if (!b.has(dataEntry, 16))
        return false;
    // Unlike the directory offsets, the data entry holds an image address, which goes through the
    // section table again. Six bytes are the least that a node header takes.
    size = b.u32(dataEntry + 4);
    return toOffset(b.u32(dataEntry), offset) && b.has(offset, size) && size >= 6;
}

// One node of the version block: key, value and children, all inside [at, at+len).
struct Node {
    size_t at = 0, len = 0;
    std::u16string key;
    // All offsets count from the start of the block, not from the node.
    size_t value = 0, valueBytes = 0;
    bool text = false;
    size_t children = 0;
};

// Rounds up to a multiple of 4: 38 gives 40, 40 stays. This matches the format's padding because
// the copied block starts at offset 0.
size_t align4(size_t v) {
    return (v + 3) & ~size_t(3);
}

// Reads three 16-bit fields (node length, value length, type) and a zero-terminated UTF-16 key.
// For the root key VS_VERSION_INFO the key ends at 6 + 32 = 38, so the value starts at 40. False
// when the node does not fit before end.
bool readNode(const std::vector<uint8_t>& d, size_t at, size_t end, Node& n) {
    Bytes b{d};
    if (at + 6 > end || !b.has(at, 6))
        return false;
    n.at = at;
    n.len = b.u16(at);
    // A length of at least 6 also guarantees that the sibling scan in find moves forward.
    if (n.len < 6 || at + n.len > end)
        return false;
    size_t valueLength = b.u16(at + 2);
    n.text = b.u16(at + 4) == 1;
    size_t p = at + 6;
    n.key.clear();
    while (true) {
        if (p + 2 > at + n.len)
            return false;
        char16_t c = b.u16(p);
        p += 2;
        if (!c)
            break;
        n.key += c;
    }
    n.value = align4(p);
    // Text values give their length in 16-bit characters, the others in bytes.
    n.valueBytes = n.text ? valueLength * 2 : valueLength;
    // Padding may step past a node that ends right after its key. Clamping the start first keeps
    // the subtraction below from wrapping and leaves an empty value.
    if (n.value > at + n.len)
        n.value = at + n.len;
    if (n.valueBytes > at + n.len - n.value)
        n.valueBytes = at + n.len - n.value;
    n.children = align4(n.value + n.valueBytes);
    return true;
}

std::u16string lower(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()))
        .toCaseFolded()
        .toStdU16String();
}

// Walks the path one key at a time and takes the first matching child at each level. The root's
// own key is not compared, and repeated backslashes count as one, so "\" gives the root itself.
bool find(const std::vector<uint8_t>& info, const std::string& subBlock, Node& out) {
    Node n;
    if (!readNode(info, 0, info.size(), n))
        return false;
    std::u16string path = QString::fromUtf8(subBlock.c_str()).toStdU16String();
    size_t pos = 0;
    while (true) {
        while (pos < path.size() && path[pos] == u'\\')
            ++pos;
        if (pos >= path.size()) {
            out = n;
            return true;
        }
        size_t slash = path.find(u'\\', pos);
        std::u16string part = lower(
            path.substr(pos, slash == std::u16string::npos ? std::u16string::npos : slash - pos));
        pos = slash == std::u16string::npos ? path.size() : slash;
        size_t c = n.children;
        bool found = false;
        Node child;
        // A child that cannot be parsed ends the scan, since its length is needed to reach the
        // next one.
        while (c < n.at + n.len && readNode(info, c, n.at + n.len, child)) {
            if (lower(child.key) == part) {
                found = true;
                break;
            }
            c = align4(child.at + child.len);
        }
        if (!found)
            return false;
        n = child;
    }
}

} // namespace

// Callers go by the result, not by info: the bytes are already copied when the root node is
// checked.
bool GetFileVersionInfo(const std::string& fileName, std::vector<uint8_t>& info) {
    std::vector<uint8_t> file;
    size_t offset, size;
    if (!readAll(fileName, file) || !findVersionResource(file, offset, size))
        return false;
    info.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                file.begin() + static_cast<std::ptrdiff_t>(offset + size));
    Node root;
    return readNode(info, 0, info.size(), root);
}

uint32_t GetFileVersionInfoSize(const std::string& fileName) {
    std::vector<uint8_t> info;
    return GetFileVersionInfo(fileName, info) ? static_cast<uint32_t>(info.size()) : 0;
}

// A node without a value is still found: the result is true and value is empty.
bool VerQueryValue(const std::vector<uint8_t>& info, const std::string& subBlock,
                   std::vector<uint8_t>& value) {
    Node n;
    if (!find(info, subBlock, n))
        return false;
    value.assign(info.begin() + static_cast<std::ptrdiff_t>(n.value),
                 info.begin() + static_cast<std::ptrdiff_t>(n.value + n.valueBytes));
    return true;
}

bool VerQueryText(const std::vector<uint8_t>& info, const std::string& subBlock,
                  std::string& text) {
    std::vector<uint8_t> v;
    if (!VerQueryValue(info, subBlock, v))
        return false;
    std::u16string s;
    // Stops at the first zero character and ignores an odd last byte.
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        char16_t c = char16_t(v[i] | v[i + 1] << 8);
        if (!c)
            break;
        s += c;
    }
    text = QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())).toStdString();
    return true;
}

// The whole identifier must match: a regional variant outside the table is unknown even when its
// language is listed.
std::string VerLanguageName(uint16_t language) {
    static const std::pair<uint16_t, const char*> names[] = {
        {0x0000, "Langue neutre"},
        {0x0407, "Allemand (Allemagne)"},
        {0x0409, "Anglais (États-Unis)"},
        {0x0809, "Anglais (Royaume-Uni)"},
        {0x040A, "Espagnol (Espagne)"},
        {0x0C0A, "Espagnol (Espagne)"},
        {0x040C, "Français (France)"},
        {0x080C, "Français (Belgique)"},
        {0x0C0C, "Français (Canada)"},
        {0x100C, "Français (Suisse)"},
        {0x140C, "Français (Luxembourg)"},
        {0x0410, "Italien (Italie)"},
        {0x0411, "Japonais"},
        {0x0413, "Néerlandais (Pays-Bas)"},
        {0x0416, "Portugais (Brésil)"},
        {0x0816, "Portugais (Portugal)"},
        {0x0419, "Russe"},
        {0x0804, "Chinois (RPC)"},
    };
    for (auto [id, name] : names)
        if (id == language)
            return name;
    return "Langue inconnue";
}

} // namespace win
