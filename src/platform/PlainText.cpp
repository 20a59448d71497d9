#include "platform/PlainText.h"

#include <cstdio>

namespace tarnwick {

namespace {

constexpr unsigned char esc = 0x1B, bel = 0x07;

// The C1 control at `i` (encoded in UTF-8 as C2 80–9F), or 0.
unsigned char c1At(std::string_view text, size_t i) {
    if (static_cast<unsigned char>(text[i]) != 0xC2 || i + 1 >= text.size()) return 0;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9F ? next : 0;
}

// How many bytes of a single control character start at `i`; 0 when none does.
size_t controlAt(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t') return 0;
    if (c < 0x20 || c == 0x7F) return 1;
    return c1At(text, i) ? 2 : 0;
}

// Where the string of an OSC, DCS, APC, PM or SOS sequence ends (BEL, ESC \ or ST), from `i`.
size_t afterString(std::string_view text, size_t i) {
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == bel) return i + 1;
        if (c == esc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
        if (c1At(text, i) == 0x9C) return i + 2;
        ++i;
    }
    return i;
}

// Where a CSI sequence ends (its final byte 0x40–0x7E), from the byte after its introducer.
size_t afterCsi(std::string_view text, size_t i) {
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x40 && c <= 0x7E) return i + 1;
        if (c < 0x20 || c > 0x7E) return i;  // not a sequence after all: stop before the stray byte
        ++i;
    }
    return i;
}

// How many bytes of a whole escape sequence (or a lone control character) start at `i`.
size_t sequenceAt(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == esc) {
        if (i + 1 >= text.size()) return 1;
        switch (text[i + 1]) {
            case '[': return afterCsi(text, i + 2) - i;
            case ']':
            case 'P':
            case '_':
            case '^':
            case 'X': return afterString(text, i + 2) - i;
            default: {
                const auto next = static_cast<unsigned char>(text[i + 1]);
                return next >= 0x20 && next <= 0x7E ? 2 : 1;
            }
        }
    }
    switch (c1At(text, i)) {
        case 0: return controlAt(text, i);
        case 0x9B: return afterCsi(text, i + 2) - i;
        case 0x9D:
        case 0x90:
        case 0x9F:
        case 0x9E:
        case 0x98: return afterString(text, i + 2) - i;
        default: return 2;
    }
}

}  // namespace

std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequenceAt(text, i);
        if (n == 0) out += text[i++];
        else i += n;
    }
    return out;
}

std::string escapedControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = controlAt(text, i);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        char escape[8];
        if (n == 1) std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
        else std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
        out += escape;
        i += n;
    }
    return out;
}

}  // namespace tarnwick
