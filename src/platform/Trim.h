#pragma once
// Cutting white space off the ends of text, in bytes: for settings, file lines, typed names and
// answers. (Text the cleanup rules see is Unicode and trimmed with ICU's notion of space.)
#include <string_view>

namespace tarnwick {

// What std::isspace calls white space in the C locale.
inline constexpr std::string_view asciiWhiteSpace = " \t\n\v\f\r";

// The text without any of `chars` at either end; a view into `text`.
constexpr std::string_view trim(std::string_view text, std::string_view chars = asciiWhiteSpace) {
    auto begin = text.find_first_not_of(chars);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(chars) - begin + 1);
}

}  // namespace tarnwick
