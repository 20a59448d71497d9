#pragma once
// The four things a shortcut does, named once. `id` is the word the `tarnwick` command takes
// (`tarnwick --press paste-last`) and the shortcut's identifier on the desktop portal; `label`
// is the short name the windows show beside a shortcut's keys. `number` is the action's value
// in Hotkeys::Action, the number stored settings and the portal's shortcut table use. No
// dependencies: the small `tarnwick` command reads it too.
#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwick {

struct ActionName {
    uint32_t number;
    std::string_view id;
    std::string_view label;
};

// In the order of the numbers (and of ShortcutCommand::Action).
inline constexpr std::array<ActionName, 4> actionNames{{
    {1, "dictate", "Dictate"},
    {2, "edit", "Edit by voice"},
    {3, "paste-last", "Paste last"},
    {4, "exact-words", "Exact words"},
}};

// The names of the action numbered `number`; empty names for a number that is no action.
constexpr ActionName actionName(uint32_t number) {
    for (const auto& a : actionNames)
        if (a.number == number) return a;
    return {number, {}, {}};
}

}  // namespace tarnwick
