#pragma once
// Pasted text joins what stands before the caret the way typing would: one space after a word
// or the end of a sentence ("…lazy dog." + "Polished" → "…lazy dog. Polished"), none after an
// opening bracket or quote, at the start of a line or field, or after a space.
#include <optional>
#include <string>

namespace tarnwick {

// `before` is the text just before the caret (its last few characters are enough), or nothing
// when it cannot be read: the text is then left as it is.
std::string spacedForCaret(const std::optional<std::string>& before, const std::string& text);

}  // namespace tarnwick
