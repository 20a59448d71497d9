/*
 * Builds the fixed chords, labels, presets and hash of shortcuts, and decides which pressed keys
 * may become one. A trigger is a hold key or a chord, and when a hold key is set, label() and
 * available() ignore the chord. Availability of a hold key rests on modifierKey(): one that maps
 * to no modifier key is unavailable, which is how offered() drops fn.
 */
#include "shortcuts/Trigger.h"

#include "shortcuts/KeySyms.h"

namespace tarnwick {

const Chord Chord::paste{XKB_KEY_v, Modifier::ctrl};
const Chord Chord::copy{XKB_KEY_c, Modifier::ctrl};
const Chord Chord::undo{XKB_KEY_z, Modifier::ctrl};
// The keysym stays the lower-case v; Shift is carried by the modifiers alone.
const Chord Chord::terminalPaste{XKB_KEY_v, Modifier::ctrl | Modifier::shift};
const Chord Chord::primaryPaste{XKB_KEY_Insert, Modifier::shift};
const Chord Chord::backspace{XKB_KEY_BackSpace, {}};

std::string Chord::label() const {
    std::string text;
    // The array sets the order, so Shift | Alt and Alt | Shift both read "Alt+Shift+".
    for (Modifier m : allModifiers) {
        if (!modifiers.has(m)) continue;
        switch (m) {
            case Modifier::ctrl: text += "Ctrl+"; break;
            case Modifier::alt: text += "Alt+"; break;
            case Modifier::shift: text += "Shift+"; break;
            case Modifier::super: text += "Super+"; break;
        }
    }
    return text + keyName(keysym);
}

std::optional<ModifierKey> modifierKey(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return std::nullopt;
        case HoldKey::rightAlt: return ModifierKey{Modifier::alt, Side::right};
        case HoldKey::rightSuper: return ModifierKey{Modifier::super, Side::right};
        case HoldKey::rightCtrl: return ModifierKey{Modifier::ctrl, Side::right};
    }
    return std::nullopt;
}

std::string_view label(HoldKey key) {
    switch (key) {
        case HoldKey::fn: return "Hold Fn";
        case HoldKey::rightAlt: return "Hold Right Alt";
        case HoldKey::rightSuper: return "Hold Right Super";
        case HoldKey::rightCtrl: return "Hold Right Ctrl";
    }
    return "";
}

bool holdKeyAvailable(HoldKey key) { return modifierKey(key).has_value(); }

std::string Trigger::label() const {
    // Qualified because the member label() hides the free function of that name here.
    if (hold) return std::string(tarnwick::label(*hold));
    return chord.label();
}

std::optional<Trigger> Trigger::fromEvent(const KeyEvent& event) {
    const Modifiers m = event.modifiers;
    // Shift alone does not count, since Shift with a letter is ordinary typing. Shift+A is
    // refused, while Shift+F5 passes as a function key and keeps its Shift.
    bool hasChordModifier = m.has(Modifier::ctrl) || m.has(Modifier::alt) || m.has(Modifier::super);
    if (!hasChordModifier && !isFunctionKey(event.keysym)) return std::nullopt;
    return pressing(event.keysym, m);
}

Trigger Trigger::defaultDictate() { return pressing(XKB_KEY_space, Modifier::alt); }
Trigger Trigger::defaultEdit() { return pressing(XKB_KEY_space, Modifier::alt | Modifier::shift); }

const std::vector<Trigger>& Trigger::dictatePresets() {
    // Built on the first call and kept, so the returned reference stays valid. The first entry
    // equals defaultDictate().
    static const std::vector<Trigger> presets{
        pressing(XKB_KEY_space, Modifier::alt),
        pressing(XKB_KEY_space, Modifier::ctrl | Modifier::alt),
        pressing(XKB_KEY_space, Modifier::shift | Modifier::super),
        holding(HoldKey::fn),
        holding(HoldKey::rightAlt),
        holding(HoldKey::rightSuper),
    };
    return presets;
}

const std::vector<Trigger>& Trigger::editPresets() {
    static const std::vector<Trigger> presets{
        pressing(XKB_KEY_space, Modifier::alt | Modifier::shift),
        holding(HoldKey::rightCtrl),
        pressing(XKB_KEY_space, Modifier::ctrl | Modifier::alt | Modifier::shift),
    };
    return presets;
}

bool Trigger::available() const { return hold ? holdKeyAvailable(*hold) : chord.keysym != 0; }

std::vector<Trigger> Trigger::offered(const std::vector<Trigger>& presets) {
    std::vector<Trigger> out;
    for (const auto& t : presets)
        if (t.available()) out.push_back(t);
    return out;
}

}  // namespace tarnwick

size_t std::hash<tarnwick::Trigger>::operator()(const tarnwick::Trigger& t) const noexcept {
    size_t h = std::hash<uint32_t>{}(t.chord.keysym);
    // Modifier bits land at 33 to 36, above the 32-bit keysym, and the hold key from bit 40; these
    // shifts need a 64-bit size_t.
    h ^= size_t(t.chord.modifiers.bits()) << 33;
    // Adding 1 keeps fn, whose value is 0, distinct from having no hold key.
    h ^= t.hold ? (size_t(*t.hold) + 1) << 40 : 0;
    return h;
}
