/*
 * Drives the clipboard inserter through pastes, selection reads and undos, with a fake clipboard,
 * keyboard, accessibility service and typing watch around it and no real waiting. A manual queue
 * supplies the time: a test starts an operation, advances the queue and checks what was pressed
 * and what the clipboard holds. Recorded strokes show the keys, and an effect hook stands in for
 * the focused application's reaction at the moment of a stroke. The fakes are shared with the
 * inserter by pointer, so a test can change them between steps.
 */
#include "fakes/FakeClipboard.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/TerminalPaste.h"
#include "platform/ManualQueue.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"

#include "insertion/DesktopEntries.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <thread>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

using tarnwick::testing::FakeClipboard;

// `at` is the queue's time since its epoch and takes part in the comparison, so two strokes are
// equal only if they also came at the same virtual moment.
struct Stroke {
    uint32_t keysym;
    Modifiers modifiers;
    std::chrono::duration<double> at;
    bool operator==(const Stroke&) const = default;
};

struct FakeKeystrokes : Keystrokes {
    ManualQueue* queue = nullptr;
    std::vector<Stroke> strokes;
    std::function<void(uint32_t, Modifiers)> effect;  // what the focused app does with it
    void key(const Chord& chord) override {
        strokes.push_back({chord.keysym, chord.modifiers, queue->now().time_since_epoch()});
        // The stroke is recorded first and the effect then runs inside the call, so a clipboard
        // change made by it is there before the inserter gets control back.
        if (effect) effect(chord.keysym, chord.modifiers);
    }
    // A desktop that asks the user first: the answer comes from another thread, when given.
    bool asking = false;
    std::vector<std::function<void(bool)>> waiting;
    void whenReady(std::function<void(bool)> then) override {
        if (!asking) return then(true);
        waiting.push_back(std::move(then));
    }
    // Joining before returning keeps the test's own reads from overlapping with the callbacks,
    // while they still run on a thread other than the queue's. The list is emptied afterwards, so
    // a callback isn't answered again by the next call.
    void answer(bool allowed) {
        std::thread([&] {
            for (auto& then : waiting) then(allowed);
        }).join();
        waiting.clear();
    }
};

// `typed` has three states: true after typing, false when nothing was typed, and empty where
// typing can't be watched. A mark clears a true but leaves the empty state alone.
struct FakeTyping : TypingWatch {
    std::optional<bool> typed = false;
    int marks = 0;
    void mark() override {
        ++marks;
        if (typed) typed = false;
    }
    std::optional<bool> typedSinceMark() override { return typed; }
};

// Answers come back inside the request unless `silent` is set, in which case a test can deliver
// them later from `unanswered`.
struct FakeAccessibility : Accessibility {
    std::optional<std::string> selection;
    bool terminal = false;
    int asked = 0;
    // A service that never answers: the requests are kept, unanswered.
    bool silent = false;
    std::vector<std::function<void(std::optional<std::string>)>> unanswered;
    void selectedText(std::function<void(std::optional<std::string>)> done) override {
        ++asked;
        if (silent) return unanswered.push_back(std::move(done));
        done(selection);
    }
    bool focusedIsTerminal() override { return terminal; }
    std::vector<std::string> names;  // of the focused terminal
    std::string window = "0x1a00007";
    std::optional<FocusedTerminal> focusedTerminal() override {
        if (!terminal) return std::nullopt;
        return FocusedTerminal{names, window};
    }
    std::optional<std::string> beforeCaret;
    int caretAsked = 0;
    void textBeforeCaret(std::function<void(std::optional<std::string>)> done) override {
        ++caretAsked;
        if (silent) return unanswered.push_back(std::move(done));
        done(beforeCaret);
    }
};

class InserterTest : public ::testing::Test {
protected:
    // The fake keyboard is built without a queue and reads the time from it at each stroke, so the
    // pointer must be set before a test presses anything.
    void SetUp() override { keys->queue = &queue; }
    ManualQueue queue;
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeKeystrokes> keys = std::make_shared<FakeKeystrokes>();
    std::shared_ptr<FakeAccessibility> ax = std::make_shared<FakeAccessibility>();
    // Declared last because its initializer needs the four members above; the test's hold on it is
    // also released first, while the queue still exists.
    std::shared_ptr<ClipboardInserter> inserter = ClipboardInserter::create(queue, clipboard, keys, ax);

    // Runs selectedText to completion and says how long it took in virtual time.
    std::pair<std::optional<std::string>, double> select() {
        auto start = queue.now();
        bool finished = false;
        std::optional<std::string> result;
        inserter->selectedText([&](std::optional<std::string> s) {
            finished = true;
            result = std::move(s);
        });
        // Steps of 5 ms, at most 100 of them, give 500 ms of virtual time, enough for the 300 ms
        // that an unsuccessful copy takes. The measured time is therefore a multiple of 5 ms, and
        // zero when the answer came inside the call.
        for (int i = 0; i < 100 && !finished; ++i) queue.advance(5ms);
        EXPECT_TRUE(finished);
        return {result, std::chrono::duration<double>(queue.now() - start).count()};
    }
};

// The length is given because the bytes contain a zero, where a plain literal would be cut after 8
// of its 10 bytes. A restore that treated the data as a C string would show up as a difference.
const ClipboardSnapshot imageAndText = {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10)},
                                        {"text/plain", "a picture"}};

TEST_F(InserterTest, PastesWithChordAfter30msAndRestoresEveryTypeAfter450ms) {
    clipboard->items = imageAndText;
    ClipboardSnapshot seenAtChord;
    keys->effect = [&](uint32_t, Modifiers) { seenAtChord = clipboard->items; };
    bool done = false;
    inserter->paste("hello world", [&] { done = true; });

    EXPECT_EQ(clipboard->text(), "hello world");
    // Stopping one millisecond short of each limit and then adding the last one pins it exactly:
    // the chord at 30 ms and the restore at 480 ms, which is 450 ms after the chord.
    queue.advance(29ms);
    EXPECT_TRUE(keys->strokes.empty());
    queue.advance(1ms);
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0].keysym, XKB_KEY_v);
    EXPECT_EQ(keys->strokes[0].modifiers, Modifiers(Modifier::ctrl));
    // What the application pastes is our text, marked so clipboard managers skip it.
    EXPECT_EQ(
        seenAtChord,
        (ClipboardSnapshot{{"text/plain", "hello world"}, {transientMarkerType, ""}, {passwordManagerHintType, "secret"}}));
    queue.advance(449ms);
    EXPECT_FALSE(done);
    EXPECT_EQ(clipboard->text(), "hello world");
    queue.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, SpacesThePasteFromTheWordBeforeTheCaret) {
    struct Case {
        bool enabled;
        std::optional<std::string> before;
        const char* pasted;
    };
    const Case cases[] = {
        {true, "the lazy dog.", " Polished: yes."},
        {true, "the lazy dog. ", "Polished: yes."},
        {true, std::nullopt, "Polished: yes."},
        {false, "the lazy dog.", "Polished: yes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("(unreadable)") + (c.enabled ? " on" : " off"));
        bool enabled = c.enabled;
        // The callback refers to this round's local, so the paste has to finish within the round;
        // one second covers the 480 ms it takes.
        inserter->setSpacing([&enabled] { return enabled; });
        ax->beforeCaret = c.before;
        ax->caretAsked = 0;
        std::optional<std::string> atChord;
        keys->effect = [&](uint32_t, Modifiers) { atChord = clipboard->text(); };
        bool done = false;
        inserter->paste("Polished: yes.", [&] { done = true; });
        queue.advance(1s);
        EXPECT_TRUE(done);
        EXPECT_EQ(atChord, c.pasted);
        EXPECT_EQ(ax->caretAsked, c.enabled ? 1 : 0) << "the caret is only read when spacing is on";
    }
}

// Whatever the accessibility service does, a paste ends within its time limit with the user's
// clipboard back, and a selection is read by copying instead; a late answer changes nothing.
TEST_F(InserterTest, AccessibilityThatNeverAnswersHoldsNothingUp) {
    ax->silent = true;
    inserter->setSpacing([] { return true; });
    clipboard->items = imageAndText;
    std::optional<std::string> atChord;
    // One effect serves both halves: the paste's V records what an application would have
    // received, and the fallback copy's C puts the selection on the clipboard.
    keys->effect = [&](uint32_t keysym, Modifiers) {
        if (keysym == XKB_KEY_v) atChord = clipboard->text();
        if (keysym == XKB_KEY_c) clipboard->foreignWrite({{"text/plain", "copied selection"}});
    };
    bool done = false;
    inserter->paste("Polished: yes.", [&] { done = true; });
    // A normal paste needs 480 ms, which leaves just over a second for giving up on the caret. The
    // text then goes in without a leading space.
    queue.advance(1500ms);
    EXPECT_TRUE(done) << "the paste waited for an answer that never came";
    EXPECT_EQ(atChord, "Polished: yes.");
    EXPECT_EQ(clipboard->items, imageAndText);

    bool finished = false;
    std::optional<std::string> selection;
    inserter->selectedText([&](std::optional<std::string> s) {
        finished = true;
        selection = std::move(s);
    });
    queue.advance(1500ms);
    EXPECT_TRUE(finished) << "the selection waited for an answer that never came";
    EXPECT_EQ(selection, "copied selection");
    EXPECT_EQ(clipboard->items, imageAndText);

    // The answers arrive after all: nothing is pasted or reported twice.
    auto strokes = keys->strokes.size();
    // Held here are the paste's request for the caret and the later one for the selection. This
    // text would have earned the paste a leading space had it come in time.
    for (auto& late : ax->unanswered) late("the lazy dog.");
    queue.advance(1s);
    EXPECT_EQ(keys->strokes.size(), strokes);
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, EmptyClipboardIsEmptyAgainAfterPaste) {
    bool done = false;
    inserter->paste("x", [&] { done = true; });
    queue.advance(1s);
    EXPECT_TRUE(done);
    EXPECT_TRUE(clipboard->items.empty());
    // Empty is a state to restore like any other: without a restore our own text would stay
    // behind.
    EXPECT_EQ(clipboard->restores, 1);
}

TEST_F(InserterTest, CopyDuringTheWaitWinsOverTheSnapshot) {
    clipboard->items = imageAndText;
    inserter->paste("dictated", nullptr);
    queue.advance(200ms);
    // At 200 ms the chord, sent at 30 ms, is past and the restore at 480 ms is still to come. The
    // inserter must notice that the clipboard no longer holds its own text.
    clipboard->foreignWrite({{"text/plain", "copied by the user"}});
    queue.advance(1s);
    EXPECT_EQ(clipboard->restores, 0);
    EXPECT_EQ(clipboard->text(), "copied by the user");
}

// Each terminal of the table gets its own paste keys; the text waits where those keys take it
// from, and both the clipboard and the primary selection are the user's again afterwards.
TEST_F(InserterTest, EachKnownTerminalGetsItsOwnPasteKeys) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // as the desktop reports the window
        uint32_t keysym;
        Modifiers modifiers;
        bool primary;  // the keys paste the primary selection
    };
    const Case cases[] = {
        {"xterm by its class", {"XTerm", "xterm"}, XKB_KEY_Insert, Modifiers(Modifier::shift), true},
        {"urxvt by its class", {"URxvt", "urxvt"}, XKB_KEY_Insert, Modifiers(Modifier::shift), true},
        {"GNOME Terminal", {"Gnome-terminal", "gnome-terminal-server"}, XKB_KEY_v, Modifier::ctrl | Modifier::shift, false},
        {"GNOME Console by desktop id", {"kgx", "org.gnome.Console"}, XKB_KEY_v, Modifier::ctrl | Modifier::shift, false},
        {"Konsole", {"konsole", "konsole"}, XKB_KEY_v, Modifier::ctrl | Modifier::shift, false},
        {"kitty", {"kitty"}, XKB_KEY_v, Modifier::ctrl | Modifier::shift, false},
        {"Alacritty", {"Alacritty"}, XKB_KEY_v, Modifier::ctrl | Modifier::shift, false},
        {"foot by app id", {"foot"}, XKB_KEY_v, Modifier::ctrl | Modifier::shift, false},
        {"WezTerm by app id", {"org.wezfurlong.wezterm"}, XKB_KEY_v, Modifier::ctrl | Modifier::shift, false},
    };
    const ClipboardSnapshot highlighted = {{"UTF8_STRING", "the user's highlight"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keys->strokes.clear();
        clipboard->items = imageAndText;
        clipboard->primaryItems = highlighted;
        ax->terminal = true;
        ax->names = c.names;
        ClipboardSnapshot clipboardAtKeys, primaryAtKeys;
        keys->effect = [&](uint32_t, Modifiers) {
            // Both are copied at the stroke, because afterwards the user's contents are back and
            // would hide where the text had been waiting.
            clipboardAtKeys = clipboard->items;
            primaryAtKeys = clipboard->primaryItems;
        };
        bool done = false;
        inserter->paste("make test", [&] { done = true; });
        queue.advance(1s);
        ASSERT_TRUE(done);
        ASSERT_EQ(keys->strokes.size(), 1u);
        EXPECT_EQ(keys->strokes[0].keysym, c.keysym);
        EXPECT_EQ(keys->strokes[0].modifiers, c.modifiers);
        EXPECT_EQ(inserter->lastPaste().pasteWith, "") << "the keys went to a terminal known to take them";
        // The clipboard gets the text in every row, including those whose Shift+Insert pastes the
        // primary selection.
        EXPECT_EQ(clipboardAtKeys.at(0).second, "make test");
        if (c.primary) EXPECT_EQ(primaryAtKeys, (ClipboardSnapshot{{"text/plain", "make test"}}));
        else EXPECT_EQ(primaryAtKeys, highlighted) << "the highlight is left alone";
        EXPECT_EQ(clipboard->items, imageAndText);
        EXPECT_EQ(clipboard->primaryItems, highlighted);
    }
}

// A terminal the table doesn't know might take any paste keys as a control character, and
// nothing would tell whether the text arrived: no keys, the text stays on the clipboard and
// the user is told how to paste it.
TEST_F(InserterTest, AnUnknownTerminalGetsNoKeysAndTheTextStaysOnTheClipboard) {
    clipboard->items = imageAndText;
    ax->terminal = true;
    ax->names = {"cool-retro-term"};
    bool done = false;
    inserter->paste("make test", [&] { done = true; });
    queue.advance(1s);
    EXPECT_TRUE(done);
    EXPECT_TRUE(keys->strokes.empty());
    // No restore happens here, unlike after a paste with keys: the picture is given up so that the
    // user can still paste the text by hand.
    EXPECT_EQ(clipboard->text(), "make test");
    EXPECT_EQ(inserter->lastPaste().pasteWith, "Ctrl+Shift+V");
    // The next paste, into an editor, is an ordinary one again.
    ax->terminal = false;
    inserter->paste("x", nullptr);
    queue.advance(1s);
    EXPECT_EQ(inserter->lastPaste().pasteWith, "");
}

TEST_F(InserterTest, APrimarySelectionTheUserChangesDuringTheWaitIsKept) {
    clipboard->primaryItems = {{"UTF8_STRING", "old highlight"}};
    ax->terminal = true;
    ax->names = {"xterm"};
    inserter->paste("ls", nullptr);
    // By 100 ms the keys have gone out and the text still occupies the primary selection, so the
    // change falls into the wait before the restore.
    queue.advance(100ms);
    clipboard->primaryItems = {{"UTF8_STRING", "new highlight"}};
    // The items are assigned directly, so the change counter is raised by hand to make this look
    // like a selection the user has just made.
    ++clipboard->primaryCount;
    queue.advance(1s);
    EXPECT_EQ(clipboard->primaryItems, (ClipboardSnapshot{{"UTF8_STRING", "new highlight"}}));
}

TEST_F(InserterTest, PasteFinishesEvenWhenTheInserterIsGone) {
    clipboard->items = imageAndText;
    bool done = false;
    inserter->paste("x", [&] { done = true; });
    // The 30 ms wait has only begun, so both the chord and the restore are still ahead. They must
    // not depend on the test holding the inserter, or the user's clipboard would be lost.
    inserter.reset();
    queue.advance(1s);
    EXPECT_TRUE(done);
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, KeyPassesStraightThrough) {
    inserter->key(Chord::undo);
    // The expected stroke has time zero: the key goes out inside the call, without the queue
    // having to move.
    EXPECT_EQ(keys->strokes, (std::vector<Stroke>{{XKB_KEY_z, Modifier::ctrl, {}}}));
}

TEST_F(InserterTest, SelectionFromAccessibilityLeavesClipboardAlone) {
    clipboard->items = imageAndText;
    ax->selection = "selected words";
    auto [text, took] = select();
    EXPECT_EQ(text, "selected words");
    EXPECT_EQ(took, 0);
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->count, 0u);
}

TEST_F(InserterTest, EmptyAccessibleSelectionFallsBackToCopyAndRestores) {
    clipboard->items = imageAndText;
    ax->selection = "";
    keys->effect = [&](uint32_t keysym, Modifiers) {
        // The copy lands 60 ms after Ctrl+C. With a poll every 25 ms, those at 25 and 50 ms see
        // nothing and the one at 75 ms finds it, which gives the 0.075 below.
        if (keysym == XKB_KEY_c) queue.after(60ms, [&] { clipboard->foreignWrite({{"text/plain", "copied"}}); });
    };
    auto [text, took] = select();
    EXPECT_EQ(text, "copied");
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0].keysym, XKB_KEY_c);
    EXPECT_EQ(keys->strokes[0].modifiers, Modifiers(Modifier::ctrl));
    EXPECT_NEAR(took, 0.075, 1e-6);  // seen at the third poll
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, NothingCopiedGivesNothingAfterTwelvePollsAndNoRestore) {
    clipboard->items = imageAndText;
    auto [text, took] = select();
    EXPECT_EQ(text, std::nullopt);
    // Twelve polls of 25 ms make 300 ms. The clipboard didn't change in that time, so there is
    // nothing to put back, and a needless restore would be counted below.
    EXPECT_NEAR(took, 0.300, 1e-6);
    EXPECT_EQ(clipboard->restores, 0);
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, CopiedImageOrEmptyTextGivesNothingButRestores) {
    for (const ClipboardSnapshot& copied :
         {ClipboardSnapshot{{"image/png", "PNG"}}, ClipboardSnapshot{{"text/plain", ""}}}) {
        clipboard->items = {{"text/plain", "before"}};
        clipboard->restores = 0;
        // The copy arrives inside the stroke. It replaces the clipboard whatever it holds, so a
        // restore is due even though there is no text to report.
        keys->effect = [&, copied](uint32_t, Modifiers) { clipboard->foreignWrite(copied); };
        auto [text, took] = select();
        EXPECT_EQ(text, std::nullopt);
        EXPECT_EQ(clipboard->restores, 1);
        EXPECT_EQ(clipboard->items, (ClipboardSnapshot{{"text/plain", "before"}}));
    }
}

TEST_F(InserterTest, TerminalSelectionComesFromPrimaryWithoutCtrlC) {
    ax->terminal = true;
    // Ctrl+C would interrupt the program running in a terminal, so the highlighted text is read
    // from the primary selection, and an empty one means no selection rather than a reason to
    // copy.
    clipboard->primary = "highlighted";
    EXPECT_EQ(select().first, "highlighted");
    clipboard->primary = "";
    EXPECT_EQ(select().first, std::nullopt);
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->count, 0u);
}

}  // namespace

// Ctrl+Z in a terminal suspends the running program: there our paste is erased character by
// character instead, and only when our text is known to be what stands before the cursor.
TEST_F(InserterTest, UndoOfAPasteIsCtrlZExceptInATerminal) {
    auto typing = std::make_shared<FakeTyping>();
    inserter->setTypingWatch(typing);
    struct Case {
        const char* what;
        bool terminal;
        std::vector<std::string> pastedInto;  // the terminal the paste went to (none: no paste)
        std::string focusedWindow;            // the terminal window at the swap
        std::optional<bool> typed;            // what the typing watch says at the swap
        std::string pasted;
        std::vector<uint32_t> keysyms;
        Modifiers modifiers;
        bool refused;
    };
    const std::string sameWindow = "0x1a00007";
    // The editor row has no earlier paste: there the application's own undo does the work and no
    // record is needed. A terminal has to pass every condition: our paste was sent with keys, into
    // this window, with no typing since, and is short enough to erase.
    const Case cases[] = {
        {"an editor", false, {}, "", false, "hello", {XKB_KEY_z}, Modifiers(Modifier::ctrl), false},
        {"a terminal it pasted into",
         true,
         {"xterm"},
         sameWindow,
         false,
         "ls -l",
         std::vector<uint32_t>(5, XKB_KEY_BackSpace),
         {},
         false},
        {"characters, not bytes",
         true,
         {"foot"},
         sameWindow,
         false,
         "\u00FCber \u2014",
         std::vector<uint32_t>(6, XKB_KEY_BackSpace),
         {},
         false},
        {"a paste too long to erase",
         true,
         {"xterm"},
         sameWindow,
         false,
         std::string(maxErasedCharacters + 1, 'a'),
         {},
         {},
         true},
        {"no paste of ours in this terminal", true, {}, sameWindow, false, "ls -l", {}, {}, true},
        {"a terminal that got no keys", true, {"cool-retro-term"}, sameWindow, false, "ls -l", {}, {}, true},
        {"another terminal window", true, {"xterm"}, "0x2200003", false, "ls -l", {}, {}, true},
        {"the user typed since", true, {"xterm"}, sameWindow, true, "ls -l", {}, {}, true},
        {"typing can't be watched here", true, {"xterm"}, sameWindow, std::nullopt, "ls -l", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh inserter: what it knows of its own pastes starts empty.
        inserter = ClipboardInserter::create(queue, clipboard, keys, ax);
        inserter->setTypingWatch(typing);
        ax->terminal = c.terminal;
        if (!c.pastedInto.empty()) {
            ax->names = c.pastedInto;
            ax->window = sameWindow;
            inserter->paste(c.pasted, nullptr);
            queue.advance(1s);
        }
        // Set after the paste, because a paste marks the watch and would turn a true back to
        // false.
        typing->typed = c.typed;
        ax->window = c.focusedWindow;
        keys->strokes.clear();
        // An empty result means the undo went ahead; otherwise it holds the message for the user,
        // and no key may have been sent.
        auto refusal = inserter->undoPaste(c.pasted);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_EQ(refusal->rfind("Not swapped: ", 0), 0u) << *refusal;
        }
        std::vector<uint32_t> keysyms;
        for (auto& s : keys->strokes) {
            keysyms.push_back(s.keysym);
            EXPECT_EQ(s.modifiers, c.modifiers);
        }
        // One Backspace goes out per character: the text of the "characters, not bytes" row is 9
        // bytes in UTF-8 but 6 characters, so it takes 6 strokes. A refused undo must leave the
        // list empty.
        EXPECT_EQ(keysyms, c.keysyms);
    }
}

TEST_F(InserterTest, ErasingTwiceNeedsAPasteInBetween) {
    auto typing = std::make_shared<FakeTyping>();
    inserter->setTypingWatch(typing);
    ax->terminal = true;
    ax->names = {"xterm"};
    inserter->paste("ls", nullptr);
    queue.advance(1s);
    EXPECT_EQ(typing->marks, 1) << "watched from the paste on";
    // The first undo sends two Backspaces for "ls" and uses up the record of the paste.
    EXPECT_FALSE(inserter->undoPaste("ls"));
    keys->strokes.clear();
    // Our text is gone: what stands before the cursor now is the user's.
    EXPECT_TRUE(inserter->undoPaste("ls"));
    EXPECT_TRUE(keys->strokes.empty());
}

TEST(TerminalTable, NamesAreLowerCaseAndInOneRowOnly) {
    std::set<std::string_view> seen;
    for (const auto& row : terminalTable())
        for (auto name : row.names) {
            // A name in two rows would have two sets of paste keys, so a second insertion of it
            // fails the test.
            EXPECT_TRUE(seen.insert(name).second) << name;
            for (char ch : name) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch))) << name;
            // Both lookups have to agree: a name with paste keys must also count as a terminal.
            EXPECT_TRUE(isTerminalClass(name)) << name;
        }
    EXPECT_EQ(label(TerminalPasteKeys::shiftInsert), "Shift+Insert");
    EXPECT_EQ(label(TerminalPasteKeys::ctrlShiftV), "Ctrl+Shift+V");
}

// Where the desktop asks the user before anything may type, the paste waits for the answer
// without holding up the main queue; the user's clipboard is untouched until then. Without leave,
// the text is left on the clipboard and the user is told to paste it.
TEST_F(InserterTest, APasteWaitsForTheDesktopsLeaveWithoutHoldingAnythingUp) {
    struct Case {
        const char* name;
        bool allowed;
        bool terminal;
        const char* pasteWith;  // what the user is told; empty when pasted
    };
    const Case cases[] = {
        {"allowed", true, false, ""},
        {"declined", false, false, "Ctrl+V"},
        {"declined in a terminal", false, true, "Ctrl+Shift+V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keys->strokes.clear();
        keys->asking = true;
        ax->terminal = c.terminal;
        ax->names = {"xterm"};
        clipboard->items = imageAndText;
        bool done = false;
        inserter->paste("hello world", [&] { done = true; });
        bool ran = false;
        // Posted behind the paste, this task runs only if the paste returned control to the queue
        // instead of blocking for the answer.
        queue.post([&] { ran = true; });
        queue.advance(5s);
        EXPECT_TRUE(ran) << "the main queue was held up";
        EXPECT_FALSE(done);
        EXPECT_TRUE(keys->strokes.empty());
        EXPECT_EQ(clipboard->items, imageAndText) << "the clipboard was taken before the desktop answered";

        // Meanwhile the user copies something else: that is what comes back after the paste.
        const ClipboardSnapshot copiedMeanwhile = {{"text/plain", "copied meanwhile"}};
        clipboard->foreignWrite(copiedMeanwhile);
        keys->answer(c.allowed);
        // The answer has been delivered on its own thread by now, yet the paste isn't done until
        // the queue moves, since the rest of it belongs there.
        EXPECT_FALSE(done) << "the answer ran off the main queue";
        queue.advance(1s);
        ASSERT_TRUE(done);
        EXPECT_EQ(inserter->lastPaste().pasteWith, c.pasteWith);
        if (c.allowed) {
            ASSERT_EQ(keys->strokes.size(), 1u);
            EXPECT_EQ(keys->strokes[0].keysym, XKB_KEY_v);
            // The snapshot is taken after the leave is given, so it holds this copy and not the
            // picture from before the wait.
            EXPECT_EQ(clipboard->items, copiedMeanwhile);
        } else {
            EXPECT_TRUE(keys->strokes.empty());
            EXPECT_EQ(clipboard->text(), "hello world");
        }
    }
}

// The copy that reads a selection and the undo wait for the same leave; nothing is copied or
// undone without it.
TEST_F(InserterTest, TheCopyAndTheUndoWaitForTheDesktopsLeaveToo) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "declined");
        keys->strokes.clear();
        keys->asking = true;
        ax->selection = std::nullopt;
        // The outer optional tells whether the callback ran, the inner one what it reported; a
        // declined copy must still call back, with no text.
        std::optional<std::optional<std::string>> selected;
        inserter->selectedText([&](std::optional<std::string> s) { selected = std::move(s); });
        // The undo isn't refused here: its key waits for the answer, so a later no can't be
        // reported through this return value.
        EXPECT_FALSE(inserter->undoPaste("hello"));
        queue.advance(3s);
        EXPECT_FALSE(selected) << "the copy went ahead without leave";
        EXPECT_TRUE(keys->strokes.empty());
        keys->effect = [&](uint32_t keysym, Modifiers) {
            if (keysym == XKB_KEY_c) clipboard->foreignWrite({{"text/plain", "the selection"}});
        };
        // Both waiting callbacks get the same answer in the order they were asked, which is why C
        // comes before Z below.
        keys->answer(allowed);
        queue.advance(1s);
        keys->effect = nullptr;
        ASSERT_TRUE(selected);
        EXPECT_EQ(*selected, allowed ? std::optional<std::string>("the selection") : std::nullopt);
        std::vector<uint32_t> codes;
        for (auto& k : keys->strokes) codes.push_back(k.keysym);
        if (allowed) EXPECT_EQ(codes, (std::vector<uint32_t>{XKB_KEY_c, XKB_KEY_z}));
        else EXPECT_TRUE(codes.empty());
    }
}
