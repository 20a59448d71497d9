#include "shortcuts/KeySyms.h"

namespace tarnwick {

namespace {
struct Pair {
    uint32_t code;
    uint32_t keysym;
};
// Stored key code → keysym. Letters and digits are their ASCII keysyms.
constexpr Pair table[] = {
    {0, 'a'}, {1, 's'}, {2, 'd'}, {3, 'f'}, {4, 'h'}, {5, 'g'}, {6, 'z'}, {7, 'x'}, {8, 'c'}, {9, 'v'},
    {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {18, '1'}, {19, '2'},
    {20, '3'}, {21, '4'}, {22, '6'}, {23, '5'}, {24, '='}, {25, '9'}, {26, '7'}, {27, '-'}, {28, '8'},
    {29, '0'}, {30, ']'}, {31, 'o'}, {32, 'u'}, {33, '['}, {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'},
    {39, '\''}, {40, 'k'}, {41, ';'}, {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'}, {47, '.'},
    {50, '`'}, {49, ' '},
    {36, 0xff0d},   // Return
    {48, 0xff09},   // Tab
    {51, 0xff08},   // BackSpace ("Delete" on the stored keyboard)
    {53, 0xff1b},   // Escape
    {117, 0xffff},  // Delete (forward)
    {115, 0xff50},  // Home
    {119, 0xff57},  // End
    {116, 0xff55},  // Prior
    {121, 0xff56},  // Next
    {123, 0xff51},  // Left
    {124, 0xff53},  // Right
    {125, 0xff54},  // Down
    {126, 0xff52},  // Up
    {76, 0xff8d},   // KP_Enter
    {114, 0xff6a},  // Help
    {0x90, 0xff63}, // Insert
    // F1…F19
    {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0}, {118, 0xffc1}, {96, 0xffc2}, {97, 0xffc3}, {98, 0xffc4},
    {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9}, {105, 0xffca}, {107, 0xffcb},
    {113, 0xffcc}, {106, 0xffcd}, {64, 0xffce}, {79, 0xffcf}, {80, 0xffd0},
    // Modifiers
    {56, keysyms::shiftL}, {60, keysyms::shiftR}, {59, keysyms::controlL}, {62, keysyms::controlR},
    {58, keysyms::altL}, {61, keysyms::altR}, {55, keysyms::superL}, {54, keysyms::superR},
};
}  // namespace

std::optional<uint32_t> keysymForKeyCode(uint32_t keyCode) {
    for (auto& p : table)
        if (p.code == keyCode) return p.keysym;
    return std::nullopt;
}

std::optional<uint32_t> keyCodeForKeysym(uint32_t keysym) {
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    switch (keysym) {
        case keysyms::level3Shift:
        case keysyms::modeSwitch:
        case keysyms::metaR: return 61;
        case keysyms::metaL: return 58;
        case 0xff0a: return 36;  // Linefeed
        case 0xfe20: return 48;  // ISO_Left_Tab (Shift+Tab)
        case 0xff9f: return 117; // KP_Delete
        default: break;
    }
    for (auto& p : table)
        if (p.keysym == keysym) return p.code;
    return std::nullopt;
}

}  // namespace tarnwick
