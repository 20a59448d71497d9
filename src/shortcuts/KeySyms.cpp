/*
 * Turns keysyms into the names shown to the user, and translates modifier keysyms to a modifier
 * with its side and back. A name comes from the table when listed there, else from arithmetic on
 * the keysym, and failing both it is the number in hex. The two modifier translations are not
 * exact inverses: Meta_L goes in as left Alt and comes back as Alt_L.
 */
#include "shortcuts/KeySyms.h"

#include <unicode/unistr.h>
#include <cstdio>
#include <string_view>

namespace tarnwick {

namespace {
struct Named {
    uint32_t keysym;
    std::string_view name;
};
constexpr Named namedKeys[] = {
    {XKB_KEY_space, "Space"},    {XKB_KEY_Return, "Return"},       {XKB_KEY_Tab, "Tab"},
    {XKB_KEY_Escape, "Esc"},     {XKB_KEY_BackSpace, "Backspace"}, {XKB_KEY_Delete, "Delete"},
    {XKB_KEY_Left, "Left"},      {XKB_KEY_Right, "Right"},         {XKB_KEY_Up, "Up"},
    {XKB_KEY_Down, "Down"},      {XKB_KEY_Home, "Home"},           {XKB_KEY_End, "End"},
    {XKB_KEY_Prior, "Page Up"},  {XKB_KEY_Next, "Page Down"},      {XKB_KEY_Insert, "Insert"},
    {XKB_KEY_KP_Enter, "Enter"}, {XKB_KEY_Help, "Help"},
};

// Copies the text first, because toUpper() changes the string it is called on.
std::string upperCased(const icu::UnicodeString& text) {
    std::string out;
    icu::UnicodeString(text).toUpper().toUTF8String(out);
    return out;
}
}  // namespace

std::string keyName(uint32_t keysym) {
    for (const auto& k : namedKeys)
        if (k.keysym == keysym) return std::string(k.name);
    // Function keysyms are consecutive, so the distance from F1 gives the number: F5 lies 4 past
    // F1, and 4 + 1 prints "F5".
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35) return "F" + std::to_string(keysym - XKB_KEY_F1 + 1);
    // Latin-1 keysyms are their code points; other characters are 0x01000000 plus theirs.
    UChar32 character = -1;
    // The ranges leave out space, which the table names, and the control characters and no-break
    // space from 0x7f to 0xa0, which have no visible form. In the second branch 0x010020ac becomes
    // 0x20ac, the euro sign.
    if ((keysym >= 0x21 && keysym <= 0x7e) || (keysym >= 0xa1 && keysym <= 0xff)) character = UChar32(keysym);
    else if (keysym >= 0x01000100 && keysym <= 0x0110ffff) character = UChar32(keysym - 0x01000000);
    if (character >= 0) return upperCased(icu::UnicodeString(character));
    // Six characters, at most eight hex digits and the terminator need 15 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "Key 0x%x", unsigned(keysym));
    return text;
}

bool isFunctionKey(uint32_t keysym) { return keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F19; }

std::optional<ModifierKey> modifierKeyForKeysym(uint32_t keysym) {
    switch (keysym) {
        case XKB_KEY_Control_L: return ModifierKey{Modifier::ctrl, Side::left};
        case XKB_KEY_Control_R: return ModifierKey{Modifier::ctrl, Side::right};
        case XKB_KEY_Shift_L: return ModifierKey{Modifier::shift, Side::left};
        case XKB_KEY_Shift_R: return ModifierKey{Modifier::shift, Side::right};
        case XKB_KEY_Alt_L:
        case XKB_KEY_Meta_L: return ModifierKey{Modifier::alt, Side::left};
        case XKB_KEY_Alt_R:
        case XKB_KEY_Meta_R:
        case XKB_KEY_ISO_Level3_Shift:
        case XKB_KEY_Mode_switch: return ModifierKey{Modifier::alt, Side::right};
        case XKB_KEY_Super_L: return ModifierKey{Modifier::super, Side::left};
        case XKB_KEY_Super_R: return ModifierKey{Modifier::super, Side::right};
        default: return std::nullopt;
    }
}

uint32_t keysymOf(Modifier modifier, Side side) {
    const bool left = side == Side::left;
    switch (modifier) {
        case Modifier::ctrl: return left ? XKB_KEY_Control_L : XKB_KEY_Control_R;
        case Modifier::alt: return left ? XKB_KEY_Alt_L : XKB_KEY_Alt_R;
        case Modifier::shift: return left ? XKB_KEY_Shift_L : XKB_KEY_Shift_R;
        case Modifier::super: return left ? XKB_KEY_Super_L : XKB_KEY_Super_R;
    }
    // Reached only by a value outside the four modifiers; 0 is NoSymbol.
    return 0;
}

}  // namespace tarnwick
