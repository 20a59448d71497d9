/*
 * Translates Qt key presses into X keysyms and the recorder's modifiers. keyEventFromQt first asks
 * fromQtKey, which goes by what the keyboard layout produced, and only when that has no answer
 * asks fromScanCode, which goes by where the key sits. If both fail there is no event. The
 * functions keep no state, and the caller asks isModifierKey separately, since keyEventFromQt does
 * not.
 */
#include "windows/KeyMapping.h"

#include "shortcuts/KeySyms.h"

#include <string_view>

namespace tarnwick {

namespace {

// The keysym of a key the recorder takes. Letters and digits are their own (lower-case)
// keysyms; a shifted symbol is the key it is typed on, on a US keyboard.
std::optional<uint32_t> fromQtKey(int key) {
    // Letters, digits and function keys run in the same order in Qt and in the keysyms, so an
    // offset is enough: Key_C is 2 past Key_A and gives XKB_KEY_c. Shift does not show in the
    // letter; it is carried by the modifiers.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint32_t(XKB_KEY_a + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint32_t(XKB_KEY_0 + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F19) return uint32_t(XKB_KEY_F1 + (key - Qt::Key_F1));
    switch (key) {
        case Qt::Key_Space: return XKB_KEY_space;
        case Qt::Key_Return: return XKB_KEY_Return;
        // Qt reports Shift+Tab as Backtab; both are the same key here, and Shift is still in the
        // modifiers.
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return XKB_KEY_Tab;
        case Qt::Key_Escape: return XKB_KEY_Escape;
        case Qt::Key_Backspace: return XKB_KEY_BackSpace;
        case Qt::Key_Delete: return XKB_KEY_Delete;
        case Qt::Key_Left: return XKB_KEY_Left;
        case Qt::Key_Right: return XKB_KEY_Right;
        case Qt::Key_Down: return XKB_KEY_Down;
        case Qt::Key_Up: return XKB_KEY_Up;
        case Qt::Key_QuoteLeft:
        case Qt::Key_AsciiTilde: return XKB_KEY_grave;
        case Qt::Key_Minus:
        case Qt::Key_Underscore: return XKB_KEY_minus;
        case Qt::Key_Equal:
        case Qt::Key_Plus: return XKB_KEY_equal;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft: return XKB_KEY_bracketleft;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight: return XKB_KEY_bracketright;
        case Qt::Key_Backslash:
        case Qt::Key_Bar: return XKB_KEY_backslash;
        case Qt::Key_Semicolon:
        case Qt::Key_Colon: return XKB_KEY_semicolon;
        case Qt::Key_Apostrophe:
        case Qt::Key_QuoteDbl: return XKB_KEY_apostrophe;
        case Qt::Key_Comma:
        case Qt::Key_Less: return XKB_KEY_comma;
        case Qt::Key_Period:
        case Qt::Key_Greater: return XKB_KEY_period;
        case Qt::Key_Slash:
        case Qt::Key_Question: return XKB_KEY_slash;
        // Shifted digits on a US keyboard: the key is the digit's.
        case Qt::Key_Exclam: return XKB_KEY_1;
        case Qt::Key_At: return XKB_KEY_2;
        case Qt::Key_NumberSign: return XKB_KEY_3;
        case Qt::Key_Dollar: return XKB_KEY_4;
        case Qt::Key_Percent: return XKB_KEY_5;
        case Qt::Key_AsciiCircum: return XKB_KEY_6;
        case Qt::Key_Ampersand: return XKB_KEY_7;
        case Qt::Key_Asterisk: return XKB_KEY_8;
        case Qt::Key_ParenLeft: return XKB_KEY_9;
        case Qt::Key_ParenRight: return XKB_KEY_0;
        default: return std::nullopt;
    }
}

// X11 key codes (evdev + 8) of the letter and digit positions, for layouts without Latin letters.
std::optional<uint32_t> fromScanCode(quint32 scan) {
    // Each string lists a row's keys from left to right and firsts holds the code of its first
    // key. Code 40 falls in the second row at 40 - 38 = 2, which is "d". Codes between the rows,
    // such as 34 or 47, match nothing. The character can be returned as it is because Latin letter
    // keysyms equal their ASCII codes.
    constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    constexpr quint32 firsts[] = {24, 38, 52};
    for (int r = 0; r < 3; ++r)
        if (scan >= firsts[r] && scan < firsts[r] + rows[r].size()) return uint32_t(rows[r][scan - firsts[r]]);
    // The digit row runs 1 to 9 and then 0, while the keysym of 0 comes before that of 1, so code
    // 19 needs its own case. Code 12 gives XKB_KEY_1 + 2, the key 3.
    if (scan >= 10 && scan <= 19) return scan == 19 ? XKB_KEY_0 : uint32_t(XKB_KEY_1 + (scan - 10));
    return std::nullopt;
}

}  // namespace

// Other Qt flags are dropped, among them the keypad one, so a 5 typed on the keypad gives the same
// event as the 5 in the digit row.
Modifiers modifiersFromQt(Qt::KeyboardModifiers modifiers) {
    Modifiers out;
    if (modifiers & Qt::ControlModifier) out = out | Modifier::ctrl;
    if (modifiers & Qt::AltModifier) out = out | Modifier::alt;
    if (modifiers & Qt::ShiftModifier) out = out | Modifier::shift;
    if (modifiers & Qt::MetaModifier) out = out | Modifier::super;
    return out;
}

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R: return true;
        default: return false;
    }
}

std::optional<KeyEvent> keyEventFromQt(const QKeyEvent& event) {
    auto keysym = fromQtKey(event.key());
    // The order matters: asking the position first would record the US letter on a layout that
    // moves Latin letters, such as AZERTY. On a Cyrillic layout the first lookup fails and code 38
    // gives "a".
    if (!keysym) keysym = fromScanCode(event.nativeScanCode());
    if (!keysym) return std::nullopt;
    return KeyEvent{*keysym, modifiersFromQt(event.modifiers())};
}

}  // namespace tarnwick
