#pragma once
// The tray menu as data: built whole from the current state each time, then rendered by the
// desktop program. Keeping it Qt-free lets the titles and their order be tested directly.
#include "shortcuts/Trigger.h"
#include "store/PillStyle.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct MenuItem {
    enum class Action { none, dictate, command, pasteLast, showSettings, openDownload, showHistory, togglePill, quit };
    std::string title;          // empty for a separator
    std::string keyEquivalent;  // typed with Control on Linux ("y", ",", "q")
    Action action = Action::none;
    bool enabled = true;
    bool separator = false;
    bool operator==(const MenuItem&) const = default;
};

struct MenuState {
    Trigger dictateTrigger;
    Trigger editTrigger;
    PillStyle pillStyle = PillStyle::button;
    bool signedIn = false;                       // a session token is stored
    std::optional<std::string> email;            // the account's email
    std::optional<std::string> updateAvailable;  // a newer version's name
    bool listening = false;                      // a dictation is recording: the first item stops it
    bool keysShown = true;                       // false: the desktop binds the keys, they aren't ours to name
    bool operator==(const MenuState&) const = default;
};

std::vector<MenuItem> buildMenuItems(const MenuState& state);

}  // namespace tarnwick
