/*
 * Translates between chords or actions and the text the desktop portal uses for them. One constant
 * table ties an action to its portal identifier and description; the lookups scan it, so
 * identifiers map both ways through the same rows.
 */
#include "shortcuts/portal/PortalTriggers.h"

#include "shortcuts/ActionNames.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/KeySyms.h"

#include <xkbcommon/xkbcommon.h>

namespace tarnwick {

namespace {
struct Shortcut {
    Hotkeys::Action action;
    std::string_view id;
    const char* description;
};
constexpr std::string_view idOf(Hotkeys::Action action) { return actionName(uint32_t(action)).id; }
constexpr Shortcut shortcuts[] = {
    {Hotkeys::Action::dictate, idOf(Hotkeys::Action::dictate), "Start or stop dictating"},
    {Hotkeys::Action::command, idOf(Hotkeys::Action::command), "Edit selection by voice"},
    {Hotkeys::Action::pasteLast, idOf(Hotkeys::Action::pasteLast), "Paste last again"},
    {Hotkeys::Action::exactWords, idOf(Hotkeys::Action::exactWords), "Swap the last paste for the exact words"},
};
}  // namespace

std::optional<std::string> portalTrigger(const Chord& chord) {
    // A modifier key alone is no shortcut; letters are named in lower case ("v", as keysyms are).
    if (chord.keysym == 0 || modifierKeyForKeysym(chord.keysym)) return std::nullopt;
    char name[64];
    if (xkb_keysym_get_name(xkb_keysym_to_lower(chord.keysym), name, sizeof name) <= 0) return std::nullopt;
    // The modifiers go in a fixed order, so equal chords give equal text: Alt+Ctrl+V and
    // Ctrl+Alt+V both become "CTRL+ALT+v". PortalShortcuts::grab compares these texts to tell
    // whether its session can stay.
    std::string text;
    if (chord.modifiers.has(Modifier::ctrl)) text += "CTRL+";
    if (chord.modifiers.has(Modifier::alt)) text += "ALT+";
    if (chord.modifiers.has(Modifier::shift)) text += "SHIFT+";
    if (chord.modifiers.has(Modifier::super)) text += "LOGO+";
    return text + name;
}

std::optional<std::string> portalShortcutId(uint32_t action) {
    for (const auto& s : shortcuts)
        if (static_cast<uint32_t>(s.action) == action) return std::string(s.id);
    return std::nullopt;
}

// The reverse of portalShortcutId, for ids that arrive in portal signals and answers. An id
// without a row gives nothing, and the callers in PortalShortcuts then skip that entry.
std::optional<uint32_t> actionForPortalShortcut(const std::string& id) {
    for (const auto& s : shortcuts)
        if (id == s.id) return static_cast<uint32_t>(s.action);
    return std::nullopt;
}

std::string portalShortcutDescription(uint32_t action) {
    for (const auto& s : shortcuts)
        if (static_cast<uint32_t>(s.action) == action) return s.description;
    return "";
}

}  // namespace tarnwick
