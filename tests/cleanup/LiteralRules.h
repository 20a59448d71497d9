#pragma once
// The cleanup rules exactly as defined: one ICU replace-all per rule, in order. Slow on long
// unpunctuated text, which is why the product runs its own linear form; this one is the
// reference the product is compared with.
#include "cleanup/Cleaner.h"

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace tarnwick::testing {

icu::UnicodeString literalRules(const icu::UnicodeString& padded);
std::string literalLocalClean(std::string_view text, const Cleaner::Context& context);

}  // namespace tarnwick::testing
