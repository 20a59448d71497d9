/*
 * Checks the way from a Qt key press to a recorded trigger and on to the form the preferences
 * store. keyEventFromQt() turns the press into a key symbol, Trigger::fromEvent() decides whether
 * it may be a trigger, and toStored() and fromStored() convert it for keeping. A table covers
 * chosen keys with their expected codes and labels, and a sweep over two key ranges checks that
 * whatever can be recorded comes back unchanged.
 */
#include "shortcuts/KeySyms.h"
#include "store/StoredTrigger.h"
#include "windows/KeyMapping.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Two kinds of refusal are kept apart: no code means the key isn't translated at all, while a code
// with an empty label means it is known but not accepted as a trigger.
struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    std::optional<uint32_t> code;  // the key code the preferences keep for it
    std::string label;             // of the recorded trigger; empty when none
};

TEST(KeyMapping, RecordsTheTriggerTheUserPressed) {
    // The rows show the rule for modifiers: D needs more than Shift, so D and Shift+D give no
    // label, while F5 and F19 are accepted alone. Escape alone is refused too.
    const Case cases[] = {
        {Qt::Key_D, Qt::ControlModifier | Qt::AltModifier, 0, 2, "Ctrl+Alt+D"},
        {Qt::Key_D, Qt::AltModifier | Qt::ShiftModifier, 0, 2, "Alt+Shift+D"},
        {Qt::Key_D, Qt::ShiftModifier, 0, 2, ""},
        {Qt::Key_D, Qt::NoModifier, 0, 2, ""},
        {Qt::Key_F5, Qt::NoModifier, 0, 96, "F5"},
        {Qt::Key_F19, Qt::NoModifier, 0, 80, "F19"},
        {Qt::Key_Space, Qt::ControlModifier, 0, 49, "Ctrl+Space"},
        {Qt::Key_Left, Qt::MetaModifier, 0, 123, "Super+Left"},
        {Qt::Key_Return, Qt::AltModifier, 0, 36, "Alt+Return"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0, 48, "Ctrl+Shift+Tab"},
        {Qt::Key_Backspace, Qt::ControlModifier, 0, 51, "Ctrl+Backspace"},
        {Qt::Key_QuoteLeft, Qt::AltModifier, 0, 50, "Alt+`"},
        {Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, 0, 18, "Ctrl+Shift+1"},  // Shift-1 is still the 1 key
        {Qt::Key_7, Qt::MetaModifier, 0, 26, "Super+7"},
        {Qt::Key_Escape, Qt::NoModifier, 0, 53, ""},
        {0x0432, Qt::ControlModifier, 40, 2, "Ctrl+D"},  // a Cyrillic layout: the key's position decides
        {Qt::Key_VolumeUp, Qt::ControlModifier, 0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " key " + std::to_string(c.key));
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
        auto key = keyEventFromQt(event);
        ASSERT_EQ(key.has_value(), c.code.has_value());
        if (!key) continue;
        // pressing() builds a trigger from the key symbol without asking whether it is acceptable,
        // so the stored code is checked for refused presses as well, such as 53 for Escape.
        EXPECT_EQ(toStored(Trigger::pressing(key->keysym)).keyCode, *c.code);
        auto trigger = Trigger::fromEvent(*key);
        EXPECT_EQ(trigger ? trigger->label() : "", c.label);
    }
}

TEST(KeyMapping, ModifiersMapOntoTheNamedOnes) {
    EXPECT_EQ(modifiersFromQt(Qt::ControlModifier), Modifiers(Modifier::ctrl));
    EXPECT_EQ(modifiersFromQt(Qt::AltModifier), Modifiers(Modifier::alt));
    EXPECT_EQ(modifiersFromQt(Qt::ShiftModifier), Modifiers(Modifier::shift));
    EXPECT_EQ(modifiersFromQt(Qt::MetaModifier), Modifiers(Modifier::super));
    // A press on the keypad carries this flag; it must not count as a held modifier.
    EXPECT_EQ(modifiersFromQt(Qt::KeypadModifier), Modifiers());
    EXPECT_TRUE(isModifierKey(Qt::Key_Control));
    EXPECT_TRUE(isModifierKey(Qt::Key_Super_L));
    EXPECT_FALSE(isModifierKey(Qt::Key_A));
}

// Every key the recorder takes, with every modifier: the preferences can keep it, and it comes
// back from them as it was recorded.
TEST(KeyMapping, EveryRecordableKeyIsKeptByThePreferences) {
    // No modifier is in the list because function keys can be recorded alone.
    const Qt::KeyboardModifiers modifiers[] = {Qt::ControlModifier, Qt::AltModifier | Qt::ShiftModifier, Qt::MetaModifier,
                                               Qt::NoModifier};
    int recorded = 0;
    std::vector<int> keys;
    // The first range is the 95 printable ASCII keys. The second follows Qt's numbering from
    // Escape up to F35 and includes keys that can't be recorded, which the loop passes over.
    for (int key = Qt::Key_Space; key <= Qt::Key_AsciiTilde; ++key) keys.push_back(key);
    for (int key = Qt::Key_Escape; key <= Qt::Key_F35; ++key) keys.push_back(key);
    for (int key : keys) {
        for (auto m : modifiers) {
            QKeyEvent event(QEvent::KeyPress, key, m, 0, 0, 0);
            auto pressed = keyEventFromQt(event);
            auto trigger = pressed ? Trigger::fromEvent(*pressed) : std::nullopt;
            if (!trigger) continue;
            ++recorded;
            SCOPED_TRACE(trigger->label());
            auto back = fromStored(toStored(*trigger));
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, *trigger);
        }
    }
    // Refused presses are skipped silently, so without a minimum the test would pass even if
    // nothing could be recorded. The floor is 240 out of 178 keys times 4 modifier sets, or 712
    // presses.
    EXPECT_GT(recorded, 80 * 3);
}

}  // namespace
}  // namespace tarnwick
