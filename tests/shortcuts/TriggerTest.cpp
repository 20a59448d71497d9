/*
 * Pins down which key events become shortcut triggers, how triggers, chords and hold keys are
 * labelled, and how they compare and hash. The larger tests run a table of cases through one
 * expectation, with a `what` text to name the failing row. Key events go in through fromEvent,
 * while the label tests build their triggers directly with pressing and holding, so they say
 * nothing about which events are accepted. The tests share no state, so their order doesn't
 * matter.
 */
#include "shortcuts/Hotkeys.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// An `expected` of nullopt means the event must be refused. Its `label` is then not looked at,
// which is why those rows leave it empty.
struct EventCase {
    const char* what;
    KeyEvent event;
    std::optional<Trigger> expected;
    const char* label;
};

constexpr Modifier ctrl = Modifier::ctrl, alt = Modifier::alt, shift = Modifier::shift, super = Modifier::super;

// The rows mark the border between typing and shortcuts. Shift alone doesn't turn D into a trigger
// but Alt+Shift does, while F5 passes with no modifier and F20 doesn't. Two labels are less
// obvious: ß has the two-letter upper case "SS", and a keysym without a name is shown as its hex
// value.
TEST(Trigger, FromKeyEvent) {
    const EventCase cases[] = {
        {"alt-shift-D", {XKB_KEY_d, alt | shift}, Trigger::pressing(XKB_KEY_d, alt | shift), "Alt+Shift+D"},
        {"shift-D alone", {XKB_KEY_d, shift}, std::nullopt, ""},
        {"D alone", {XKB_KEY_d, {}}, std::nullopt, ""},
        {"F5 alone", {XKB_KEY_F5, {}}, Trigger::pressing(XKB_KEY_F5), "F5"},
        {"F19 with shift", {XKB_KEY_F19, shift}, Trigger::pressing(XKB_KEY_F19, shift), "Shift+F19"},
        {"F20 is no function key here", {XKB_KEY_F20, {}}, std::nullopt, ""},
        {"ctrl-space", {XKB_KEY_space, ctrl}, Trigger::pressing(XKB_KEY_space, ctrl), "Ctrl+Space"},
        {"super-left", {XKB_KEY_Left, super}, Trigger::pressing(XKB_KEY_Left, super), "Super+Left"},
        {"all four on a letter",
         {XKB_KEY_a, ctrl | alt | shift | super},
         Trigger::pressing(XKB_KEY_a, ctrl | alt | shift | super),
         "Ctrl+Alt+Shift+Super+A"},
        {"full upper-case mapping", {XKB_KEY_ssharp, alt}, Trigger::pressing(XKB_KEY_ssharp, alt), "Alt+SS"},
        {"a key without a name", {0x1008ff13, ctrl}, Trigger::pressing(0x1008ff13, ctrl), "Ctrl+Key 0x1008ff13"},
        {"return needs a modifier", {XKB_KEY_Return, {}}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = Trigger::fromEvent(c.event);
        EXPECT_EQ(t, c.expected);
        // A missing trigger is already reported by the comparison above; without this check the
        // next line would read an empty optional.
        if (t) {
            EXPECT_EQ(t->label(), c.label);
        }
    }
}

// The label sets the order of the modifiers, not the caller: Down is given as shift | ctrl and
// still reads "Ctrl+Shift+Down".
TEST(Trigger, KeyNamesAsLinuxKeyboardsPrintThem) {
    struct Case {
        const char* what;
        Trigger trigger;
        const char* label;
    };
    const Case cases[] = {
        {"left", Trigger::pressing(XKB_KEY_Left, super), "Super+Left"},
        {"right", Trigger::pressing(XKB_KEY_Right, alt), "Alt+Right"},
        {"up", Trigger::pressing(XKB_KEY_Up, ctrl), "Ctrl+Up"},
        {"down", Trigger::pressing(XKB_KEY_Down, shift | ctrl), "Ctrl+Shift+Down"},
        {"backspace", Trigger::pressing(XKB_KEY_BackSpace, ctrl), "Ctrl+Backspace"},
        {"forward delete", Trigger::pressing(XKB_KEY_Delete, alt), "Alt+Delete"},
        {"escape", Trigger::pressing(XKB_KEY_Escape, ctrl), "Ctrl+Esc"},
        {"return", Trigger::pressing(XKB_KEY_Return, alt), "Alt+Return"},
        {"letter", Trigger::pressing(XKB_KEY_v, ctrl | alt), "Ctrl+Alt+V"},
        {"grave", Trigger::pressing(XKB_KEY_grave, alt), "Alt+`"},
        {"insert", Trigger::pressing(XKB_KEY_Insert, shift), "Shift+Insert"},
        {"function key", Trigger::pressing(XKB_KEY_F5), "F5"},
        {"hold fn", Trigger::holding(HoldKey::fn), "Hold Fn"},
        {"hold right alt", Trigger::holding(HoldKey::rightAlt), "Hold Right Alt"},
        {"hold right super", Trigger::holding(HoldKey::rightSuper), "Hold Right Super"},
        {"hold right ctrl", Trigger::holding(HoldKey::rightCtrl), "Hold Right Ctrl"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trigger.label(), c.label) << c.what;
}

TEST(Trigger, LabelsOfPresetsAndDefaults) {
    std::vector<std::string> dictate, edit;
    for (auto& t : Trigger::dictatePresets()) dictate.push_back(t.label());
    for (auto& t : Trigger::editPresets()) edit.push_back(t.label());
    // Whole vectors are compared, so a preset that is added, dropped or moved fails here, not just
    // one that is renamed.
    EXPECT_EQ(dictate, (std::vector<std::string>{"Alt+Space", "Ctrl+Alt+Space", "Shift+Super+Space", "Hold Fn",
                                                 "Hold Right Alt", "Hold Right Super"}));
    EXPECT_EQ(edit, (std::vector<std::string>{"Alt+Shift+Space", "Hold Right Ctrl", "Ctrl+Alt+Shift+Space"}));
    // Each default has to equal the first entry of its list, so reordering the presets changes the
    // default too.
    EXPECT_EQ(Trigger::defaultDictate(), Trigger::dictatePresets()[0]);
    EXPECT_EQ(Trigger::defaultEdit(), Trigger::editPresets()[0]);
    EXPECT_EQ(Trigger::defaultEdit().chord, (Chord{XKB_KEY_space, alt | shift}));
}

// The chords the program types, named once.
TEST(Chord, TheProgramsOwnChords) {
    // Backspace is the one chord here without a modifier; its label is the bare key name with no
    // leading "+".
    struct Case {
        const char* what;
        Chord chord;
        const char* label;
    };
    const Case cases[] = {
        {"paste", Chord::paste, "Ctrl+V"},
        {"copy", Chord::copy, "Ctrl+C"},
        {"undo", Chord::undo, "Ctrl+Z"},
        {"terminal paste", Chord::terminalPaste, "Ctrl+Shift+V"},
        {"primary paste", Chord::primaryPaste, "Shift+Insert"},
        {"backspace", Chord::backspace, "Backspace"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.chord.label(), c.label) << c.what;
}

// `b` is reset to `a` before each change, so exactly one field differs at a time. Unequal hashes
// aren't promised by std::hash in general; for the keysym and the modifiers the test asks that the
// hash takes the field in.
TEST(Trigger, EqualityCoversEveryField) {
    Trigger a = Trigger::pressing(XKB_KEY_space, alt);
    Trigger b = a;
    b.chord.keysym = XKB_KEY_Return;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Trigger>{}(a), std::hash<Trigger>{}(b));
    b = a;
    b.chord.modifiers = alt | shift;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Trigger>{}(a), std::hash<Trigger>{}(b));
    b = a;
    b.hold = HoldKey::fn;
    EXPECT_NE(a, b);
}

// 1 and 4 are accepted while their neighbours 0 and 5 give nullopt, so a raw number outside the
// range doesn't end up as an Action.
TEST(Hotkeys, ActionRawValues) {
    EXPECT_EQ(Hotkeys::actionFromRaw(1), Hotkeys::Action::dictate);
    EXPECT_EQ(Hotkeys::actionFromRaw(4), Hotkeys::Action::exactWords);
    EXPECT_EQ(Hotkeys::actionFromRaw(0), std::nullopt);
    EXPECT_EQ(Hotkeys::actionFromRaw(5), std::nullopt);
}

// Fn maps to no modifier key, and holding it isn't available, though it can still be labelled and
// stored in a trigger. The other three map to a modifier plus the right side, which keeps them
// apart from the left-hand keys.
TEST(HoldKey, Table) {
    EXPECT_EQ(modifierKey(HoldKey::fn), std::nullopt);
    EXPECT_EQ(modifierKey(HoldKey::rightAlt), (ModifierKey{Modifier::alt, Side::right}));
    EXPECT_EQ(modifierKey(HoldKey::rightSuper), (ModifierKey{Modifier::super, Side::right}));
    EXPECT_EQ(modifierKey(HoldKey::rightCtrl), (ModifierKey{Modifier::ctrl, Side::right}));
    EXPECT_FALSE(holdKeyAvailable(HoldKey::fn));
    EXPECT_TRUE(holdKeyAvailable(HoldKey::rightCtrl));
}

}  // namespace
}  // namespace tarnwick
