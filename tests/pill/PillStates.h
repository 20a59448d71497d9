#pragma once
// A state of the floating control for the tests: a phase with its message, in a style; the
// rest as a fresh state has it.
#include "pill/PillMenu.h"
#include "pill/PillState.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::testing {

inline PillState pillState(PillState::Phase phase, std::string message = {}, PillStyle style = PillStyle::button) {
    PillState s;
    s.phase = phase;
    s.message = std::move(message);
    s.pillStyle = style;
    return s;
}

// The control's menu as the program fills it, the tray menu's items: an action, separators, a
// greyed line, items with shortcuts.
inline std::vector<PillMenuItem> trayMenuItems() {
    return {
        {"Start dictating", "", true, false},
        {"", "", true, true},
        {"Not signed in", "", false, false},
        {"Sign in\u2026", "", true, false},
        {"", "", true, true},
        {"History\u2026", "Ctrl+Y", true, false},
        {"Settings\u2026", "Ctrl+,", true, false},
        {"Quit Tarnwick", "Ctrl+Q", true, false},
    };
}

}  // namespace tarnwick::testing
