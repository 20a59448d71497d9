/*
 * Translates triggers to and from their stored form by searching three constant tables, for keys,
 * modifiers and hold keys, in both directions. Writing JSON from a Trigger goes through toStored
 * and then the StoredTrigger overload of to_json. Reading runs the other way: from_json checks the
 * shape and number ranges, fromStored looks the values up, and a failed lookup becomes an
 * exception. A hold key takes precedence over the key and modifiers in both directions.
 */
#include "store/StoredTrigger.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace tarnwick {

namespace {

// Stored key code, the keysym it stands for, and the name the recorder stored with it.
struct StoredKey {
    // Unique in the table, as is the keysym, so a search from either side finds at most one row.
    // Numbers without a row, such as 10, make fromStored return nothing.
    uint32_t code;
    uint32_t keysym;
    std::string_view name;
};
// clang-format off
constexpr StoredKey storedKeys[] = {
    {0, XKB_KEY_a, "A"},   {11, XKB_KEY_b, "B"}, {8, XKB_KEY_c, "C"},   {2, XKB_KEY_d, "D"},  {14, XKB_KEY_e, "E"},
    {3, XKB_KEY_f, "F"},   {5, XKB_KEY_g, "G"},  {4, XKB_KEY_h, "H"},   {34, XKB_KEY_i, "I"}, {38, XKB_KEY_j, "J"},
    {40, XKB_KEY_k, "K"},  {37, XKB_KEY_l, "L"}, {46, XKB_KEY_m, "M"},  {45, XKB_KEY_n, "N"}, {31, XKB_KEY_o, "O"},
    {35, XKB_KEY_p, "P"},  {12, XKB_KEY_q, "Q"}, {15, XKB_KEY_r, "R"},  {1, XKB_KEY_s, "S"},  {17, XKB_KEY_t, "T"},
    {32, XKB_KEY_u, "U"},  {9, XKB_KEY_v, "V"},  {13, XKB_KEY_w, "W"},  {7, XKB_KEY_x, "X"},  {16, XKB_KEY_y, "Y"},
    {6, XKB_KEY_z, "Z"},
    {29, XKB_KEY_0, "0"},  {18, XKB_KEY_1, "1"}, {19, XKB_KEY_2, "2"},  {20, XKB_KEY_3, "3"}, {21, XKB_KEY_4, "4"},
    {23, XKB_KEY_5, "5"},  {22, XKB_KEY_6, "6"}, {26, XKB_KEY_7, "7"},  {28, XKB_KEY_8, "8"}, {25, XKB_KEY_9, "9"},
    {24, XKB_KEY_equal, "="},      {27, XKB_KEY_minus, "-"},      {30, XKB_KEY_bracketright, "]"},
    {33, XKB_KEY_bracketleft, "["}, {39, XKB_KEY_apostrophe, "'"}, {41, XKB_KEY_semicolon, ";"},
    {42, XKB_KEY_backslash, "\\"},  {43, XKB_KEY_comma, ","},      {44, XKB_KEY_slash, "/"},
    {47, XKB_KEY_period, "."},      {50, XKB_KEY_grave, "`"},
    {49, XKB_KEY_space, "Space"},   {36, XKB_KEY_Return, "Return"}, {48, XKB_KEY_Tab, "Tab"},
    {53, XKB_KEY_Escape, "Esc"},
    {51, XKB_KEY_BackSpace, "Delete"},  // the stored keyboard calls the key left of it Delete
    {117, XKB_KEY_Delete, "\u2326"},
    {123, XKB_KEY_Left, "\u2190"},  {124, XKB_KEY_Right, "\u2192"}, {125, XKB_KEY_Down, "\u2193"},
    {126, XKB_KEY_Up, "\u2191"},
    // Keys the recorder does not take, which a stored trigger may still name.
    {115, XKB_KEY_Home, "\u2196"},  {119, XKB_KEY_End, "\u2198"},    {116, XKB_KEY_Prior, "\u21DE"},
    {121, XKB_KEY_Next, "\u21DF"},  {76, XKB_KEY_KP_Enter, "\u2324"}, {114, XKB_KEY_Help, "Help"},
    {0x90, XKB_KEY_Insert, "Insert"},  // the stored keyboard has none: a code of its own
    {122, XKB_KEY_F1, "F1"},   {120, XKB_KEY_F2, "F2"},   {99, XKB_KEY_F3, "F3"},   {118, XKB_KEY_F4, "F4"},
    {96, XKB_KEY_F5, "F5"},    {97, XKB_KEY_F6, "F6"},    {98, XKB_KEY_F7, "F7"},   {100, XKB_KEY_F8, "F8"},
    {101, XKB_KEY_F9, "F9"},   {109, XKB_KEY_F10, "F10"}, {103, XKB_KEY_F11, "F11"}, {111, XKB_KEY_F12, "F12"},
    {105, XKB_KEY_F13, "F13"}, {107, XKB_KEY_F14, "F14"}, {113, XKB_KEY_F15, "F15"}, {106, XKB_KEY_F16, "F16"},
    {64, XKB_KEY_F17, "F17"},  {79, XKB_KEY_F18, "F18"},  {80, XKB_KEY_F19, "F19"},
};
// clang-format on

struct StoredModifier {
    // A single bit of the mask, so entries combine with OR: Ctrl (0x1000) and Shift (0x0200) are
    // stored as 0x1200.
    uint32_t bit;
    Modifier modifier;
};
constexpr StoredModifier storedModifiers[] = {
    {0x1000, Modifier::ctrl}, {0x0800, Modifier::alt}, {0x0200, Modifier::shift}, {0x0100, Modifier::super}};

struct StoredHold {
    HoldKey key;
    std::string_view raw;
};
constexpr StoredHold storedHolds[] = {
    {HoldKey::fn, "fn"},
    {HoldKey::rightAlt, "rightOption"},
    {HoldKey::rightSuper, "rightCommand"},
    {HoldKey::rightCtrl, "rightControl"},
};

}  // namespace

// A hold trigger leaves keyCode and mods at 0 and keyName empty, because its chord is not looked
// at. Ctrl+Space becomes keyCode 49, mods 0x1000, keyName "Space".
StoredTrigger toStored(const Trigger& trigger) {
    StoredTrigger out;
    if (trigger.hold) {
        for (const auto& h : storedHolds)
            if (h.key == *trigger.hold) out.hold = std::string(h.raw);
        return out;
    }
    for (const auto& m : storedModifiers)
        if (trigger.chord.modifiers.has(m.modifier)) out.mods |= m.bit;
    for (const auto& k : storedKeys)
        if (k.keysym == trigger.chord.keysym) {
            out.keyCode = k.code;
            out.keyName = k.name;
        }
    return out;
}

// The stored keyName is ignored; the key code alone decides the key. With keyCode 49 and mods
// 0x1200 the result is Ctrl+Shift+Space.
std::optional<Trigger> fromStored(const StoredTrigger& stored) {
    if (stored.hold) {
        for (const auto& h : storedHolds)
            if (h.raw == *stored.hold) return Trigger::holding(h.key);
        // An unknown hold name is refused here rather than falling through, since the key code
        // beside a hold key is just the default 0, which would read as the A key.
        return std::nullopt;
    }
    // Other bits of the mask never meant a key here, and are left out.
    Modifiers modifiers;
    for (const auto& m : storedModifiers)
        if (stored.mods & m.bit) modifiers = modifiers | m.modifier;
    for (const auto& k : storedKeys)
        if (k.code == stored.keyCode) return Trigger::pressing(k.keysym, modifiers);
    return std::nullopt;
}

void to_json(nlohmann::json& j, const StoredTrigger& t) {
    // Written for hold triggers too, because from_json requires all three members.
    j = {{"keyCode", t.keyCode}, {"mods", t.mods}, {"keyName", t.keyName}};
    if (t.hold) j["hold"] = *t.hold;
}

void from_json(const nlohmann::json& j, StoredTrigger& t) {
    if (!j.is_object()) throw std::invalid_argument("trigger is not an object");
    const auto& code = j.at("keyCode");
    const auto& mask = j.at("mods");
    // Compared as 64-bit values before narrowing: 4294967296 would otherwise wrap to 0 and turn
    // into the A key. Negative numbers and fractions fail the unsigned test.
    if (!code.is_number_unsigned() || !mask.is_number_unsigned() || code.get<uint64_t>() > UINT32_MAX ||
        mask.get<uint64_t>() > UINT32_MAX)
        throw std::invalid_argument("trigger key code or mods out of range");
    t.keyCode = code.get<uint32_t>();
    t.mods = mask.get<uint32_t>();
    t.keyName = j.at("keyName").get<std::string>();
    // The target may still carry a hold key from earlier use, so it is cleared first; a null
    // "hold" then counts as absent.
    t.hold.reset();
    if (auto it = j.find("hold"); it != j.end() && !it->is_null()) t.hold = it->get<std::string>();
}

void to_json(nlohmann::json& j, const Trigger& t) { j = toStored(t); }

void from_json(const nlohmann::json& j, Trigger& t) {
    // The target is assigned after the lookup succeeded, so a throw leaves the caller's trigger as
    // it was.
    auto trigger = fromStored(j.get<StoredTrigger>());
    if (!trigger) throw std::invalid_argument("trigger names an unknown key or hold key");
    t = *trigger;
}

}  // namespace tarnwick
