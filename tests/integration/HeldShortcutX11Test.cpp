// Our own chords while the user still holds a shortcut: the copy of an edit by voice, the
// paste of Ctrl+Alt+V. They must reach the focused application, and what we do to the keys
// the user holds must never count as the user letting go.
#include "Desktop.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/x11/QtClipboard.h"
#include "insertion/x11/X11Keystrokes.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/x11/X11Hotkeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>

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
std::ostream& operator<<(std::ostream& o, const Report& r) {
    return o << (r.press ? "press " : "release ") << int(r.action) << (r.hold ? " hold" : "");
}

struct NoAccessibility : Accessibility {
    void selectedText(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    bool focusedIsTerminal() override { return false; }
};

// Whether the server has this key down, seen from a connection of its own.
bool keyIsDown(KeySym sym) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    char keys[32];
    XQueryKeymap(d, keys);
    KeyCode code = XKeysymToKeycode(d, sym);
    XCloseDisplay(d);
    return code && (keys[code / 8] & (1 << (code % 8)));
}

class HeldShortcutX11 : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_X11();
        source = X11Hotkeys::create(queue);
        keystrokes = X11Keystrokes::create();
        ASSERT_TRUE(source && keystrokes);
        hotkeys = std::make_unique<Hotkeys>(queue, source);
        hotkeys->synthetic = std::make_shared<SyntheticKeys>(queue);
        keystrokes->setSyntheticKeys(hotkeys->synthetic);
        keystrokes->setKeyboardGrab(source);
        hotkeys->onPress = [this](Action a, bool hold) { reports.push_back({true, a, hold}); };
        hotkeys->onRelease = [this](Action a, bool hold) { reports.push_back({false, a, hold}); };
        clipboard = std::make_shared<QtClipboard>();
        inserter = ClipboardInserter::create(queue, clipboard, keystrokes, std::make_shared<NoAccessibility>());
    }
    void TearDown() override { run("xdotool keyup space v Control_R ctrl alt shift"); }
    bool waitFor(size_t n, double limit = 3) {
        return spinUntil([&] { return reports.size() >= n; }, limit);
    }
    std::optional<std::string> select() {
        bool finished = false;
        std::optional<std::string> result;
        auto started = std::chrono::steady_clock::now();
        inserter->selectedText([&](std::optional<std::string> s) {
            finished = true;
            result = std::move(s);
        });
        std::printf("copy chord sent in %.1f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        EXPECT_TRUE(spinUntil([&] { return finished; }, 5));
        return result;
    }

    QtQueue queue;
    std::shared_ptr<X11Hotkeys> source;
    std::shared_ptr<X11Keystrokes> keystrokes;
    std::unique_ptr<Hotkeys> hotkeys;
    std::shared_ptr<QtClipboard> clipboard;
    std::shared_ptr<ClipboardInserter> inserter;
    std::vector<Report> reports;
};

// "Hold Right Ctrl" over an application whose selection only the copy fallback reads.
TEST_F(HeldShortcutX11, HeldHoldKeyOutlastsOurCopyChord) {
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::holding(HoldKey::rightCtrl));
    Editor editor("alpha beta gamma", 6, 10);
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    ASSERT_TRUE(run("xdotool keydown Control_R"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(select(), "beta");
    spin(0.5);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::command, true}}));
    EXPECT_TRUE(keyIsDown(XK_Control_R)) << "the key the user holds must be down again after our chord";
    ASSERT_TRUE(run("xdotool keyup Control_R"));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(reports.back(), (Report{false, Action::command, true}));
}

// Alt+Shift+Space held as push-to-talk: the copy must not be swallowed by our own grab, the
// key's repeats must not reach the editor, and letting go still ends the hold.
TEST_F(HeldShortcutX11, CopyReachesTheApplicationWhileTheCombinationIsHeld) {
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    Editor editor("alpha beta gamma", 6, 10);
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    ASSERT_TRUE(run("xdotool keydown alt+shift+space"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(select(), "beta");
    spin(1.2);  // past the server's auto-repeat delay
    ASSERT_TRUE(run("xdotool keyup space keyup shift keyup alt"));
    ASSERT_TRUE(waitFor(2));
    spin(0.2);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::command, false}, {false, Action::command, false}}));
    EXPECT_EQ(editor.contents(), "alpha beta gamma");
    // The keyboard is the user's again: typing reaches the editor.
    ASSERT_TRUE(run("xdotool key End x"));
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "alpha beta gammax"; })) << editor.contents();
}

// Paste last again is pressed with V: the paste chord's own key is the one still held.
TEST_F(HeldShortcutX11, PasteWhileCtrlAltVIsHeldAndTheShortcutWorksAgainAfter) {
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    Editor editor;
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    ASSERT_TRUE(run("xdotool keydown ctrl+alt+v"));
    ASSERT_TRUE(waitFor(1));
    bool done = false;
    inserter->paste("again", [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, 3));
    ASSERT_TRUE(run("xdotool keyup v keyup alt keyup ctrl"));
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "again"; })) << editor.contents();
    reports.clear();
    ASSERT_TRUE(run("xdotool key ctrl+alt+v"));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(reports.front(), (Report{true, Action::pasteLast, false}));
}

}  // namespace
