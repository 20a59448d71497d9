#include "shortcuts/portal/PortalTriggers.h"

#include "shortcuts/ActionNames.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"

namespace tarnwick {

namespace {
// Keysym names of the keys a stored key code can stand for (letters and digits are their own).
struct Named {
    uint32_t keysym;
    const char* name;
};
constexpr Named keysymNames[] = {
    {' ', "space"},       {'=', "equal"},         {'-', "minus"},     {']', "bracketright"}, {'[', "bracketleft"},
    {'\'', "apostrophe"}, {';', "semicolon"},     {'\\', "backslash"}, {',', "comma"},        {'/', "slash"},
    {'.', "period"},      {'`', "grave"},         {0xff0d, "Return"}, {0xff09, "Tab"},       {0xff08, "BackSpace"},
    {0xff1b, "Escape"},   {0xffff, "Delete"},     {0xff50, "Home"},   {0xff57, "End"},       {0xff55, "Prior"},
    {0xff56, "Next"},     {0xff51, "Left"},       {0xff53, "Right"},  {0xff54, "Down"},      {0xff52, "Up"},
    {0xff8d, "KP_Enter"}, {0xff6a, "Help"},
};

std::optional<std::string> keysymName(uint32_t keysym) {
    if ((keysym >= 'a' && keysym <= 'z') || (keysym >= '0' && keysym <= '9')) return std::string(1, char(keysym));
    if (keysym >= 0xffbe && keysym <= 0xffd0) return "F" + std::to_string(keysym - 0xffbe + 1);
    for (const auto& n : keysymNames)
        if (n.keysym == keysym) return std::string(n.name);
    return std::nullopt;
}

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

std::optional<std::string> portalTrigger(uint32_t keyCode, uint32_t mask) {
    auto keysym = keysymForKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    auto name = keysymName(*keysym);
    if (!name) return std::nullopt;  // a modifier key alone
    std::string text;
    if (mask & mods::control) text += "CTRL+";
    if (mask & mods::option) text += "ALT+";
    if (mask & mods::shift) text += "SHIFT+";
    if (mask & mods::command) text += "LOGO+";
    return text + *name;
}

std::optional<std::string> portalShortcutId(uint32_t action) {
    for (const auto& s : shortcuts)
        if (static_cast<uint32_t>(s.action) == action) return std::string(s.id);
    return std::nullopt;
}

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
