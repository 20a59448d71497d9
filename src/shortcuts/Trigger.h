#pragma once
// A shortcut: a key combination (key code and modifier mask in the product's own numbering,
// the one stored in preferences) or a modifier key held on its own. The X11 translation lives
// with the hotkey monitor; everything here is platform-neutral data.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Modifier mask bits of a stored trigger.
namespace mods {
inline constexpr uint32_t command = 0x0100;
inline constexpr uint32_t shift = 0x0200;
inline constexpr uint32_t option = 0x0800;
inline constexpr uint32_t control = 0x1000;
}  // namespace mods

// Modifier flags of a key event (device-independent flags in the stored numbering).
namespace eventFlags {
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t function = 0x800000;
}  // namespace eventFlags

// Key codes used by name in the program.
namespace keyCodes {
inline constexpr uint32_t space = 49;
inline constexpr uint32_t v = 9;
inline constexpr uint32_t c = 8;
inline constexpr uint32_t z = 6;
inline constexpr uint32_t escape = 53;
inline constexpr uint32_t backspace = 51;
// Insert, which the stored keyboard lacks (its Help key sits there): a code of its own.
inline constexpr uint32_t insert = 0x90;
}  // namespace keyCodes

enum class HoldKey { fn, rightOption, rightCommand, rightControl };

inline constexpr std::array<HoldKey, 4> allHoldKeys{HoldKey::fn, HoldKey::rightOption, HoldKey::rightCommand,
                                                    HoldKey::rightControl};

std::string_view rawValue(HoldKey key);
std::optional<HoldKey> holdKeyFromRaw(std::string_view raw);
uint32_t keyCode(HoldKey key);       // 63, 61, 54, 62
uint64_t modifierFlag(HoldKey key);  // the event flag set while it is down
std::string_view label(HoldKey key); // "Hold Right Alt", "Hold Right Ctrl", ...
// Whether this desktop reports the key at all: X11 has no key event for fn (the keyboard
// handles it itself), so a fn trigger could never fire.
bool holdKeyAvailable(HoldKey key);

// A key-down as the shortcut recorder sees it, in the stored numbering.
struct KeyEvent {
    uint32_t keyCode = 0;
    uint64_t modifierFlags = 0;
    std::string charactersIgnoringModifiers;
};

struct Trigger {
    uint32_t keyCode = 0;
    uint32_t mods = 0;
    std::string keyName;
    std::optional<HoldKey> hold;

    // How the shortcut is shown everywhere (menus, picker, help lines, hints): "Alt+Space",
    // "Ctrl+Alt+Shift+Space", "Hold Right Ctrl". The stored fields are never changed for it.
    std::string label() const;
    // The trigger a pressed key makes while recording a shortcut, or nothing when the key is
    // not acceptable (no Command, Option or Control, and not a function key).
    static std::optional<Trigger> fromEvent(const KeyEvent& event);

    static Trigger holding(HoldKey key) { return Trigger{0, 0, "", key}; }
    static Trigger defaultDictate();
    static Trigger defaultEdit();
    static const std::vector<Trigger>& dictatePresets();
    static const std::vector<Trigger>& editPresets();
    // Whether the trigger can fire on this desktop: its key exists here.
    bool available() const;
    // The presets of a list that can fire here, in order.
    static std::vector<Trigger> offered(const std::vector<Trigger>& presets);

    bool operator==(const Trigger&) const = default;
};

// A key's name as Linux keyboards print it ("Left" for a stored "←", "Backspace" for the
// stored "Delete" of key 51); other names are shown as stored.
std::string keyDisplayName(uint32_t keyCode, std::string_view keyName);
// Modifiers of a stored mask joined to the key's name, in the order Linux desktops write them:
// Ctrl, Alt, Shift, Super ("Ctrl+Alt+V"). Only the key's name when no modifier is set.
std::string shortcutText(uint32_t mods, std::string_view keyName);

// The function-key name of a key code ("F1"…"F19"), or empty.
std::string_view functionKeyName(uint32_t keyCode);

void to_json(nlohmann::json& j, const Trigger& t);
void from_json(const nlohmann::json& j, Trigger& t);  // throws when the object does not decode

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Trigger> {
    size_t operator()(const tarnwick::Trigger& t) const noexcept;
};
