#include "windows/KeyMapping.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    std::optional<uint32_t> code;
    std::string label;  // of the recorded trigger; empty when none
};

TEST(KeyMapping, RecordsTheTriggerTheUserPressed) {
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
        EXPECT_EQ(key->keyCode, *c.code);
        auto trigger = Trigger::fromEvent(*key);
        EXPECT_EQ(trigger ? trigger->label() : "", c.label);
    }
}

TEST(KeyMapping, ModifiersMapOntoTheStoredFlags) {
    EXPECT_EQ(eventFlagsFromQt(Qt::ControlModifier), eventFlags::control);
    EXPECT_EQ(eventFlagsFromQt(Qt::AltModifier), eventFlags::option);
    EXPECT_EQ(eventFlagsFromQt(Qt::ShiftModifier), eventFlags::shift);
    EXPECT_EQ(eventFlagsFromQt(Qt::MetaModifier), eventFlags::command);
    EXPECT_EQ(eventFlagsFromQt(Qt::KeypadModifier), 0u);
    EXPECT_TRUE(isModifierKey(Qt::Key_Control));
    EXPECT_TRUE(isModifierKey(Qt::Key_Super_L));
    EXPECT_FALSE(isModifierKey(Qt::Key_A));
}

}  // namespace
}  // namespace tarnwick
