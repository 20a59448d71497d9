#include "shortcuts/Trigger.h"

#include "shortcuts/KeySyms.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unicode/unistr.h>

namespace tarnwick {

std::string_view rawValue(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return "fn";
        case HoldKey::rightOption: return "rightOption";
        case HoldKey::rightCommand: return "rightCommand";
        case HoldKey::rightControl: return "rightControl";
    }
    return "";
}

std::optional<HoldKey> holdKeyFromRaw(std::string_view raw) {
    for (HoldKey k : allHoldKeys)
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

uint32_t keyCode(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return 63;
        case HoldKey::rightOption: return 61;
        case HoldKey::rightCommand: return 54;
        case HoldKey::rightControl: return 62;
    }
    return 0;
}

uint64_t modifierFlag(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return eventFlags::function;
        case HoldKey::rightOption: return eventFlags::option;
        case HoldKey::rightCommand: return eventFlags::command;
        case HoldKey::rightControl: return eventFlags::control;
    }
    return 0;
}

std::string_view label(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return "Hold Fn";
        case HoldKey::rightOption: return "Hold Right Alt";
        case HoldKey::rightCommand: return "Hold Right Super";
        case HoldKey::rightControl: return "Hold Right Ctrl";
    }
    return "";
}

namespace {
struct NamedKey {
    uint32_t code;
    const char* name;
};
constexpr NamedKey functionKeys[] = {
    {122, "F1"}, {120, "F2"}, {99, "F3"},   {118, "F4"},  {96, "F5"},   {97, "F6"},  {98, "F7"},
    {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"},
    {113, "F15"}, {106, "F16"}, {64, "F17"}, {79, "F18"},  {80, "F19"},
};
constexpr NamedKey namedKeys[] = {
    {49, "Space"}, {36, "Return"}, {48, "Tab"}, {53, "Esc"}, {51, "Delete"},
    {123, "\u2190"}, {124, "\u2192"}, {126, "\u2191"}, {125, "\u2193"}, {50, "`"},
};

std::string_view lookup(const auto& table, uint32_t code) {
    for (const auto& k : table)
        if (k.code == code) return k.name;
    return {};
}

std::string upperCased(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(out);
    return out;
}
}  // namespace

std::string_view functionKeyName(uint32_t keyCode) { return lookup(functionKeys, keyCode); }

std::string keyDisplayName(uint32_t keyCode, std::string_view keyName) {
    // Stored names keep the recorder's own spelling; these are the ones Linux keyboards and
    // desktops write differently.
    struct Shown {
        std::string_view stored;
        std::string_view shown;
    };
    static constexpr Shown arrowsAndDelete[] = {
        {"\u2190", "Left"}, {"\u2192", "Right"}, {"\u2191", "Up"}, {"\u2193", "Down"}, {"\u2326", "Delete"},
    };
    for (const auto& s : arrowsAndDelete)
        if (keyName == s.stored) return std::string(s.shown);
    // The key left of the backspace position is called Delete on the stored keyboard.
    if (keyCode == 51 && keyName == "Delete") return "Backspace";
    return std::string(keyName);
}

std::string shortcutText(uint32_t mask, std::string_view keyName) {
    std::string text;
    auto add = [&](uint32_t bit, const char* name) {
        if (mask & bit) text += std::string(name) + "+";
    };
    add(mods::control, "Ctrl");
    add(mods::option, "Alt");
    add(mods::shift, "Shift");
    add(mods::command, "Super");
    return text + std::string(keyName);
}

std::string Trigger::label() const {
    if (hold) return std::string(tarnwick::label(*hold));
    return shortcutText(mods, keyDisplayName(keyCode, keyName));
}

std::optional<Trigger> Trigger::fromEvent(const KeyEvent& event) {
    uint32_t mask = 0;
    if (event.modifierFlags & eventFlags::control) mask |= mods::control;
    if (event.modifierFlags & eventFlags::option) mask |= mods::option;
    if (event.modifierFlags & eventFlags::shift) mask |= mods::shift;
    if (event.modifierFlags & eventFlags::command) mask |= mods::command;

    auto function = functionKeyName(event.keyCode);
    bool hasChordModifier = mask & (mods::command | mods::option | mods::control);
    if (!hasChordModifier && function.empty()) return std::nullopt;

    Trigger t{event.keyCode, mask, "", std::nullopt};
    if (!function.empty()) t.keyName = function;
    else if (auto named = lookup(namedKeys, event.keyCode); !named.empty()) t.keyName = named;
    else if (!event.charactersIgnoringModifiers.empty()) t.keyName = upperCased(event.charactersIgnoringModifiers);
    else t.keyName = "Key " + std::to_string(event.keyCode);
    return t;
}

Trigger Trigger::defaultDictate() { return Trigger{keyCodes::space, mods::option, "Space", std::nullopt}; }
Trigger Trigger::defaultEdit() { return Trigger{keyCodes::space, mods::option | mods::shift, "Space", std::nullopt}; }

const std::vector<Trigger>& Trigger::dictatePresets() {
    static const std::vector<Trigger> presets{
        {keyCodes::space, 0x0800, "Space", std::nullopt}, {keyCodes::space, 0x1800, "Space", std::nullopt},
        {keyCodes::space, 0x0300, "Space", std::nullopt}, holding(HoldKey::fn),
        holding(HoldKey::rightOption),                   holding(HoldKey::rightCommand),
    };
    return presets;
}

bool holdKeyAvailable(HoldKey key) { return keysymForKeyCode(keyCode(key)).has_value(); }

bool Trigger::available() const { return hold ? holdKeyAvailable(*hold) : keysymForKeyCode(keyCode).has_value(); }

std::vector<Trigger> Trigger::offered(const std::vector<Trigger>& presets) {
    std::vector<Trigger> out;
    for (const auto& t : presets)
        if (t.available()) out.push_back(t);
    return out;
}

const std::vector<Trigger>& Trigger::editPresets() {
    static const std::vector<Trigger> presets{
        {keyCodes::space, 0x0A00, "Space", std::nullopt},
        holding(HoldKey::rightControl),
        {keyCodes::space, 0x1A00, "Space", std::nullopt},
    };
    return presets;
}

void to_json(nlohmann::json& j, const Trigger& t) {
    j = {{"keyCode", t.keyCode}, {"mods", t.mods}, {"keyName", t.keyName}};
    if (t.hold) j["hold"] = rawValue(*t.hold);
}

void from_json(const nlohmann::json& j, Trigger& t) {
    if (!j.is_object()) throw std::invalid_argument("trigger is not an object");
    const auto& code = j.at("keyCode");
    const auto& mask = j.at("mods");
    if (!code.is_number_unsigned() || !mask.is_number_unsigned() || code.get<uint64_t>() > UINT32_MAX ||
        mask.get<uint64_t>() > UINT32_MAX)
        throw std::invalid_argument("trigger key code or mods out of range");
    t.keyCode = code.get<uint32_t>();
    t.mods = mask.get<uint32_t>();
    t.keyName = j.at("keyName").get<std::string>();
    t.hold.reset();
    if (auto it = j.find("hold"); it != j.end() && !it->is_null()) {
        auto key = holdKeyFromRaw(it->get<std::string>());
        if (!key) throw std::invalid_argument("unknown hold key");
        t.hold = key;
    }
}

}  // namespace tarnwick

size_t std::hash<tarnwick::Trigger>::operator()(const tarnwick::Trigger& t) const noexcept {
    size_t h = std::hash<std::string>{}(t.keyName);
    h ^= (size_t(t.keyCode) << 1) ^ (size_t(t.mods) << 17);
    h ^= t.hold ? (size_t(*t.hold) + 1) << 40 : 0;
    return h;
}
