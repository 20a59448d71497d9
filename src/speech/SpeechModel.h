#pragma once
// Which installed speech model to use, and what to tell the user when there is none.
#include "platform/Expected.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::speech {

inline constexpr const char* defaultModelRoot = "/usr/share/pocketsphinx/model";

struct ModelFiles {
    std::string locale;                   // "en-US"
    std::filesystem::path acoustic;       // folder of the acoustic model
    std::filesystem::path languageModel;  // n-gram model
    std::filesystem::path dictionary;     // pronunciations
};

// The user's language as a tag ("de_DE.UTF-8@euro" → "de-DE") from LC_ALL, LC_MESSAGES or LANG;
// nothing for the C/POSIX locale or when none is set.
std::optional<std::string> userLocale();
std::optional<std::string> localeTag(const std::string& posixLocale);

// The model for `locale` when one is installed under `root` (folder "<tag>" in lower case
// holding "<tag>/", "<tag>.lm.bin" and "cmudict-<tag>.dict"), else the US-English one. An error,
// readable after "Speech model: ", when that is missing too.
Expected<ModelFiles> findModel(const std::filesystem::path& root, const std::optional<std::string>& locale);

}  // namespace tarnwick::speech
