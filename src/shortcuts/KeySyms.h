#pragma once
// Stored key codes (the ANSI keyboard positions the preferences keep) and the X11 keysyms
// they stand for. Keysym values are fixed by the X protocol, so the table needs no X headers.
#include <cstdint>
#include <optional>

namespace tarnwick {

// The keysym a stored key code types (lower-case for letters), or nothing for a code without
// one (fn, for instance, has no X11 key).
std::optional<uint32_t> keysymForKeyCode(uint32_t keyCode);
// The stored key code of a keysym, upper- and lower-case letters alike. Modifier keysyms map
// to the left- and right-hand codes (Alt_R and ISO_Level3_Shift are right Option).
std::optional<uint32_t> keyCodeForKeysym(uint32_t keysym);

// Modifier-key keysyms, used to tell the hold keys apart.
namespace keysyms {
inline constexpr uint32_t shiftL = 0xffe1, shiftR = 0xffe2, controlL = 0xffe3, controlR = 0xffe4;
inline constexpr uint32_t metaL = 0xffe7, metaR = 0xffe8, altL = 0xffe9, altR = 0xffea;
inline constexpr uint32_t superL = 0xffeb, superR = 0xffec, level3Shift = 0xfe03, modeSwitch = 0xff7e;
}  // namespace keysyms

}  // namespace tarnwick
