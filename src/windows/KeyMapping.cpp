#include "windows/KeyMapping.h"

#include <string_view>

namespace tarnwick {

namespace {

struct Key {
    uint32_t code;
    std::string_view characters;
};

// US positions of the letters and digits in the stored numbering.
constexpr uint32_t letterCodes[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                      45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
constexpr uint32_t digitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view digits = "0123456789";
constexpr uint32_t functionCodes[19] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                        103, 111, 105, 107, 113, 106, 64, 79, 80};

std::optional<Key> fromQtKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        int i = key - Qt::Key_A;
        return Key{letterCodes[i], letters.substr(i, 1)};
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        int i = key - Qt::Key_0;
        return Key{digitCodes[i], digits.substr(i, 1)};
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F19) return Key{functionCodes[key - Qt::Key_F1], ""};
    switch (key) {
    case Qt::Key_Space: return Key{49, " "};
    case Qt::Key_Return: return Key{36, "\r"};
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return Key{48, "\t"};
    case Qt::Key_Escape: return Key{53, "\x1b"};
    case Qt::Key_Backspace: return Key{51, "\x7f"};
    case Qt::Key_Delete: return Key{117, "\xe2\x8c\xa6"};  // ⌦, the forward-delete key
    case Qt::Key_Left: return Key{123, ""};
    case Qt::Key_Right: return Key{124, ""};
    case Qt::Key_Down: return Key{125, ""};
    case Qt::Key_Up: return Key{126, ""};
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return Key{50, "`"};
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return Key{27, "-"};
    case Qt::Key_Equal:
    case Qt::Key_Plus: return Key{24, "="};
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return Key{33, "["};
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return Key{30, "]"};
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return Key{42, "\\"};
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return Key{41, ";"};
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return Key{39, "'"};
    case Qt::Key_Comma:
    case Qt::Key_Less: return Key{43, ","};
    case Qt::Key_Period:
    case Qt::Key_Greater: return Key{47, "."};
    case Qt::Key_Slash:
    case Qt::Key_Question: return Key{44, "/"};
    // Shifted digits on a US keyboard: the key is the digit's.
    case Qt::Key_Exclam: return Key{18, "1"};
    case Qt::Key_At: return Key{19, "2"};
    case Qt::Key_NumberSign: return Key{20, "3"};
    case Qt::Key_Dollar: return Key{21, "4"};
    case Qt::Key_Percent: return Key{23, "5"};
    case Qt::Key_AsciiCircum: return Key{22, "6"};
    case Qt::Key_Ampersand: return Key{26, "7"};
    case Qt::Key_Asterisk: return Key{28, "8"};
    case Qt::Key_ParenLeft: return Key{25, "9"};
    case Qt::Key_ParenRight: return Key{29, "0"};
    default: return std::nullopt;
    }
}

// X11 key codes (evdev + 8) of the letter and digit positions, for layouts without Latin letters.
std::optional<Key> fromScanCode(quint32 scan) {
    constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    constexpr quint32 firsts[] = {24, 38, 52};
    for (int r = 0; r < 3; ++r)
        if (scan >= firsts[r] && scan < firsts[r] + rows[r].size()) {
            char c = rows[r][scan - firsts[r]];
            return fromQtKey(Qt::Key_A + (c - 'a'));
        }
    if (scan >= 10 && scan <= 19) return fromQtKey(scan == 19 ? Qt::Key_0 : Qt::Key_1 + int(scan - 10));
    return std::nullopt;
}

}  // namespace

uint64_t eventFlagsFromQt(Qt::KeyboardModifiers modifiers) {
    uint64_t flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= eventFlags::control;
    if (modifiers & Qt::AltModifier) flags |= eventFlags::option;
    if (modifiers & Qt::ShiftModifier) flags |= eventFlags::shift;
    if (modifiers & Qt::MetaModifier) flags |= eventFlags::command;
    return flags;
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
    auto key = fromQtKey(event.key());
    if (!key) key = fromScanCode(event.nativeScanCode());
    if (!key) return std::nullopt;
    return KeyEvent{key->code, eventFlagsFromQt(event.modifiers()), std::string(key->characters)};
}

}  // namespace tarnwick
