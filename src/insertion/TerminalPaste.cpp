/*
 * Maps a terminal's window names to the keys it pastes with: findTerminal picks a row of the fixed
 * table, and chord and label turn that row's keys into the chord to send and its text.
 */
#include "insertion/TerminalPaste.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {

const std::vector<TerminalRow>& terminalTable() {
    using enum TerminalPasteKeys;
    // Names must be written in lower case here, because findTerminal lower-cases only the name it
    // is given.
    static const std::vector<TerminalRow> rows = {
        // Shift+Insert inserts the primary selection; Ctrl+Shift+V is not bound at all.
        {"xterm", {"xterm", "uxterm", "debian-xterm", "debian-uxterm"}, shiftInsert},
        {"urxvt", {"urxvt", "rxvt", "rxvt-unicode", "urxvt-256color", "urxvtc", "urxvt256c"}, shiftInsert},
        // Everything built on VTE shares its key binding.
        {"VTE terminals",
         {"gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx", "xfce4-terminal",
          "terminator", "tilix", "com.gexperts.tilix", "sakura", "lxterminal", "mate-terminal", "guake", "tilda", "roxterm",
          "ptyxis", "org.gnome.ptyxis", "blackbox", "com.raggesilver.blackbox"},
         ctrlShiftV},
        {"Konsole", {"konsole", "org.kde.konsole", "yakuake", "org.kde.yakuake"}, ctrlShiftV},
        {"kitty", {"kitty"}, ctrlShiftV},
        {"Alacritty", {"alacritty"}, ctrlShiftV},
        {"foot", {"foot", "footclient", "org.codeberg.dnkl.foot", "org.codeberg.dnkl.footclient"}, ctrlShiftV},
        {"WezTerm", {"wezterm", "org.wezfurlong.wezterm", "wezterm-gui"}, ctrlShiftV},
    };
    return rows;
}

// Earlier names take precedence over table order: for {"foo", "XTerm"}, `foo` matches no row, then
// `xterm` finds the first one. The returned pointer stays valid because the table is static; null
// means an unknown terminal.
const TerminalRow* findTerminal(const std::vector<std::string>& names) {
    for (const auto& given : names) {
        std::string name = given;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& row : terminalTable())
            if (std::find(row.names.begin(), row.names.end(), name) != row.names.end()) return &row;
    }
    return nullptr;
}

const Chord& chord(TerminalPasteKeys keys) {
    // Keys other than shiftInsert fall to terminalPaste, so a new enum value needs its own case
    // here.
    return keys == TerminalPasteKeys::shiftInsert ? Chord::primaryPaste : Chord::terminalPaste;
}

std::string label(TerminalPasteKeys keys) { return chord(keys).label(); }

}  // namespace tarnwick
