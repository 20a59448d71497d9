#pragma once
// Names for the rows of parameterized tests, so that a failure says which row it was
// ("EdgeCases/LocalCleanCases.CleansAsTheRulesSay/stop_scratch_that"), not its position.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// The row's text as a test name: ASCII letters and digits kept, other characters as their code
// points ("u00E9"), every run of anything else one underscore; cut at `limit` characters. Texts that differ in
// punctuation only give one name: add the row's number where that can happen.
inline std::string nameFromText(std::string_view text, size_t limit = 60) {
    std::string name;
    bool gap = false;
    auto add = [&](const std::string& part) {
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += part;
    };
    for (size_t i = 0; i < text.size() && name.size() < limit; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            add(std::string(1, char(c)));
        } else if (c < 0x80) {
            gap = true;
        } else {
            // One UTF-8 sequence (a stray byte counts alone).
            size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            uint32_t point = length == 1 ? c : c & (0x7F >> length);
            for (size_t k = 1; k < length && i + 1 < text.size(); ++k) point = point << 6 | (text[++i] & 0x3F);
            char hex[16];
            std::snprintf(hex, sizeof hex, "u%04X", unsigned(point));
            gap = true;
            add(hex);
            gap = true;
        }
    }
    if (name.size() > limit) name.resize(limit);
    return name.empty() ? "empty" : name;
}

}  // namespace tarnwick::testing
