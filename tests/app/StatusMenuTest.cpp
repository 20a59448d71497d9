/*
 * Checks the rows that buildMenuItems derives from a MenuState: their text, order, actions and key
 * equivalents. Each test starts from defaults(), changes the fields it is about and builds the
 * rows again, so no state passes between tests. titles() turns the rows into plain strings where a
 * whole menu or a slice of it is compared.
 */
#include "app/StatusMenu.h"
#include "shortcuts/KeySyms.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// A separator becomes "---", so a single vector comparison checks wording, order and dividers
// together, and a failure prints a readable list.
std::vector<std::string> titles(const MenuState& state) {
    std::vector<std::string> out;
    for (const auto& item : buildMenuItems(state)) out.push_back(item.separator ? "---" : item.title);
    return out;
}

MenuState defaults() { return MenuState{Trigger::defaultDictate(), Trigger::defaultEdit()}; }

TEST(StatusMenu, SignedOutWithDefaultShortcuts) {
    EXPECT_EQ(titles(defaults()),
              (std::vector<std::string>{"Start dictating   Alt+Space", "Edit selection by voice   Alt+Shift+Space",
                                        "Paste last again   Ctrl+Alt+V", "---", "Not signed in", "Sign in\u2026", "---",
                                        "History\u2026", "Settings\u2026", "Hide floating button", "---", "Quit Tarnwick"}));
    // Indices count separators as rows: 3 is the first divider, so 4 is the account line, 5 the
    // sign-in row, 7 History and 8 Settings.
    auto items = buildMenuItems(defaults());
    EXPECT_FALSE(items[4].enabled);
    EXPECT_EQ(items[4].action, MenuItem::Action::none);
    EXPECT_EQ(items[5].action, MenuItem::Action::showSettings);
    EXPECT_EQ(items[7].keyEquivalent, "y");
    EXPECT_EQ(items[8].keyEquivalent, ",");
    EXPECT_EQ(items.back().keyEquivalent, "q");
}

// The first item does what choosing it does: while recording, it stops.
TEST(StatusMenu, FirstItemStopsWhileListening) {
    MenuState state = defaults();
    state.listening = true;
    auto items = buildMenuItems(state);
    EXPECT_EQ(items[0].title, "Stop dictating   Alt+Space");
    // Only the wording switches to stop; the row is still expected to carry the dictate action.
    EXPECT_EQ(items[0].action, MenuItem::Action::dictate);
}

// Where the desktop binds the keys, the menu names none: Tarnwick's own would do nothing there.
TEST(StatusMenu, NoKeysNamedWhereTheDesktopBindsThem) {
    MenuState state = defaults();
    state.keysShown = false;
    auto all = titles(state);
    // The first three rows are the ones that show a shortcut in the default menu.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
              (std::vector<std::string>{"Start dictating", "Edit selection by voice", "Paste last again"}));
    state.listening = true;
    EXPECT_EQ(buildMenuItems(state)[0].title, "Stop dictating");
}

TEST(StatusMenu, AccountLineUpdateItemAndPillTitle) {
    struct Case {
        const char* what;
        bool signedIn;
        std::optional<std::string> email, update;
        PillStyle pill;
        std::vector<std::string> middle;  // items 5 to 11
    };
    const Case cases[] = {
        {"signed in with email",
         true,
         "ada@example.com",
         std::nullopt,
         PillStyle::bar,
         {"ada@example.com", "---", "History\u2026", "Settings\u2026", "Hide floating button"}},
        {"signed in without email",
         true,
         std::nullopt,
         std::nullopt,
         PillStyle::button,
         {"Signed in", "---", "History\u2026", "Settings\u2026", "Hide floating button"}},
        {"token gone but email known",
         false,
         "ada@example.com",
         std::nullopt,
         PillStyle::hidden,
         {"Not signed in", "Sign in\u2026", "---", "History\u2026", "Settings\u2026", "Show floating button"}},
        {"update known",
         true,
         "a@b.c",
         "1.4",
         PillStyle::button,
         {"a@b.c", "Update available (1.4)\u2026", "---", "History\u2026", "Settings\u2026", "Hide floating button"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MenuState s = defaults();
        // The signedIn flag decides the account line, not the email: the third case has an address
        // but still expects "Not signed in".
        s.signedIn = c.signedIn;
        s.email = c.email;
        s.updateAvailable = c.update;
        s.pillStyle = c.pill;
        auto all = titles(s);
        // Drops the three commands with their divider in front, and the divider with Quit at the
        // end. Signed in without an update, 11 rows leave 5; the sign-in or update row makes it 12
        // and 6.
        std::vector<std::string> middle(all.begin() + 4, all.end() - 2);
        EXPECT_EQ(middle, c.middle);
    }
}

TEST(StatusMenu, ShortcutLabelsFollowTheTriggers) {
    MenuState s = defaults();
    // A pressed key is labelled by its name alone, a held one with "Hold" before it.
    s.dictateTrigger = Trigger::pressing(XKB_KEY_F5);
    s.editTrigger = Trigger::holding(HoldKey::fn);
    auto all = titles(s);
    EXPECT_EQ(all[0], "Start dictating   F5");
    EXPECT_EQ(all[1], "Edit selection by voice   Hold Fn");
}

}  // namespace
}  // namespace tarnwick
