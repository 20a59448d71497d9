#pragma once
// Text from outside the program (a model's answer, a server's error) made safe to show, type and
// keep: control characters steer terminals (escape sequences that set the title, write the
// clipboard, move the cursor) and confuse the applications the text is typed into.
#include <string>
#include <string_view>

namespace tarnwick {

// The text without terminal escape sequences (CSI, OSC, DCS… whole, with what they carry) and
// without any other C0 control (line breaks and tabs stay; "\r\n" becomes "\n"), DEL or C1
// control (U+0080–U+009F). Expects UTF-8; other bytes pass through.
std::string withoutControls(std::string_view text);

// The text with the same characters shown as escapes ("\x1b", "\u009b") instead of removed:
// for showing what is already stored without changing it. Line breaks and tabs stay.
std::string escapedControls(std::string_view text);

}  // namespace tarnwick
