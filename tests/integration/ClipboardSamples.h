#pragma once
// What the clipboard tests offer: the clipboard as another program leaves it, and made-up
// contents of a given size.
#include "insertion/InsertionServices.h"

#include <string>

namespace tarnwick::samples {

// The clipboard as another program leaves it: plain text, HTML and a PNG, all from one owner.
inline const ClipboardSnapshot foreignContents = {
    {"text/plain", "the user's own words"},
    {"text/html", "<b>the user's</b> own words"},
    {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00\x7f", 19)},
};

// What the owner serves for a type given as "+N": N bytes of a fixed pattern.
inline std::string madeUp(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i % 65536) * 7 + 3);
    return out;
}

inline bool isMadeUp(const std::string& bytes) {
    return bytes.size() > 1 && bytes[0] == '+' && bytes.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace tarnwick::samples
