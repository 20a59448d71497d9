#pragma once
// What the core knows of XKB keysyms (values fixed by the X protocol, spelled by xkbcommon's
// header, which needs no library): the names keys are shown by, and which keysyms are the
// modifier keys.
#include "shortcuts/Trigger.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// A key's name as Linux keyboards and desktops print it: "Space", "Left", "Backspace",
// "Delete", "F5"; a character key is its character in upper case ("V", "`", "SS" for ß).
std::string keyName(uint32_t keysym);
// F1 to F19: the keys accepted as a shortcut without a modifier.
bool isFunctionKey(uint32_t keysym);
// The modifier key a keysym stands for. Meta, ISO_Level3_Shift (AltGr) and Mode_switch count as
// Alt on their side, since that is where the desktop puts them.
std::optional<ModifierKey> modifierKeyForKeysym(uint32_t keysym);
// A modifier's keysym on one side; chords are typed with the left-hand ones: Control_L, Alt_L,
// Shift_L, Super_L.
uint32_t keysymOf(Modifier modifier, Side side = Side::left);

}  // namespace tarnwick
