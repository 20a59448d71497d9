#pragma once
// The stages of the on-device cleanup, exposed for the tests, the benchmark and the fuzz
// harness; everything else goes through Cleaner.
#include "cleanup/Cleaner.h"

#include <unicode/unistr.h>

namespace tarnwick::cleanup {

// The twelve replace-all rules over the padded transcript, in linear time.
icu::UnicodeString applyRules(const icu::UnicodeString& padded);
// Everything after the rules: trim, capitalise, closing period, scripture, marker removal.
icu::UnicodeString finish(const icu::UnicodeString& afterRules, const Cleaner::Context& context);
icu::UnicodeString formatScripture(const icu::UnicodeString& text);

// `text` escaped so that a pattern matches it literally, and so that a replacement template
// inserts it literally.
icu::UnicodeString escapePattern(const icu::UnicodeString& text);
icu::UnicodeString escapeTemplate(const icu::UnicodeString& text);

}  // namespace tarnwick::cleanup
