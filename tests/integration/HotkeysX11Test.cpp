/*
 * Presses real keys with xdotool against an X server and checks what the global shortcuts report.
 * The fixture joins an X11 key source to Hotkeys, whose two callbacks append to one list in the
 * order they fire. A test registers its triggers first, then sends keys, waits until enough
 * reports are in and compares the list.
 */
#include "Desktop.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/x11/X11Connection.h"
#include "shortcuts/x11/X11Hotkeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace tarnwick;
using namespace tarnwick::desktop;
using Action = Hotkeys::Action;

namespace {

struct Report {
    bool press;
    Action action;
    bool hold;
    bool operator==(const Report&) const = default;
};
// Lets a failed comparison print readable reports: a held dictate press shows as "press", the
// action's number, then "hold".
std::ostream& operator<<(std::ostream& o, const Report& r) {
    return o << (r.press ? "press " : "release ") << int(r.action) << (r.hold ? " hold" : "");
}

class HotkeysX11 : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_X11();
        source = X11Hotkeys::create(queue);
        ASSERT_TRUE(source);
        hotkeys = std::make_unique<Hotkeys>(queue, source);
        hotkeys->onPress = [this](Action a, bool hold) { reports.push_back({true, a, hold}); };
        hotkeys->onRelease = [this](Action a, bool hold) { reports.push_back({false, a, hold}); };
    }
    // GoogleTest runs this even after a failed assertion, so a test that stops between keydown and
    // keyup still leaves the keys up.
    void TearDown() override {
        // Leave no key down for the next test.
        run("xdotool keyup alt+space Alt_R Control_R ctrl alt shift");
    }
    // Returns as soon as n reports are in, so it can't notice one too many. Tests that compare the
    // whole list spin a little longer first, to let a surplus report show up.
    bool waitFor(size_t n, double limit = 3) {
        return spinUntil([&] { return reports.size() >= n; }, limit);
    }
    // A failed assertion here returns only from this helper. The test is marked failed, but its
    // body carries on with the next line.
    void xdotool(const std::string& args) { ASSERT_TRUE(run("xdotool " + args)) << args; }

    // Declared before source and hotkeys, which are built on it, so it is destroyed after both
    // members.
    QtQueue queue;
    std::shared_ptr<X11Hotkeys> source;
    std::unique_ptr<Hotkeys> hotkeys;
    std::vector<Report> reports;
};

TEST_F(HotkeysX11, TapReportsPressAndRelease) {
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_TRUE(hotkeys->conflicts().empty());
    xdotool("key alt+space");
    ASSERT_TRUE(waitFor(2));
    xdotool("key alt+shift+space");
    xdotool("key ctrl+alt+v");
    // Three taps with a press and a release each make 6 reports.
    ASSERT_TRUE(waitFor(6));
    spin(0.1);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate, false},
                                            {false, Action::dictate, false},
                                            {true, Action::command, false},
                                            {false, Action::command, false},
                                            {true, Action::pasteLast, false},
                                            {false, Action::pasteLast, false}}));
}

TEST_F(HotkeysX11, HeldPastAutoRepeatIsOnePress) {
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    xdotool("keydown alt+space");
    spin(1.2);  // the server starts repeating after 660 ms
    xdotool("keyup space");
    xdotool("keyup alt");
    ASSERT_TRUE(waitFor(2));
    spin(0.1);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate, false}, {false, Action::dictate, false}}));
}

TEST_F(HotkeysX11, WorksWithNumLockAndCapsLockOn) {
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    xdotool("key Num_Lock Caps_Lock");
    xdotool("key alt+space");
    bool got = waitFor(2);
    // The locks are server state that outlasts the test, so they are toggled back before the
    // assertion on got can end it.
    xdotool("key Num_Lock Caps_Lock");
    ASSERT_TRUE(got);
    EXPECT_EQ(reports[0], (Report{true, Action::dictate, false}));
}

TEST_F(HotkeysX11, CombinationHeldByAnotherClientIsReportedAndOthersStillWork) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    KeyCode v = XKeysymToKeycode(other, XK_v);
    XGrabKey(other, v, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests. Without this round trip the grab might reach the server after ours,
    // and no conflict would arise.
    XSync(other, False);

    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_EQ(hotkeys->conflicts(), (std::vector<Hotkeys::Conflict>{{Action::pasteLast, Hotkeys::pasteLastTrigger()}}));
    EXPECT_TRUE(hotkeys->isRegistered(Action::exactWords));
    xdotool("key ctrl+alt+v");
    xdotool("key ctrl+alt+z");
    ASSERT_TRUE(waitFor(2));
    spin(0.1);
    // Ctrl+Alt+V went to the other client's grab, so just the two reports of Ctrl+Alt+Z are
    // expected.
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::exactWords, false}, {false, Action::exactWords, false}}));
    // Closing the connection makes the server drop that client's grabs.
    XCloseDisplay(other);

    // Once the other client lets go, registering again takes it.
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_TRUE(hotkeys->conflicts().empty());
}

TEST_F(HotkeysX11, HoldKeyReportsAfterThresholdOnly) {
    hotkeys->registerTriggers(Trigger::holding(HoldKey::rightAlt), Trigger::holding(HoldKey::rightCtrl));
    EXPECT_TRUE(hotkeys->conflicts().empty());
    xdotool("keydown Alt_R sleep 0.1 keyup Alt_R");  // one process: the 0.1 s is exact
    xdotool("keydown Alt_L");                        // the left-hand key is not the trigger
    spin(0.5);
    xdotool("keyup Alt_L");
    // Leaves time for a late report from either key before the list is checked for being empty.
    spin(0.5);
    EXPECT_TRUE(reports.empty());

    xdotool("keydown Control_R");
    ASSERT_TRUE(waitFor(1));
    xdotool("keyup Control_R");
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::command, true}, {false, Action::command, true}}));
}

TEST_F(HotkeysX11, PausedReportsNothing) {
    hotkeys->registerTriggers(Trigger::holding(HoldKey::rightAlt), Trigger::defaultEdit());
    // Set after registering, so the triggers are in place and silence can only come from the
    // pause. Both kinds are tried: combinations and a held key.
    hotkeys->paused = true;
    xdotool("key ctrl+alt+v alt+shift+space");
    xdotool("keydown Alt_R");
    spin(0.5);
    xdotool("keyup Alt_R");
    spin(0.2);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
