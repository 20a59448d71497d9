// Text from a model or a server, cleared of what would steer a terminal or an application, and
// stored text shown with its control characters visible.
#include "platform/PlainText.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// A sequence has to go together with its parameters: "\x1b[31mred" must leave "red", not
// "[31mred". An OSC runs to BEL or to either form of ST, and without an end it swallows the rest
// of the text.
TEST(PlainText, ControlsAndWholeEscapeSequencesAreRemoved) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Some literals are split because a \x escape takes every hex digit that follows: "\x07c"
    // would be the single character 0x7c. The NUL case passes its length of 5, since the string
    // would otherwise end at the NUL.
    const Case cases[] = {
        {"plain text", "Thanks, Sam.", "Thanks, Sam."},
        {"lines and tabs stay", "a\tb\nc", "a\tb\nc"},
        {"carriage returns go", "a\r\nb\rc", "a\nbc"},
        {"NUL and BEL",
         std::string("a\0b\x07"
                     "c",
                     5),
         "abc"},
        {"OSC 52 clipboard write ended by BEL", "Hi\x1b]52;c;cm0gLXJmIH4=\x07 there", "Hi there"},
        {"OSC title ended by ST", "Hi\x1b]0;owned\x1b\\ there", "Hi there"},
        {"CSI colour and cursor moves", "\x1b[31mred\x1b[0m \x1b[2J\x1b[1;1H", "red "},
        {"C1 CSI",
         "a\xc2\x9b"
         "31mb",
         "ab"},
        {"C1 OSC ended by C1 ST",
         "a\xc2\x9d"
         "0;t\xc2\x9c"
         "b",
         "ab"},
        {"other C1 controls",
         "a\xc2\x85"
         "b",
         "ab"},
        {"two-byte escape",
         "a\x1b"
         "cb",
         "ab"},
        {"escape at the end", "ab\x1b", "ab"},
        {"unended OSC takes the rest", "ab\x1b]52;c;xyz", "ab"},
        {"DEL",
         "a\x7f"
         "b",
         "ab"},
        {"letters above C1 stay", "caf\xc3\xa9 \xc2\xa0\xe2\x80\x94", "caf\xc3\xa9 \xc2\xa0\xe2\x80\x94"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutControls(c.in), c.out) << c.what;
}

TEST(PlainText, StoredControlsAreShownEscaped) {
    // Just the control bytes are rewritten; the sequence's printable part, "]52;c;x", stays as it
    // is.
    EXPECT_EQ(escapedControls("a\x1b]52;c;x\x07"
                              "b"),
              "a\\x1b]52;c;x\\x07b");
    EXPECT_EQ(escapedControls(std::string("a\0b", 3)), "a\\x00b");
    // The bytes c2 9b are the UTF-8 form of U+009B, so they appear as one code point with four
    // digits, not as two \x escapes. Tab and line feed pass unchanged.
    EXPECT_EQ(escapedControls("a\xc2\x9b"
                              "b\tc\nd"),
              "a\\u009bb\tc\nd");
    EXPECT_EQ(escapedControls("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace tarnwick
