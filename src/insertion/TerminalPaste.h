#pragma once
// How each common terminal emulator pastes. Terminals take Ctrl+V as a control character
// (xterm and urxvt give the shell 0x16, its quoted-insert), so each has its own paste keys;
// a terminal missing from this table gets no keys at all, and the text is left on the
// clipboard for the user.
#include "shortcuts/Trigger.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class TerminalPasteKeys {
    ctrlShiftV,   // pastes the clipboard
    shiftInsert,  // pastes the primary selection (what is highlighted)
};

struct TerminalRow {
    std::string_view family;              // what the user knows it as ("xterm", "VTE terminals")
    std::vector<std::string_view> names;  // window classes, app ids and desktop ids, lower-case
    TerminalPasteKeys keys;
};

// Every terminal whose paste is known.
const std::vector<TerminalRow>& terminalTable();
// The row of a terminal going by any of these names (case does not matter), or nothing.
const TerminalRow* findTerminal(const std::vector<std::string>& names);
// The chord those keys are: Chord::terminalPaste or Chord::primaryPaste.
const Chord& chord(TerminalPasteKeys keys);
// The keys as the user reads them: "Ctrl+Shift+V", "Shift+Insert".
std::string label(TerminalPasteKeys keys);
// What users paste with in a terminal this program does not know.
inline constexpr TerminalPasteKeys usualTerminalPaste = TerminalPasteKeys::ctrlShiftV;

}  // namespace tarnwick
