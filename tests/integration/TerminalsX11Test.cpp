// Pasting into real terminal emulators on the X server of the test desktop: each terminal of
// the paste table that is installed here, with a shell reading what arrives; the exact-words
// erase, which may only ever hit our own text; and bursts of keys while the user holds keys.
#include "Desktop.h"
#include "insertion/AtspiAccessibility.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/TerminalPaste.h"
#include "insertion/x11/QtClipboard.h"
#include "insertion/x11/X11Keystrokes.h"
#include "insertion/x11/X11TypingWatch.h"
#include "insertion/x11/X11Workspace.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fstream>

using namespace tarnwick;
using namespace tarnwick::desktop;

namespace {

// The user at the keyboard: key events from a connection of its own.
class User {
public:
    User() : display_(XOpenDisplay(nullptr)) {}
    ~User() {
        if (display_) XCloseDisplay(display_);
    }
    void change(KeySym sym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
        XSync(display_, False);
    }
    void type(const std::string& text) {
        for (char c : text) {
            KeySym sym = c == ' ' ? XK_space : c == '\n' ? XK_Return : static_cast<KeySym>(c);
            change(sym, true);
            change(sym, false);
        }
    }
    bool isDown(KeySym sym) {
        char keys[32];
        XQueryKeymap(display_, keys);
        KeyCode c = XKeysymToKeycode(display_, sym);
        return keys[c / 8] & (1 << (c % 8));
    }

private:
    Display* display_;
};

class TerminalsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_X11();
        workspace = X11Workspace::create();
        keystrokes = X11Keystrokes::create();
        typing = X11TypingWatch::create(queue);
        ASSERT_TRUE(workspace && keystrokes && typing);
        clipboard = std::make_shared<QtClipboard>();
        accessibility = std::make_shared<AtspiAccessibility>(queue, [this] { return workspace->focusedProcess(); });
        inserter = ClipboardInserter::create(queue, clipboard, keystrokes, accessibility);
        inserter->setTypingWatch(typing);
    }
    bool paste(const std::string& text) {
        bool finished = false;
        inserter->paste(text, [&] { finished = true; });
        return spinUntil([&] { return finished; }, 5);
    }

    QtQueue queue;
    std::shared_ptr<X11Workspace> workspace;
    std::shared_ptr<X11Keystrokes> keystrokes;
    std::shared_ptr<X11TypingWatch> typing;
    std::shared_ptr<QtClipboard> clipboard;
    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<ClipboardInserter> inserter;
};

}  // namespace

// A terminal window of a class the paste table doesn't know gets no keys at all.
TEST_F(TerminalsX11, AnUnknownTerminalGetsNoKeysAndTheTextStaysOnTheClipboard) {
    Editor unknown("$ ", -1, -1, "Unknown Terminal", "cool-retro-term");
    ASSERT_TRUE(unknown.ready() && unknown.waitActive());
    ASSERT_TRUE(accessibility->focusedIsTerminal());
    ASSERT_TRUE(paste("make test"));
    spin(0.3);
    EXPECT_EQ(unknown.contents(), "$ ");
    EXPECT_EQ(inserter->lastPaste().pasteWith, "Ctrl+Shift+V");
    EXPECT_EQ(run("xclip -o -selection clipboard"), "make test");
}

// The swap erases with BackSpace only what it knows to be its own text: in xterm, after its
// paste and with nothing typed since. A key the user typed after the paste stops it.
TEST_F(TerminalsX11, TheSwapErasesThePasteOnlyWhenNothingWasTypedSince) {
    if (!installed("xterm")) GTEST_SKIP() << "xterm is not installed";
    struct Case {
        const char* what;
        std::string typedAfter;  // by the user, after the paste
        bool refused;
        std::string line;  // what the shell reads once the user presses Return
    };
    const Case cases[] = {
        {"nothing typed since", "", false, "ls hello world"},
        {"the user typed since", "x", true, "ls Hello, world.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        User user;
        Terminal terminal("xterm", lineReader);
        ASSERT_TRUE(terminal.waitReady(*workspace, "XTerm"));
        user.type("ls ");
        ASSERT_TRUE(paste("Hello, world."));
        spin(0.3);
        user.type(c.typedAfter);
        auto refusal = inserter->undoPaste("Hello, world.");
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (!refusal) {
            ASSERT_TRUE(paste("hello world"));
        }
        spin(0.3);
        user.type("\n");
        EXPECT_TRUE(spinUntil([&] { return !terminal.output().empty(); }, 5));
        EXPECT_EQ(terminal.output(), c.line);
    }
}

// Held modifiers are let go of once around a burst and pressed again only when the user still
// holds them: letting go mid-burst leaves them up, as the user left them.
TEST_F(TerminalsX11, ABurstPressesAgainOnlyTheKeysTheUserStillHolds) {
    struct Case {
        const char* what;
        bool letGo;  // the user lets go of Ctrl+Alt during the burst
    };
    const Case cases[] = {{"still held", false}, {"let go mid-burst", true}, {"held again", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editor editor("abcdefgh");
        ASSERT_TRUE(editor.ready() && editor.waitActive());
        // The window manager makes it active a moment before its text field has the focus.
        spin(0.5);
        User user;
        user.change(XK_Control_L, true);
        user.change(XK_Alt_L, true);
        keystrokes->setAfterEachKey([&](size_t i) {
            if (c.letGo && i == 2) {
                user.change(XK_Alt_L, false);
                user.change(XK_Control_L, false);
            }
        });
        keystrokes->keys(std::vector<Chord>(5, Chord::backspace));
        keystrokes->setAfterEachKey(nullptr);
        spin(0.2);
        EXPECT_EQ(user.isDown(XK_Control_L), !c.letGo);
        EXPECT_EQ(user.isDown(XK_Alt_L), !c.letGo);
        // The keys arrived without the held modifiers (Ctrl+Alt+BackSpace would do something else).
        EXPECT_TRUE(spinUntil([&] { return editor.contents() == "abc"; }, 3))
            << editor.contents() << " active: " << (workspace->activeWindow() ? workspace->activeWindow()->wmClass : "none");
        user.change(XK_Alt_L, false);
        user.change(XK_Control_L, false);
    }
}
