// The text form of the registry: the export format, read and written.
#include "platform/win/RegistryText.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace win {

// Converts a tree of registry keys to REGEDIT4 text and back, and supplies the name, path and
// UTF-8 helpers this needs. For writing, WriteRegistryText walks the tree and hands one node at a
// time to writeKey, which picks a form by value type. For reading, a Parser runs once over the
// text with a position and a current key: a bracket line sets the key, and the value lines after
// it are stored there. Input it cannot read sets a damaged flag, and reading goes on from a later
// line, so a false result can still come with a partly filled tree.
std::string foldName(const std::string& s) {
    // ASCII folds to lower case; anything else goes through the full Unicode folding.
    std::string out = s;
    for (char& c : out) {
        // The first byte of 0x80 or more discards the partly lowered copy and folds the whole of
        // s, since Unicode folding works on characters, not single bytes.
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))
                .toCaseFolded()
                .toStdString();
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Refuses sequences that are cut short, longer than needed, surrogates or above 0x10FFFF; an empty
// string passes. The parser applies it to paths, value names and strings before they enter the
// tree.
bool validUtf8(const std::string& s) {
    size_t i = 0, n = s.size();
    const char* p = s.data();
    while (i < n && static_cast<signed char>(p[i]) >= 0) // ASCII, the common case
        ++i;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 0xE9 shifted right by 4 is 0xE, so three
        // bytes. A stray continuation byte such as 0x80 matches nothing and gets 0.
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
        // The bound check must come before the loop below, which reads len bytes. Lead bytes 0xC0
        // and 0xC1 could only encode values under 0x80, which fit in one byte.
        if (!len || i + len > n || (len == 2 && c < 0xC2))
            return false;
        // The mask keeps the lead byte's payload bits, 0x1F for two bytes. So C3 A9 starts as 3,
        // then (3 << 6) | 0x29 gives 0xE9.
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// A path of backslashes alone gives an empty list, so callers must check the size before taking
// the first part.
std::vector<std::string> splitPath(const std::string& key) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : key) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else
            cur += c;
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// A root other than the first two is named HKEY_CLASSES_ROOT. keyLine compares the first part of
// each path with this name and refuses the key when they differ.
const char* rootName(HKEY root) {
    switch (root) {
    case HKEY_CURRENT_USER:
        return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
        return "HKEY_LOCAL_MACHINE";
    default:
        return "HKEY_CLASSES_ROOT";
    }
}

namespace {

// Only backslashes and quotes are escaped. Line breaks go out raw, and quoted() takes them back as
// part of the text.
std::string escapeString(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// An empty list writes the head alone, which hexBytes reads back as no bytes.
void writeHex(std::string& out, const std::string& head, const std::vector<uint8_t>& bytes) {
    out += head;
    size_t col = head.size();
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
        col += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++col;
            // A line breaks only after a comma, never inside a byte. With an 8-character head each
            // byte adds 3 columns, so the 23rd brings col to 77 and wraps; col restarts at 2 for
            // the indent.
            if (col > 76) { // wrapped as exports do
                out += "\\\n  ";
                col = 2;
            }
        }
    }
    out += '\n';
}

// One key's line and its values.
void writeKey(std::string& out, const RegistryKeyNode& node, const std::string& path) {
    out += '[' + path + "]\n";
    for (const RegValue& v : node.values) {
        // The nameless value is written as @, which valueLine turns back into an empty name.
        std::string head = v.name.empty() ? std::string("@=") : '"' + escapeString(v.name) + "\"=";
        if (v.type == REG_SZ) {
            out += head + '"' + escapeString(v.text) + "\"\n";
        } else if (v.type == REG_DWORD) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
            out += head + buf + '\n';
        } else if (v.type == REG_BINARY) {
            writeHex(out, head + "hex:", v.bytes);
        } else if (v.type == REG_EXPAND_SZ) {
            // The string goes out as its bytes plus a closing zero, so "ab" becomes 61,62,00;
            // typedValue cuts at that zero when reading.
            std::vector<uint8_t> b(v.text.begin(), v.text.end());
            b.push_back(0);
            writeHex(out, head + "hex(2):", b);
        } else {
            char buf[24];
            // Remaining types carry their number in hexadecimal, so type 7 is written as hex(7):
            // and its bytes pass through unchanged.
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            writeHex(out, head + buf, v.bytes);
        }
    }
    out += '\n';
}

// Reads what it can; sets damaged on anything it has to skip.
class Parser {
public:
    // Text and tree are held by reference and must outlive the parser. One object serves one run,
    // as the position and the damaged flag are not reset.
    Parser(const std::string& text, HKEY root, RegistryKeyNode& tree)
        : s_(text), root_(root), tree_(tree) {}

    bool run() {
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            pos_ = 3;
        skipBlank();
        if (s_.compare(pos_, 8, "REGEDIT4") == 0) {
            pos_ += 8;
            if (!atLineEnd())
                damaged_ = true;
            skipLine();
        } else if (pos_ < s_.size()) {
            // A missing header counts as damage, yet the lines are still read. An empty or blank
            // text is not damaged.
            damaged_ = true;
        }
        // Each branch consumes at least the character that selected it, so the loop always reaches
        // the end.
        while (true) {
            skipBlank();
            if (pos_ >= s_.size())
                break;
            char c = s_[pos_];
            if (c == ';') {
                skipLine();
            } else if (c == '[') {
                keyLine();
            } else if (c == '"' || c == '@') {
                valueLine();
            } else {
                damaged_ = true;
                skipLine();
            }
        }
        return !damaged_;
    }

private:
    // Crosses line breaks, unlike skipSpaces, so within a line it is used only where a hex list
    // continues on the next one.
    void skipBlank() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
    }
    void skipSpaces() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
    }
    // Also moves pos_ past spaces, so after a false result s_[pos_] is the next character that
    // matters. Accepting '\r' lets files with CRLF line ends through.
    bool atLineEnd() {
        skipSpaces();
        return pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r';
    }
    // Stops on the line feed without consuming it, so a second call does nothing more; skipBlank
    // in run() steps over it.
    void skipLine() {
        while (pos_ < s_.size() && s_[pos_] != '\n')
            ++pos_;
    }

    void keyLine() {
        // Searching for the line feed as well keeps an unclosed bracket from swallowing the lines
        // below it.
        size_t end = s_.find_first_of("]\n", pos_);
        if (end == std::string::npos || s_[end] != ']') {
            damaged_ = true;
            // Without a current key, the values below a broken key line are refused instead of
            // landing in the previous key.
            key_ = nullptr;
            skipLine();
            return;
        }
        std::string path = s_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (!atLineEnd())
            damaged_ = true;
        skipLine();
        // A minus sign after the bracket asks for the key to be deleted with all it holds.
        bool remove = !path.empty() && path[0] == '-';
        if (remove)
            path.erase(0, 1);
        std::vector<std::string> parts = splitPath(path);
        // Cleared before any removal, because the current key may be the node deleted, or lie
        // below it, and the pointer would then dangle.
        key_ = nullptr;
        // The size test comes first so that parts[0] exists. The root is not counted in the depth,
        // so 64 keys below it pass and 65 do not; a path naming the root alone is refused.
        if (parts.size() < 2 || parts.size() - 1 > MaxKeyDepth ||
            foldName(parts[0]) != foldName(rootName(root_)) || !validUtf8(path)) {
            damaged_ = true;
            return;
        }
        RegistryKeyNode* node = &tree_;
        // Walks to the parent of the last part, creating missing keys on the way. A deletion only
        // looks them up and stops at the first one missing, so it never creates a key.
        for (size_t i = 1; i + 1 < parts.size() && node; ++i)
            node = remove ? node->child(parts[i]) : node->addChild(parts[i]);
        if (remove) {
            if (node) // a key that is not there is already deleted
                node->removeChild(parts.back());
            return;
        }
        // A key that is already there is reused, so two sections with the same path merge their
        // values.
        key_ = node->addChild(parts.back());
    }

    // A quoted text with \\ and \" escaped; raw line breaks belong to the text.
    std::optional<std::string> quoted() {
        if (pos_ >= s_.size() || s_[pos_] != '"')
            return std::nullopt;
        ++pos_;
        std::string out;
        while (pos_ < s_.size()) {
            size_t run = s_.find_first_of("\"\\", pos_);
            // With no quote or backslash left, pos_ stays just after the last one handled, and the
            // caller's skipLine drops the rest of that line only.
            if (run == std::string::npos)
                break;
            out.append(s_, pos_, run - pos_);
            pos_ = run + 1;
            if (s_[run] == '"')
                return out;
            // A backslash before any other character stands for itself, so a\n in the text stays a
            // backslash and an n.
            if (pos_ < s_.size() && (s_[pos_] == '\\' || s_[pos_] == '"'))
                out += s_[pos_++];
            else
                out += '\\';
        }
        return std::nullopt;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::optional<std::vector<uint8_t>> hexBytes() {
        std::vector<uint8_t> out;
        bool comma = false;
        while (true) {
            skipSpaces();
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
                (s_[pos_ + 1] == '\n' || s_[pos_ + 1] == '\r')) { // continued on the next line
                // Steps over the backslash alone; skipBlank then takes the line break and the
                // indent.
                pos_ += 1;
                skipBlank();
                continue;
            }
            if (atLineEnd()) {
                // A list that stops after its comma at the very end of the text was cut
                // short there, as a file whose writing was interrupted.
                if (comma && pos_ >= s_.size())
                    return std::nullopt;
                return out;
            }
            if (pos_ + 1 >= s_.size())
                return std::nullopt;
            int hi = hexDigit(s_[pos_]), lo = hexDigit(s_[pos_ + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
            pos_ += 2;
            skipSpaces();
            // After a byte there must be a comma, a line end or a continuation backslash. The flag
            // is kept for the next pass, which needs it to spot a list cut off after its comma.
            comma = pos_ < s_.size() && s_[pos_] == ',';
            if (comma)
                ++pos_;
            else if (!atLineEnd() && s_[pos_] != '\\')
                return std::nullopt;
        }
    }

    // The value of a hex(N) form, read as its type: a string's bytes up to their first
    // zero, a dword's four bytes least significant first; other types keep their bytes.
    static bool typedValue(uint32_t type, std::vector<uint8_t> bytes, RegValue& v) {
        v.type = type;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::string t(bytes.begin(), bytes.end());
            // Without a zero byte find returns npos, and min then keeps the full length.
            t.resize(std::min(t.size(), t.find('\0')));
            v.text = std::move(t);
            return validUtf8(v.text);
        }
        if (type == REG_DWORD) {
            if (bytes.size() != 4)
                return false;
            // The bytes 78,56,34,12 give 0x12345678. Each is widened before its shift, so a high
            // last byte does not overflow a signed int.
            v.dword = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
            return true;
        }
        v.bytes = std::move(bytes);
        return true;
    }

    void valueLine() {
        std::string name;
        if (s_[pos_] == '@') {
            ++pos_;
        } else {
            auto n = quoted();
            if (!n) {
                damaged_ = true;
                skipLine();
                return;
            }
            name = *n;
        }
        skipSpaces();
        // The key_ test protects the uses below: values before the first key, or after a refused
        // or deleted one, count as damage.
        if (pos_ >= s_.size() || s_[pos_] != '=' || !key_ || !validUtf8(name)) {
            damaged_ = true;
            skipLine();
            return;
        }
        ++pos_;
        skipSpaces();
        // The value is built here and stored only once the whole line has proved good, so a bad
        // line leaves an earlier value of that name untouched.
        RegValue v;
        bool ok = true;
        if (pos_ < s_.size() && s_[pos_] == '"') {
            auto t = quoted();
            ok = t && validUtf8(*t) && atLineEnd();
            if (ok) {
                v.type = REG_SZ;
                v.text = *t;
            }
        } else if (s_.compare(pos_, 6, "dword:") == 0) {
            pos_ += 6;
            size_t start = pos_;
            uint32_t d = 0;
            // Stopping at eight digits keeps d within 32 bits; a ninth makes atLineEnd fail and
            // the line is refused.
            while (pos_ < s_.size() && hexDigit(s_[pos_]) >= 0 && pos_ - start < 8)
                d = d * 16 + static_cast<uint32_t>(hexDigit(s_[pos_++]));
            const size_t digits = pos_ - start;
            ok = digits > 0 && atLineEnd();
            // Exports write eight digits: fewer at the very end of the text are a number
            // cut short, not a smaller one.
            if (pos_ >= s_.size() && digits < 8)
                ok = false;
            v.type = REG_DWORD;
            v.dword = d;
        } else if (s_.compare(pos_, 3, "hex") == 0) {
            pos_ += 3;
            uint32_t type = REG_BINARY;
            if (pos_ < s_.size() && s_[pos_] == '(') {
                size_t close = s_.find(')', pos_);
                // A distance of 2 to 9 between the brackets means one to eight hex digits, which
                // fit in the 32-bit type.
                ok = close != std::string::npos && close > pos_ + 1 && close - pos_ <= 9;
                if (ok) {
                    type = 0;
                    for (size_t k = pos_ + 1; k < close && ok; ++k) {
                        int h = hexDigit(s_[k]);
                        ok = h >= 0;
                        type = type * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
                    }
                    pos_ = close + 1;
                }
            }
            ok = ok && pos_ < s_.size() && s_[pos_] == ':';
            std::optional<std::vector<uint8_t>> bytes;
            if (ok) {
                ++pos_;
                bytes = hexBytes();
                ok = bytes.has_value();
            }
            if (ok)
                ok = typedValue(type, std::move(*bytes), v);
        } else if (pos_ < s_.size() && s_[pos_] == '-') {
            ++pos_;
            // A minus sign in place of a value deletes it; a name that is not there is no damage.
            key_->removeValue(name);
            if (!atLineEnd())
                damaged_ = true;
            skipLine();
            return;
        } else {
            ok = false;
        }
        if (!ok) {
            damaged_ = true;
            skipLine();
            return;
        }
        skipLine();
        RegValue& slot = key_->setValue(name);
        // The slot's own name and folded form are copied back first, since the assignment replaces
        // the whole item. This keeps the first spelling and the name the list indexes it by, while
        // a later line's data wins.
        v.name = slot.name;
        v.folded = slot.folded;
        slot = std::move(v);
    }

    const std::string& s_;
    // Never goes past s_.size(), which the compare calls depend on: they throw for a larger start.
    size_t pos_ = 0;
    HKEY root_;
    RegistryKeyNode& tree_;
    // The key that value lines go to, null when there is none. It stays valid while other keys are
    // added, as the tree keeps its nodes in lists.
    RegistryKeyNode* key_ = nullptr;
    bool damaged_ = false;
};

} // namespace

std::string WriteRegistryText(const RegistryKeyNode& root, HKEY rootKey) {
    // Each key, then its sub-keys in order, walked with a list of the keys still to
    // write rather than by recursion, so that no depth of keys can exhaust the stack.
    std::string out = "REGEDIT4\n\n";
    std::vector<std::pair<const RegistryKeyNode*, std::string>> pending;
    auto pushChildren = [&](const RegistryKeyNode& node, const std::string& path) {
        // Pushed in reverse because the list is taken from its end: with children A and B, A is
        // written first, then A's sub-keys, then B.
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
            pending.emplace_back(&*it, path + '\\' + it->name);
    };
    pushChildren(root, rootName(rootKey));
    while (!pending.empty()) {
        // Moved out before pop_back destroys the entry, and held by value, so path stays good
        // while pushChildren grows the vector.
        auto [node, path] = std::move(pending.back());
        pending.pop_back();
        writeKey(out, *node, path);
        pushChildren(*node, path);
    }
    return out;
}

bool ReadRegistryText(const std::string& text, HKEY rootKey, RegistryKeyNode& tree) {
    return Parser(text, rootKey, tree).run();
}

} // namespace win
