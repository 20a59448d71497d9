#include "insertion/CaretSpacing.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(CaretSpacing, OneSpaceAfterAWordOrSentenceEnd) {
    struct Case {
        std::optional<std::string> before;
        const char* text;
        const char* pasted;
    };
    const Case cases[] = {
        {"The quick brown fox jumps over the lazy dog.", "Polished: here.", " Polished: here."},
        {"Hello", "world.", " world."},
        {"costs 42", "dollars", " dollars"},
        {"Really?", "Yes.", " Yes."},
        {"first,", "second", " second"},
        {"(see above)", "Then", " Then"},
        {"\u00BFQu\u00E9", "tal", " tal"},  // a word ending in an accented letter
        {"\u201Cquoted\u201D", "next", " next"},
        {"done \U0001F600", "Next", " Next"},  // after an emoji
        {"wait\u2026", "more", " more"},
        // None after a space, a line start, an opening bracket or quote.
        {"Hello ", "world", "world"},
        {"Hello\t", "world", "world"},
        {"line one\n", "Line two", "Line two"},
        {"", "Start", "Start"},
        {"call (", "me", "me"},
        {"say \u201C", "hi", "hi"},
        {"path/", "to", "to"},
        {"a-", "b", "b"},
        {"quote \"", "x", "x"},
        // Text that attaches to the left, or already brings its own space.
        {"Hello", ", world", ", world"},
        {"Hello", ".", "."},
        {"Hello", " world", " world"},
        {"Hello", "\nNext", "\nNext"},
        // Nothing readable: as it is.
        {std::nullopt, "Polished", "Polished"},
        {"Hello", "", ""},
        {"broken \xFF", "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("(unreadable)") + " | " + c.text);
        EXPECT_EQ(spacedForCaret(c.before, c.text), c.pasted);
    }
}

}  // namespace
}  // namespace tarnwick
