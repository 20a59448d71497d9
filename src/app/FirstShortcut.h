#pragma once
// The first shortcut a new user meets. Most window managers keep Alt+Space for their window
// menu, so the default dictation shortcut often cannot be registered: at launch the first
// offered shortcut that can be takes its place, and the user is told which.
#include "shortcuts/Hotkeys.h"
#include "store/Store.h"

#include <optional>

namespace tarnwick::firstShortcut {

struct Outcome {
    Trigger unavailable;            // the default that another program holds
    std::optional<Trigger> chosen;  // what dictation uses now; nothing when no preset could be had
    bool operator==(const Outcome&) const = default;
};

// Registers the store's two shortcuts. When the dictation one is still the default and cannot
// be registered, tries the other offered dictation shortcuts in order and keeps the first that
// registers (saved in the store). Nothing when the shortcut registered, or the user chose it.
std::optional<Outcome> registerAtLaunch(Hotkeys& hotkeys, Store& store);

}  // namespace tarnwick::firstShortcut
