// The one trim the program uses for settings, file lines, typed names and answers.
#include "platform/Trim.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Trim, CutsOnlyTheGivenCharactersAtEitherEnd) {
    struct Case {
        const char* what;
        std::string_view in;
        std::string_view chars;
        std::string_view out;
    };
    const Case cases[] = {
        {"nothing to cut", "hi sam", asciiWhiteSpace, "hi sam"},
        {"every kind of white space", " \t\n\v\f\rhi sam\r\n\t ", asciiWhiteSpace, "hi sam"},
        {"inner white space stays", "  a \t b  ", asciiWhiteSpace, "a \t b"},
        {"only white space", " \t\r\n", asciiWhiteSpace, ""},
        {"empty", "", asciiWhiteSpace, ""},
        {"one character left", "  x  ", asciiWhiteSpace, "x"},
        {"spaces and tabs keep line breaks", "\n sam@example.com\t\n", " \t", "\n sam@example.com\t\n"},
        {"spaces and tabs", " \tsam@example.com \t", " \t", "sam@example.com"},
        {"a desktop entry's line ending", "Name = Mousepad\r", " \t\r", "Name = Mousepad"},
        {"non-breaking space is not ASCII space", "\xc2\xa0x\xc2\xa0", asciiWhiteSpace, "\xc2\xa0x\xc2\xa0"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in, c.chars), c.out) << c.what;
}

TEST(Trim, TheResultIsAViewIntoTheText) {
    std::string_view text = "  word  ";
    auto cut = trim(text);
    // The result starts two bytes into the same buffer, past the two spaces. Nothing is copied, so
    // it is valid only while the text lives.
    EXPECT_EQ(cut.data(), text.data() + 2);
    // Compiles only while trim can run at compile time.
    static_assert(trim("  x ") == "x");
}

}  // namespace
}  // namespace tarnwick
