#pragma once
// Shortcuts in the text the desktop portal takes ("CTRL+ALT+v", "ALT+space"): the
// freedesktop shortcuts format, modifiers in capitals joined to the key's keysym name.
#include "shortcuts/Trigger.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// The preferred trigger for a chord, or nothing for a key the format cannot name.
std::optional<std::string> portalTrigger(const Chord& chord);

// The identifiers our shortcuts have on the portal, by action ("dictate", "edit", "paste-last",
// "exact-words"), and their descriptions as the desktop's shortcut settings list them.
std::optional<std::string> portalShortcutId(uint32_t action);
std::optional<uint32_t> actionForPortalShortcut(const std::string& id);
std::string portalShortcutDescription(uint32_t action);

}  // namespace tarnwick
