#pragma once
// The stages of the on-device cleanup, exposed for the tests, the benchmark and the fuzz
// harness; everything else goes through Cleaner.
#include "cleanup/Cleaner.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cleanup {

// The twelve replace-all rules over the padded transcript, in linear time: the direct scans
// when they apply to the text, else the engine with guarded patterns.
icu::UnicodeString applyRules(const icu::UnicodeString& padded);
bool fastRulesApply(const icu::UnicodeString& padded);
icu::UnicodeString applyRulesFast(const icu::UnicodeString& padded);
icu::UnicodeString applyRulesIcu(const icu::UnicodeString& padded);
// Whether case-insensitive matching treats `c` as the direct scans do: ASCII, or folding to
// exactly one character that is not ASCII. (The sharp s, which the scans also take, aside.)
bool foldsOneToOne(UChar32 c);

// The "scratch that" rule given where its commands are (whole-word matches, in order) and a
// function giving the end of the white space around a position (the position itself when
// there is none); positions asked about only grow.
struct LinearSpan {
    int32_t start;
    int32_t end;
};
std::u16string scratchThatCore(std::u16string_view in, const std::vector<LinearSpan>& commands,
                               const std::function<int32_t(int32_t)>& runEnd);
// Everything after the rules: trim, capitalise, closing period, scripture, marker removal.
icu::UnicodeString finish(const icu::UnicodeString& afterRules, const Cleaner::Context& context);
icu::UnicodeString formatScripture(const icu::UnicodeString& text);

// `text` escaped so that a pattern matches it literally, and so that a replacement template
// inserts it literally.
icu::UnicodeString escapePattern(const icu::UnicodeString& text);
icu::UnicodeString escapeTemplate(const icu::UnicodeString& text);

}  // namespace tarnwick::cleanup
