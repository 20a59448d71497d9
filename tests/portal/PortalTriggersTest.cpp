// Our shortcuts in the text the desktop portal takes.
#include "shortcuts/Hotkeys.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/portal/PortalTriggers.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(PortalTriggers, StoredShortcutsInThePortalsFormat) {
    struct Case {
        const char* what;
        Chord chord;
        std::optional<std::string> text;
    };
    constexpr Modifier ctrl = Modifier::ctrl, alt = Modifier::alt, shift = Modifier::shift, super = Modifier::super;
    // Modifiers come out in the order CTRL, ALT, SHIFT, LOGO, with super spelled LOGO, and the key
    // keeps its keysym name, case included. An upper-case V is folded to v without adding SHIFT.
    // Keysym 0 and a modifier key on its own have no text, so the result is empty.
    const Case cases[] = {
        {"alt space", {XKB_KEY_space, alt}, "ALT+space"},
        {"alt shift space", {XKB_KEY_space, alt | shift}, "ALT+SHIFT+space"},
        {"all four", {XKB_KEY_space, ctrl | alt | shift | super}, "CTRL+ALT+SHIFT+LOGO+space"},
        {"ctrl alt v", {XKB_KEY_v, ctrl | alt}, "CTRL+ALT+v"},
        {"digit", {XKB_KEY_1, ctrl}, "CTRL+1"},
        {"comma", {XKB_KEY_comma, ctrl}, "CTRL+comma"},
        {"return", {XKB_KEY_Return, alt}, "ALT+Return"},
        {"left", {XKB_KEY_Left, super}, "LOGO+Left"},
        {"backspace", {XKB_KEY_BackSpace, ctrl}, "CTRL+BackSpace"},
        {"grave", {XKB_KEY_grave, alt}, "ALT+grave"},
        {"F5", {XKB_KEY_F5, {}}, "F5"},
        {"F19", {XKB_KEY_F19, shift}, "SHIFT+F19"},
        {"an upper-case letter is the key's", {XKB_KEY_V, ctrl}, "CTRL+v"},
        {"no key on this desktop", {0, ctrl}, std::nullopt},
        {"right Alt alone is a hold key", {XKB_KEY_Alt_R, {}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(portalTrigger(c.chord), c.text) << c.what;
}

TEST(PortalTriggers, ShortcutIdsRoundTrip) {
    for (uint32_t a = 1; a <= 4; ++a) {
        // The ASSERT ends the test on an empty id, since the next lines dereference it.
        auto id = portalShortcutId(a);
        ASSERT_TRUE(id);
        EXPECT_EQ(actionForPortalShortcut(*id), a);
        EXPECT_FALSE(portalShortcutDescription(a).empty());
    }
    // Unknown values give an empty result in both directions: 9 lies outside the actions 1 to 4,
    // and "Dictate" with a capital is not matched to an action.
    EXPECT_FALSE(portalShortcutId(9));
    EXPECT_FALSE(actionForPortalShortcut("Dictate"));
}
