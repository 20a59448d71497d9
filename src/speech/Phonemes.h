#pragma once
// Pronunciations for words the recognizer's dictionary lacks (names, jargon of the user's
// vocabulary): espeak-ng's phonemes mapped to the model's phone set.
#include <optional>
#include <string>

namespace tarnwick::speech {

// IPA as espeak-ng writes it ("tˈɑːɹnwɪk") → the model's phones ("T AA R N W IH K").
// Stress and length marks are dropped; nothing when a symbol has no counterpart.
std::optional<std::string> ipaToPhones(const std::string& ipa);

// The phones of one word, from espeak-ng (run without a shell, the word on its input);
// nothing when espeak-ng is missing or the word can't be spelled out.
std::optional<std::string> pronounce(const std::string& word);

}  // namespace tarnwick::speech
