#include "speech/SpeechModel.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace tarnwick::speech {

namespace fs = std::filesystem;

std::optional<std::string> localeTag(const std::string& posix) {
    std::string name = posix.substr(0, posix.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string lang = name.substr(0, name.find('_'));
    if (lang.size() < 2 || lang.size() > 3 ||
        !std::all_of(lang.begin(), lang.end(), [](unsigned char c) { return std::isalpha(c); }))
        return std::nullopt;
    std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return std::tolower(c); });
    auto underscore = name.find('_');
    if (underscore == std::string::npos) return lang;
    std::string region = name.substr(underscore + 1);
    if (region.empty() || region.size() > 3 ||
        !std::all_of(region.begin(), region.end(), [](unsigned char c) { return std::isalnum(c); }))
        return lang;
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
    return lang + "-" + region;
}

std::optional<std::string> userLocale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return localeTag(value);
    }
    return std::nullopt;
}

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct Candidate {
    ModelFiles files;
    std::vector<fs::path> missing;
};

Candidate candidate(const fs::path& root, const std::string& locale) {
    const std::string tag = lower(locale);
    const fs::path dir = root / tag;
    Candidate c{{locale, dir / tag, dir / (tag + ".lm.bin"), dir / ("cmudict-" + tag + ".dict")}, {}};
    std::error_code ec;
    if (!fs::is_regular_file(c.files.acoustic / "mdef", ec)) c.missing.push_back(c.files.acoustic);
    if (!fs::is_regular_file(c.files.languageModel, ec)) c.missing.push_back(c.files.languageModel);
    if (!fs::is_regular_file(c.files.dictionary, ec)) c.missing.push_back(c.files.dictionary);
    return c;
}
}  // namespace

Expected<ModelFiles> findModel(const fs::path& root, const std::optional<std::string>& locale) {
    if (locale && lower(*locale) != "en-us") {
        auto own = candidate(root, *locale);
        if (own.missing.empty()) return own.files;
    }
    auto english = candidate(root, "en-US");
    if (english.missing.empty()) return english.files;
    std::error_code ec;
    if (!fs::exists(root / "en-us", ec)) return TarnwickError{"not installed. Install the package pocketsphinx-en-us."};
    return TarnwickError{"incomplete (" + english.missing.front().string() +
                         " is missing). Reinstall the package pocketsphinx-en-us."};
}

}  // namespace tarnwick::speech
