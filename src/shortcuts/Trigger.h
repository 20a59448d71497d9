#pragma once
// A shortcut in the desktop's own terms: an XKB keysym with named modifiers (Ctrl, Alt, Shift,
// Super), or a modifier key held on its own (right Alt, right Super, right Ctrl). Every adapter
// (X11 grabs, the portal, GNOME's keybindings, synthesized keys, the picker) maps from this one
// vocabulary; the numbering kept in the preferences is converted once, by the store.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class Modifier : uint8_t { ctrl = 1, alt = 2, shift = 4, super = 8 };

// A set of modifiers: `Modifier::ctrl | Modifier::alt`.
class Modifiers {
public:
    constexpr Modifiers() = default;
    constexpr Modifiers(Modifier m) : bits_(static_cast<uint8_t>(m)) {}
    constexpr Modifiers operator|(Modifiers other) const { return fromBits(bits_ | other.bits_); }
    constexpr bool has(Modifier m) const { return bits_ & static_cast<uint8_t>(m); }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr uint8_t bits() const { return bits_; }
    bool operator==(const Modifiers&) const = default;

private:
    static constexpr Modifiers fromBits(unsigned bits) {
        Modifiers m;
        m.bits_ = static_cast<uint8_t>(bits);
        return m;
    }
    uint8_t bits_ = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) { return Modifiers(a) | b; }

// The order desktops write modifiers in: Ctrl, Alt, Shift, Super.
inline constexpr std::array<Modifier, 4> allModifiers{Modifier::ctrl, Modifier::alt, Modifier::shift, Modifier::super};

// One physical modifier key: which modifier, on which side of the keyboard.
enum class Side : uint8_t { left, right };
struct ModifierKey {
    Modifier modifier;
    Side side;
    bool operator==(const ModifierKey&) const = default;
};

// A keysym with the modifiers held for it: what a grab waits for, or what the program types.
struct Chord {
    uint32_t keysym = 0;  // lower-case for letters; 0 (NoSymbol) for a key this desktop lacks
    Modifiers modifiers;

    // "Ctrl+Alt+V", "Shift+Insert", "Super+Left".
    std::string label() const;
    bool operator==(const Chord&) const = default;

    // The chords the program sends to the focused application.
    static const Chord paste;          // Ctrl+V
    static const Chord copy;           // Ctrl+C
    static const Chord undo;           // Ctrl+Z
    static const Chord terminalPaste;  // Ctrl+Shift+V, the clipboard in most terminals
    static const Chord primaryPaste;   // Shift+Insert, the primary selection (xterm, urxvt)
    static const Chord backspace;      // one character erased
};

enum class HoldKey { fn, rightAlt, rightSuper, rightCtrl };

inline constexpr std::array<HoldKey, 4> allHoldKeys{HoldKey::fn, HoldKey::rightAlt, HoldKey::rightSuper, HoldKey::rightCtrl};

// The modifier key a hold key is; nothing for fn, which the keyboard handles itself on Linux.
std::optional<ModifierKey> modifierKey(HoldKey key);
std::string_view label(HoldKey key);  // "Hold Right Alt", "Hold Right Ctrl", ...
// Whether this desktop reports the key at all: X11 has no key event for fn (the keyboard
// handles it itself), so a fn trigger could never fire.
bool holdKeyAvailable(HoldKey key);

// A key-down as the shortcut recorder sees it.
struct KeyEvent {
    uint32_t keysym = 0;
    Modifiers modifiers;
};

struct Trigger {
    Chord chord;
    std::optional<HoldKey> hold;

    // How the shortcut is shown everywhere (menus, picker, help lines, hints, the command
    // line): "Alt+Space", "Ctrl+Alt+Shift+Space", "Hold Right Ctrl".
    std::string label() const;
    // The trigger a pressed key makes while recording a shortcut, or nothing when the key is
    // not acceptable (no Ctrl, Alt or Super, and not a function key).
    static std::optional<Trigger> fromEvent(const KeyEvent& event);

    static Trigger pressing(uint32_t keysym, Modifiers modifiers = {}) { return Trigger{{keysym, modifiers}, {}}; }
    static Trigger holding(HoldKey key) { return Trigger{{}, key}; }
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

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::Trigger> {
    size_t operator()(const tarnwick::Trigger& t) const noexcept;
};
