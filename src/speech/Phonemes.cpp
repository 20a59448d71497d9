#include "speech/Phonemes.h"

#include <string_view>
#include <utility>

namespace tarnwick::speech {

namespace {
// Longer symbols first, so diphthongs and affricates win over their parts.
// clang-format off
constexpr std::pair<std::string_view, std::string_view> table[] = {
    {"t\u0283", "CH"}, {"d\u0292", "JH"}, {"o\u028A", "OW"}, {"a\u026A", "AY"}, {"a\u028A", "AW"},
    {"e\u026A", "EY"}, {"\u0254\u026A", "OY"}, {"\u025C\u02D0", "ER"}, {"\u025D", "ER"}, {"\u025A", "ER"},
    {"\u025C", "ER"}, {"\u1D7B", "IH"}, {"\u00E6", "AE"}, {"\u0250", "AH"}, {"\u0259", "AH"},
    {"\u028C", "AH"}, {"\u0251", "AA"}, {"\u0252", "AA"}, {"a", "AA"}, {"\u0254", "AO"},
    {"\u025B", "EH"}, {"e", "EY"}, {"\u026A", "IH"}, {"i", "IY"}, {"\u028A", "UH"},
    {"u", "UW"}, {"o", "OW"}, {"b", "B"}, {"d", "D"}, {"\u00F0", "DH"},
    {"f", "F"}, {"\u0261", "G"}, {"g", "G"}, {"h", "HH"}, {"j", "Y"},
    {"k", "K"}, {"l", "L"}, {"\u026B", "L"}, {"m", "M"}, {"n", "N"},
    {"\u014B", "NG"}, {"p", "P"}, {"\u0279", "R"}, {"r", "R"}, {"s", "S"},
    {"\u0283", "SH"}, {"t", "T"}, {"\u03B8", "TH"}, {"v", "V"}, {"w", "W"},
    {"\u028D", "W"}, {"z", "Z"}, {"\u0292", "ZH"}, {"\u027E", "T"}, {"\u0294", "T"},
    {"x", "K"},
};
// clang-format on
// Marks that change nothing in this phone set: stress, length, syllabic, ties, separators.
constexpr std::string_view ignored[] = {"\u02C8", "\u02CC", "\u02D0", "\u02D1", "\u0329", "\u0361", " ", "\n", "-"};
}  // namespace

std::optional<std::string> ipaToPhones(const std::string& ipa) {
    std::string phones;
    std::string_view rest = ipa;
    while (!rest.empty()) {
        bool matched = false;
        for (auto mark : ignored) {
            if (rest.substr(0, mark.size()) == mark) {
                rest.remove_prefix(mark.size());
                matched = true;
                break;
            }
        }
        if (matched) continue;
        for (const auto& [symbol, phone] : table) {
            if (rest.substr(0, symbol.size()) == symbol) {
                if (!phones.empty()) phones += ' ';
                phones += phone;
                rest.remove_prefix(symbol.size());
                matched = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
    }
    if (phones.empty()) return std::nullopt;
    return phones;
}

}  // namespace tarnwick::speech
