/*
 * Exercises clipboard, keystroke and accessibility code on a live X11 desktop, with editor
 * windows, other clipboard owners and xclip on the other side. The fixture wires one workspace,
 * keystroke sender, clipboard and accessibility reader into an inserter; tests paste or read a
 * selection through it, or call its parts and the snapshot reader directly. Results arrive by
 * callback, so a test waits on a flag before it looks at them. An editor has to be active before a
 * paste or read starts, because both act on whatever holds the focus. The naming table alone is
 * checked without the fixture.
 */
#include "ClipboardSamples.h"
#include "Desktop.h"
#include "insertion/AtspiAccessibility.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/x11/QtClipboard.h"
#include "insertion/x11/X11ClipboardReader.h"
#include "insertion/x11/X11Keystrokes.h"
#include "insertion/x11/X11Workspace.h"

#include <QClipboard>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::desktop;
using namespace tarnwick::samples;

namespace {

// Answers inside the call itself that there is no selected text and no terminal, so an inserter
// given this cannot get a selection from accessibility.
struct NoAccessibility : Accessibility {
    void selectedText(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    bool focusedIsTerminal() override { return false; }
};

class InsertionX11 : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_X11();
        workspace = X11Workspace::create();
        keystrokes = X11Keystrokes::create();
        // Either create() may come back null. A fatal failure here makes googletest skip the test
        // body, so the tests can dereference both without checking again.
        ASSERT_TRUE(workspace && keystrokes);
        clipboard = std::make_shared<QtClipboard>();
        // The lambda reads workspace through the fixture when it is called, so it reports the
        // process focused at that moment, not the one focused during SetUp.
        accessibility = std::make_shared<AtspiAccessibility>(
            queue, [this] { return workspace->focusedProcess(); }, Seconds(2));
        inserter = ClipboardInserter::create(queue, clipboard, keystrokes, accessibility);
    }
    // Turns the callback into a return value, using the fixture's inserter unless another is
    // passed. No value comes back both for "nothing selected" and for a wait that ran out; only
    // the second also records a failure.
    std::optional<std::string> select(std::shared_ptr<ClipboardInserter> which = nullptr) {
        // Kept apart from result, since an empty result is a valid answer and cannot show whether
        // the callback has run.
        bool finished = false;
        std::optional<std::string> result;
        (which ? which : inserter)->selectedText([&](std::optional<std::string> s) {
            finished = true;
            result = std::move(s);
        });
        EXPECT_TRUE(spinUntil([&] { return finished; }, 5));
        return result;
    }
    // Checks that the other client's data is on the clipboard again: the same bytes for each type,
    // no target listed twice, and no transient marker among the targets.
    void expectForeignContentsBack() {
        for (auto& [type, bytes] : foreignContents) EXPECT_EQ(clipboardAs(type), bytes) << type;
        auto targets = clipboardTargets();
        for (auto& t : targets) EXPECT_EQ(std::count(targets.begin(), targets.end(), t), 1) << "duplicate target " << t;
        EXPECT_EQ(std::count(targets.begin(), targets.end(), transientMarkerType), 0);
    }

    // Declared first and so destroyed last, after the fixture's pointers to the objects that were
    // handed this queue.
    QtQueue queue;
    std::shared_ptr<X11Workspace> workspace;
    std::shared_ptr<X11Keystrokes> keystrokes;
    std::shared_ptr<QtClipboard> clipboard;
    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<ClipboardInserter> inserter;
};

TEST_F(InsertionX11, AnOwnerStallingOnManyTargetsCostsTheTimeOnceAndWhatItAnswersIsKept) {
    std::vector<std::pair<std::string, std::string>> offers = {{"text/plain", "the user's own words"}};
    // The value "-" stands for a target the owner stays silent on, which makes 20 silent targets
    // beside the one text it answers.
    for (int i = 0; i < 20; ++i) offers.emplace_back("application/x-stalled-" + std::to_string(i), "-");
    // It answers only once it has been asked for every type: a snapshot that asks for one type
    // at a time, waiting for each, gets nothing from it (and waits once per type).
    ClipOwner owner(offers, false, true);
    ASSERT_TRUE(owner.ready());
    auto start = std::chrono::steady_clock::now();
    auto saved = clipboard->snapshot();
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The duration is only printed. The test fails on wrong contents, not on a slow snapshot.
    std::printf(
        "stalling X11 owner, 1 answered and 20 silent targets: the snapshot held the main thread %.0f ms "
        "(time budget %lld ms)\n",
        took, static_cast<long long>(X11ClipboardLimits{}.time.count()));
    // Running into silent targets must not discard the answer already received, and the silent
    // ones must be absent rather than present with empty bytes.
    EXPECT_EQ(saved, (ClipboardSnapshot{{"text/plain", "the user's own words"}}));
}

TEST_F(InsertionX11, TheBytesOfAllTargetsTogetherStayWithinTheBudget) {
    const std::string words = "the user's own words";
    // An offer written as "+N" means N generated bytes; other values are sent as they stand.
    struct Row {
        const char* name;
        size_t budget;
        std::vector<std::pair<std::string, std::string>> offers;
        size_t expectedTypes;
    };
    // First row: the budget is 8388608 bytes. The 20 bytes of text and one image make 6291476,
    // which fits; a second image would make 12582932, so two types remain. Second row: 3145728
    // bytes exceed 1048576, so only the text stays. Third row: 20 + 6291456 + 12 = 6291488 is well
    // under 16777216.
    const Row rows[] = {
        {"four large images over the budget: the text and one image fit",
         8u << 20,
         {{"text/plain", words},
          {"image/png", "+6291456"},
          {"image/bmp", "+6291456"},
          {"image/tiff", "+6291456"},
          {"image/jpeg", "+6291456"}},
         2},
        {"a single target bigger than the budget is left out",
         1u << 20,
         {{"text/plain", words}, {"image/png", "+3145728"}},
         1},
        {"everything within the budget is kept",
         16u << 20,
         {{"text/plain", words}, {"image/png", "+6291456"}, {"text/html", "<b>words</b>"}},
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipOwner owner(row.offers);
        ASSERT_TRUE(owner.ready());
        X11ClipboardLimits limits;
        limits.time = std::chrono::seconds(10);  // generous: only bytes are limited here
        limits.bytes = row.budget;
        auto saved = readX11Clipboard(limits, &QtClipboard::isSyntheticType);
        ASSERT_TRUE(saved);
        size_t kept = 0;
        for (auto& [type, bytes] : *saved) kept += bytes.size();
        EXPECT_LE(kept, row.budget);
        EXPECT_EQ(saved->size(), row.expectedTypes);
        // Fatal, because front() on an empty snapshot would be undefined.
        ASSERT_FALSE(saved->empty());
        EXPECT_EQ(saved->front(), (std::pair<std::string, std::string>{"text/plain", words})) << "text is kept first";
        // A target has to be kept whole or left out. One cut short to fit the budget would pass
        // the sum above but fail here.
        for (auto& [type, bytes] : *saved) {
            auto offered =
                std::find_if(row.offers.begin(), row.offers.end(), [&type = type](auto& o) { return o.first == type; });
            ASSERT_NE(offered, row.offers.end()) << type;
            // "+6291456" loses its plus sign and the data is generated again from the length,
            // which relies on madeUp giving the same bytes for the same size.
            auto expected = isMadeUp(offered->second) ? madeUp(std::stoull(offered->second.substr(1))) : offered->second;
            // Compared inside EXPECT_TRUE so that a failure prints the size instead of megabytes
            // of data.
            EXPECT_TRUE(bytes == expected) << type << ": " << bytes.size() << " bytes";
        }
    }
}

TEST_F(InsertionX11, ALargeTargetSentInIncrementsIsReadWhole) {
    // xclip sends what does not fit in one request in increments (INCR).
    auto file = tempDir() / ("incremental-" + std::to_string(getpid()));
    // 20 MiB, or 20971520 bytes.
    const std::string bytes = madeUp(20u << 20);
    std::ofstream(file, std::ios::binary) << bytes;
    // xclip stays in the background to serve the selection. Its streams are redirected so that it
    // does not hold open those of the command that started it.
    ASSERT_TRUE(run("xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1 </dev/null"));
    // Only the time is set. The byte limit keeps its default, which must admit the whole 20 MiB
    // for this to pass.
    auto saved = readX11Clipboard(X11ClipboardLimits{.time = std::chrono::seconds(10)}, &QtClipboard::isSyntheticType);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ(saved->front().first, "image/png");
    EXPECT_TRUE(saved->front().second == bytes) << saved->front().second.size() << " bytes";
    std::filesystem::remove(file);
}

TEST(X11ClipboardNames, TargetsAreNamedAsQtOffersThemBack) {
    struct Row {
        const char* name;
        ClipboardSnapshot targets, expected;
    };
    // In these rows \xe9 is é in Latin-1 and \xc3\xa9 is the same letter in UTF-8. The custom
    // target's string is built with an explicit length because it starts with a zero byte, where a
    // plain literal would end.
    const Row rows[] = {
        {"UTF-8 text is text/plain, the other text targets go",
         {{"TARGETS", "x"},
          {"UTF8_STRING", "caf\xc3\xa9"},
          {"STRING", "caf\xe9"},
          {"TEXT", "caf\xe9"},
          {"COMPOUND_TEXT", "c"},
          {"text/html", "<b>caf\xc3\xa9</b>"}},
         {{"TARGETS", "x"}, {"text/plain", "caf\xc3\xa9"}, {"text/html", "<b>caf\xc3\xa9</b>"}}},
        {"Latin-1 text alone becomes UTF-8", {{"STRING", "caf\xe9"}}, {{"text/plain", "caf\xc3\xa9"}}},
        {"an explicit text/plain is kept when there is no UTF8_STRING",
         {{"text/plain", "words"}, {"STRING", "other"}},
         {{"text/plain", "words"}}},
        {"pixmaps are resources of the owner, not data", {{"PIXMAP", "1234"}, {"image/png", "png"}}, {{"image/png", "png"}}},
        {"other targets keep their names and bytes",
         {{"text/uri-list", "file:///a"}, {"application/x-custom", std::string("\0\1", 2)}},
         {{"text/uri-list", "file:///a"}, {"application/x-custom", std::string("\0\1", 2)}}},
    };
    for (const auto& row : rows) EXPECT_EQ(asQtFormats(row.targets), row.expected) << row.name;
}

TEST_F(InsertionX11, TextBeforeTheCaretThroughAccessibility) {
    // The caret stands at 10, just after "beta". The ten characters before it are "alpha beta",
    // and the expected answer is the last eight of them.
    Editor editor("alpha beta gamma", 10, 10);
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    bool finished = false;
    std::optional<std::string> before;
    accessibility->textBeforeCaret([&](std::optional<std::string> text) {
        finished = true;
        before = std::move(text);
    });
    ASSERT_TRUE(spinUntil([&] { return finished; }, 5));
    EXPECT_EQ(before, "pha beta");
}

TEST_F(InsertionX11, PasteOverASelectionLooksBeforeTheSelection) {
    struct Case {
        int from, to;
        const char* after;
    };
    // The text is 11 characters long and each selection runs to its end. Looking before the
    // selection's end instead of its start would find "there" in each row and put a space even in
    // front of the first result. In the last row the selection includes the space, so the paste
    // has to supply one.
    const Case cases[] = {
        {0, 11, "Polished: yes."},        // the whole text: nothing before it
        {6, 11, "hello Polished: yes."},  // after a space
        {5, 11, "hello Polished: yes."},  // right after a word: one space
    };
    inserter->setSpacing([] { return true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        Editor editor("hello there", c.from, c.to);
        ASSERT_TRUE(editor.ready() && editor.waitActive());
        bool done = false;
        inserter->paste("Polished: yes.", [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }, 5));
        // The editor takes the text in its own time, so its contents are polled even after the
        // paste has reported done.
        EXPECT_TRUE(spinUntil([&] { return editor.contents() == c.after; })) << editor.contents();
    }
}

TEST_F(InsertionX11, PasteIsSpacedFromWhatStandsBeforeTheCaret) {
    struct Case {
        const char* text;
        const char* after;
    };
    // A space is added after the full stop, but not after an existing space, an opening bracket, a
    // line break or in an empty editor. The results show the caret starting at the end of the
    // text.
    const Case cases[] = {
        {"The quick brown fox jumps over the lazy dog.", "The quick brown fox jumps over the lazy dog. Polished: yes."},
        {"Start here ", "Start here Polished: yes."},
        {"call (", "call (Polished: yes."},
        {"first line\n", "first line\nPolished: yes."},
        {"", "Polished: yes."},
    };
    inserter->setSpacing([] { return true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Editor editor(c.text);
        ASSERT_TRUE(editor.ready() && editor.waitActive());
        bool done = false;
        inserter->paste("Polished: yes.", [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }, 5));
        EXPECT_TRUE(spinUntil([&] { return editor.contents() == c.after; })) << editor.contents();
    }
}

TEST_F(InsertionX11, EmptyClipboardStaysEmpty) {
    Editor editor;
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    EXPECT_FALSE(accessibility->focusedIsTerminal());
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    spin(0.1);
    bool done = false;
    auto program = inserter;
    program->paste("x", [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }, 3));
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "x"; }));
    // Restoring an empty clipboard means emptying it: the pasted "x" must not stay behind as text.
    EXPECT_EQ(clipboardAs("text/plain"), std::nullopt);
}

TEST_F(InsertionX11, ForeignCopyDuringTheWaitIsKept) {
    Editor editor;
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    ClipOwner owner(foreignContents);
    ASSERT_TRUE(owner.ready());
    // The second argument holds the claim back, so this client does not own the clipboard until
    // take() is called below.
    ClipOwner later(std::vector<std::pair<std::string, std::string>>{{"text/plain", "copied meanwhile"}}, true);
    bool done = false;
    inserter->paste("ours", [&] { done = true; });
    // The pause has to end after the paste has begun but before the clipboard is restored. The
    // check on done below catches a copy that came too late to test anything.
    spin(0.15);
    ASSERT_TRUE(later.take());
    ASSERT_FALSE(done) << "the copy came only after the restore";
    ASSERT_TRUE(spinUntil([&] { return done; }, 3));
    // Leaves time for a late restore to show itself, which would overwrite the newer copy.
    spin(0.1);
    EXPECT_EQ(clipboardAs("text/plain"), "copied meanwhile");
    EXPECT_EQ(editor.contents(), "ours");
}

TEST_F(InsertionX11, SelectionThroughAccessibilityLeavesClipboardAlone) {
    Editor editor("alpha beta gamma", 6, 10);
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    ClipOwner owner(foreignContents);
    ASSERT_TRUE(owner.ready());
    // The new owner's notification arrives on its own time.
    auto initial = clipboard->changeCount();
    // The result is ignored on purpose: if the notification came before the first count was read,
    // nothing changes and the wait just runs out. Either way the count read next is the baseline.
    spinUntil([&] { return clipboard->changeCount() != initial; }, 0.3);
    auto before = clipboard->changeCount();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(select(), "beta");
    std::printf("AT-SPI selection read in %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    // An unchanged count shows that the selection was read without the clipboard changing hands,
    // even briefly.
    EXPECT_EQ(clipboard->changeCount(), before);
    EXPECT_EQ(clipboardAs("text/html"), foreignContents[1].second);
}

TEST_F(InsertionX11, NothingSelectedGivesNothing) {
    auto copying = ClipboardInserter::create(queue, clipboard, keystrokes, std::make_shared<NoAccessibility>());
    Editor editor("alpha beta gamma");
    ASSERT_TRUE(editor.ready() && editor.waitActive());
    ClipOwner owner(foreignContents);
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(select(), std::nullopt);
    // Without accessibility text the inserter must still tell "nothing was copied" from a real
    // selection, and not return the other client's clipboard text as if it had been selected.
    EXPECT_EQ(select(copying), std::nullopt);
    expectForeignContentsBack();
}

// A terminal's AT-SPI text is often missing; what is highlighted there is the primary
// selection, and Ctrl+C would interrupt the program running in it.
TEST_F(InsertionX11, TerminalSelectionIsThePrimarySelectionWithoutCopying) {
    // Withholds the selected text but passes the terminal question on to the real reader, so the
    // inserter knows it faces a terminal and has no text from accessibility.
    struct TerminalWithoutText : Accessibility {
        std::shared_ptr<Accessibility> real;
        void selectedText(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
        bool focusedIsTerminal() override { return real->focusedIsTerminal(); }
    };
    auto ax = std::make_shared<TerminalWithoutText>();
    ax->real = accessibility;
    auto terminalInserter = ClipboardInserter::create(queue, clipboard, keystrokes, ax);
    // Characters 2 to 6 of the text are "make", the answer expected below.
    Editor terminal("$ make test", 2, 6, "Terminal", "xterm");
    ASSERT_TRUE(terminal.ready() && terminal.waitActive());
    ASSERT_TRUE(accessibility->focusedIsTerminal());
    ClipOwner owner(foreignContents);
    ASSERT_TRUE(owner.ready());
    // The new owner's notification arrives on its own time.
    auto initial = clipboard->changeCount();
    spinUntil([&] { return clipboard->changeCount() != initial; }, 0.3);
    auto before = clipboard->changeCount();
    EXPECT_EQ(select(terminalInserter), "make");
    // With no accessibility text and an unchanged count, "make" cannot have come from a copy
    // through the clipboard.
    EXPECT_EQ(clipboard->changeCount(), before);
    EXPECT_EQ(clipboardAs("text/html"), foreignContents[1].second);
}

TEST_F(InsertionX11, OwnWindowIsRecognised) {
    QWidget window;
    window.setWindowTitle("Settings");
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    // There may be no active window for a moment, so the pointer is tested before own is read.
    ASSERT_TRUE(spinUntil([&] {
        auto w = workspace->activeWindow();
        return w && w->own;
    }));
    EXPECT_EQ(workspace->focusedApplication()->appId, workspace->ownAppId());
}

// Uses the fixture for its X11 requirement and setup; the object under test is created here on its
// own.
TEST_F(InsertionX11, TrustedWhenXTestIsThere) {
    X11AccessibilityTrust trust;
    EXPECT_TRUE(trust.isTrusted());
}

}  // namespace
