/*
 * Tests the welcome window's three steps: permission to type, signing in, and the dictation
 * shortcut. The fixture's variables stand for the desktop, such as whether typing is allowed and
 * which shortcuts can be registered, and the tests read the resulting titles, details and buttons.
 * The shared view is built on first use, so a test that wants a certain starting state sets it
 * before calling view(). Changes to the account and the store must show up in a view already open,
 * while the permission is found by polling on a queue whose time the test moves by hand.
 */
#include "WindowsFixture.h"
#include "shortcuts/KeySyms.h"
#include "windows/TriggerPicker.h"
#include "windows/WelcomeView.h"

#include <QLabel>
#include <QPushButton>

namespace tarnwick::testing {
namespace {

class WelcomeViewTest : public WindowsTest {
protected:
    // Calling this too early fixes the starting state: whatever the view reads while being built
    // must be set by then.
    WelcomeView& view() {
        if (!view_) {
            view_ = std::make_unique<WelcomeView>(*store, services());
            view_->show();
        }
        return *view_;
    }
    // isVisibleTo asks whether the button would show if the view did, so the answer depends on
    // what the view hid and not on whether the window is on screen.
    bool offersOpen(int step) { return view().step(step).open->isVisibleTo(&view()); }
    std::unique_ptr<WelcomeView> view_;
};

TEST_F(WelcomeViewTest, FirstLaunchShowsThreeOpenSteps) {
    EXPECT_EQ(view().windowTitle(), "Welcome to Tarnwick");
    EXPECT_EQ(view().width(), 460);
    EXPECT_EQ(view().step(1).title->text(), "Allow Accessibility");
    EXPECT_EQ(view().step(2).title->text(), "Sign in to Tarnwick");
    EXPECT_EQ(view().step(3).title->text(), "Talk");
    EXPECT_FALSE(view().step(1).done);
    EXPECT_FALSE(view().step(2).done);
    EXPECT_FALSE(offersOpen(1)) << "no desktop here has a permission to open";
    EXPECT_TRUE(offersOpen(2));
    EXPECT_FALSE(offersOpen(3));
    EXPECT_EQ(view().step(3).detail->text(),
              "Click the orange button at the bottom of your screen, or use Alt+Space. Tap again when you're done.");
    // The sign-in step leads to the settings window; the fixture counts how often that is asked
    // for.
    view().step(2).open->click();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(WelcomeViewTest, GrantingAccessibilityTurnsStepOneGreenWithinAPoll) {
    // Builds the view while permission is still missing, so the later change can only be noticed
    // by a poll.
    view();
    trusted = true;
    // No real time passes. After 1.4 seconds the step is still open, and at 1.4 + 0.2 = 1.6 it is
    // done, so the poll has to fall between the two.
    queue.advance(Seconds(1.4));
    EXPECT_FALSE(view().step(1).done);
    queue.advance(Seconds(0.2));
    EXPECT_TRUE(view().step(1).done);
    EXPECT_FALSE(offersOpen(1));
    view().close();
    // Closing is enough to end the polling; the view object itself still exists here.
    EXPECT_EQ(queue.pendingTimers(), 0u) << "polling stops with the window";
}

TEST_F(WelcomeViewTest, StepsFollowSignInAndTheShortcut) {
    view();
    // There is no drain() in this test: the steps must be up to date as soon as these calls
    // return.
    account.setUser(true, "ada@example.com", std::nullopt);
    EXPECT_TRUE(view().step(2).done);
    EXPECT_FALSE(offersOpen(2));
    store->setDictateTrigger(Trigger::holding(HoldKey::rightAlt));
    EXPECT_EQ(view().step(3).detail->text(),
              "Click the orange button at the bottom of your screen, or use Hold Right Alt. Tap again when you're done.");
}

// The window manager keeps Alt+Space: launch chose another shortcut and Welcome says which.
TEST_F(WelcomeViewTest, SaysWhichShortcutReplacedATakenDefault) {
    // Both lines come before the first view(), as the replacement has happened by the time the
    // window opens.
    replacedShortcut = Trigger::defaultDictate();
    store->setDictateTrigger(Trigger::pressing(XKB_KEY_space, Modifier::ctrl | Modifier::alt));
    EXPECT_EQ(view().step(3).detail->text(),
              "Click the orange button at the bottom of your screen, or use Ctrl+Alt+Space. Tap again when you're done.");
    EXPECT_TRUE(view().shortcutNote()->isVisibleTo(&view()));
    EXPECT_EQ(view().shortcutNote()->text(),
              "Alt+Space is used by another program (often the window manager), so Tarnwick uses Ctrl+Alt+Space for "
              "dictation. You can change it in Settings.");
    // A working shortcut was found, so the note explains it and the picker stays hidden.
    EXPECT_FALSE(view().picker()->isVisibleTo(&view()));
}

// No offered shortcut could be had: the conflict shows with the picker right there, and
// choosing one that registers clears it.
TEST_F(WelcomeViewTest, ShowsTheConflictWithThePickerWhenNoShortcutWorks) {
    const Trigger rightOption = Trigger::holding(HoldKey::rightAlt);
    // Only holding Right Alt can be registered, so the stored default, Alt+Space, is in conflict
    // when the view is built.
    canRegister = [&](const Trigger& t) { return t == rightOption; };
    EXPECT_EQ(view().step(3).detail->text(),
              "Click the orange button at the bottom of your screen, or choose a shortcut for dictation below.");
    ASSERT_TRUE(view().picker()->isVisibleTo(&view()));
    EXPECT_TRUE(view().picker()->conflictNote()->isVisibleTo(&view()));
    // This note tells of a replacement that worked, so it stays hidden when none was made.
    EXPECT_FALSE(view().shortcutNote()->isVisibleTo(&view()));

    store->setDictateTrigger(rightOption);
    drain();
    EXPECT_EQ(view().step(3).detail->text(),
              "Click the orange button at the bottom of your screen, or use Hold Right Alt. Tap again when you're done.");
    EXPECT_FALSE(view().picker()->conflictNote()->isVisibleTo(&view()));
}

// X11 has no permission to grant, and on sway no shortcut exists until the user binds one:
// the steps say what is true on the desktop they run on.
TEST_F(WelcomeViewTest, StepsSayWhatIsTrueOnThisDesktop) {
    // One desktop per row, with what the fixture reports first and what steps 1 and 3 must then
    // show.
    struct Case {
        const char* name;
        // When trusted is true, step 1 shows typingWorks, otherwise typingFails. With both empty,
        // it falls back to the general "Allow Accessibility" wording.
        std::string typingWorks, typingFails;
        // When false, step 3 names a command to bind in the desktop instead of a shortcut.
        bool pickersWork;
        bool trusted;
        QString title1, detail1;
        bool opens1;
        QString detail3;
    } cases[] = {
        {"a desktop that says nothing of typing", "", "", true, false, "Allow Accessibility",
         "So Tarnwick can paste into the app you're in.", false,
         "Click the orange button at the bottom of your screen, or use Alt+Space. Tap again when you're done."},
        {"X11 with XTest", "Pastes with XTest.", "No XTest here.", true, true, "Typing into your apps", "Pastes with XTest.",
         false, "Click the orange button at the bottom of your screen, or use Alt+Space. Tap again when you're done."},
        {"X11 without XTest", "Pastes with XTest.", "No XTest here.", true, false, "Typing into your apps", "No XTest here.",
         false, "Click the orange button at the bottom of your screen, or use Alt+Space. Tap again when you're done."},
        {"sway: the desktop binds the keys", "Virtual keyboard.", "", false, true, "Typing into your apps",
         "Virtual keyboard.", false,
         "Click the orange button at the bottom of your screen, or bind a key to \"tarnwick --press dictate\" in "
         "your desktop (Settings → General shows how)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from empty notes, so nothing set for the row before carries over.
        desktopNotes = {};
        desktopNotes.typingWorks = c.typingWorks;
        desktopNotes.typingFails = c.typingFails;
        desktopNotes.pickersWork = c.pickersWork;
        trusted = c.trusted;
        // Each row needs a window built from its own notes, so the shared view(), which is built
        // once, would not do.
        WelcomeView welcome(*store, services());
        welcome.show();
        EXPECT_EQ(welcome.step(1).title->text(), c.title1);
        EXPECT_EQ(welcome.step(1).detail->text(), c.detail1);
        EXPECT_EQ(welcome.step(1).open->isVisibleTo(&welcome), c.opens1);
        EXPECT_EQ(welcome.step(3).detail->text(), c.detail3);
        // Bites only where pickers don't work: there, no text may promise Alt+Space, although it
        // is still the stored trigger.
        EXPECT_FALSE(welcome.step(3).detail->text().contains("Alt+Space") && !c.pickersWork);
    }
}

}  // namespace
}  // namespace tarnwick::testing
