#include "insertion/ClipboardInserter.h"
#include "platform/ManualQueue.h"
#include "shortcuts/Trigger.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

struct FakeClipboard : Clipboard {
    ClipboardSnapshot items;
    std::optional<std::string> primary;
    uint64_t count = 0;
    int restores = 0;
    ClipboardSnapshot snapshot() override { return items; }
    void restore(const ClipboardSnapshot& s) override {
        items = s;
        ++count;
        ++restores;
    }
    void writeText(const std::string& text, bool transient) override {
        items = {{"text/plain", text}};
        if (transient) {
            items.emplace_back(transientMarkerType, "");
            items.emplace_back(passwordManagerHintType, "secret");
        }
        ++count;
    }
    uint64_t changeCount() override { return count; }
    std::optional<std::string> text() override {
        for (auto& [type, data] : items)
            if (type == "text/plain") return data;
        return std::nullopt;
    }
    std::optional<std::string> primaryText() override { return primary; }
    // Another program takes the clipboard.
    void foreignWrite(ClipboardSnapshot s) {
        items = std::move(s);
        ++count;
    }
};

struct Stroke {
    uint32_t code;
    uint64_t flags;
    std::chrono::duration<double> at;
    bool operator==(const Stroke&) const = default;
};

struct FakeKeystrokes : Keystrokes {
    ManualQueue* queue = nullptr;
    std::vector<Stroke> strokes;
    std::function<void(uint32_t, uint64_t)> effect;  // what the focused app does with it
    void key(uint32_t code, uint64_t flags) override {
        strokes.push_back({code, flags, queue->now().time_since_epoch()});
        if (effect) effect(code, flags);
    }
};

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
    void SetUp() override { keys->queue = &queue; }
    ManualQueue queue;
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeKeystrokes> keys = std::make_shared<FakeKeystrokes>();
    std::shared_ptr<FakeAccessibility> ax = std::make_shared<FakeAccessibility>();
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
        for (int i = 0; i < 100 && !finished; ++i) queue.advance(5ms);
        EXPECT_TRUE(finished);
        return {result, std::chrono::duration<double>(queue.now() - start).count()};
    }
};

const ClipboardSnapshot imageAndText = {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10)},
                                        {"text/plain", "a picture"}};

TEST_F(InserterTest, PastesWithChordAfter30msAndRestoresEveryTypeAfter450ms) {
    clipboard->items = imageAndText;
    ClipboardSnapshot seenAtChord;
    keys->effect = [&](uint32_t, uint64_t) { seenAtChord = clipboard->items; };
    bool done = false;
    inserter->paste("hello world", [&] { done = true; });

    EXPECT_EQ(clipboard->text(), "hello world");
    queue.advance(29ms);
    EXPECT_TRUE(keys->strokes.empty());
    queue.advance(1ms);
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0].code, keyCodes::v);
    EXPECT_EQ(keys->strokes[0].flags, eventFlags::command);
    // What the application pastes is our text, marked so clipboard managers skip it.
    EXPECT_EQ(seenAtChord, (ClipboardSnapshot{{"text/plain", "hello world"},
                                              {transientMarkerType, ""},
                                              {passwordManagerHintType, "secret"}}));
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
        inserter->setSpacing([&enabled] { return enabled; });
        ax->beforeCaret = c.before;
        ax->caretAsked = 0;
        std::optional<std::string> atChord;
        keys->effect = [&](uint32_t, uint64_t) { atChord = clipboard->text(); };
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
    keys->effect = [&](uint32_t code, uint64_t) {
        if (code == keyCodes::v) atChord = clipboard->text();
        if (code == keyCodes::c) clipboard->foreignWrite({{"text/plain", "copied selection"}});
    };
    bool done = false;
    inserter->paste("Polished: yes.", [&] { done = true; });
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
    EXPECT_EQ(clipboard->restores, 1);
}

TEST_F(InserterTest, CopyDuringTheWaitWinsOverTheSnapshot) {
    clipboard->items = imageAndText;
    inserter->paste("dictated", nullptr);
    queue.advance(200ms);
    clipboard->foreignWrite({{"text/plain", "copied by the user"}});
    queue.advance(1s);
    EXPECT_EQ(clipboard->restores, 0);
    EXPECT_EQ(clipboard->text(), "copied by the user");
}

TEST_F(InserterTest, TerminalsPasteWithShift) {
    ax->terminal = true;
    inserter->paste("ls", nullptr);
    queue.advance(1s);
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0].flags, eventFlags::command | eventFlags::shift);
}

TEST_F(InserterTest, PasteFinishesEvenWhenTheInserterIsGone) {
    clipboard->items = imageAndText;
    bool done = false;
    inserter->paste("x", [&] { done = true; });
    inserter.reset();
    queue.advance(1s);
    EXPECT_TRUE(done);
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, KeyPassesStraightThrough) {
    inserter->key(keyCodes::z, eventFlags::command);
    EXPECT_EQ(keys->strokes, (std::vector<Stroke>{{keyCodes::z, eventFlags::command, {}}}));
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
    keys->effect = [&](uint32_t code, uint64_t) {
        if (code == keyCodes::c) queue.after(60ms, [&] { clipboard->foreignWrite({{"text/plain", "copied"}}); });
    };
    auto [text, took] = select();
    EXPECT_EQ(text, "copied");
    ASSERT_EQ(keys->strokes.size(), 1u);
    EXPECT_EQ(keys->strokes[0].code, keyCodes::c);
    EXPECT_EQ(keys->strokes[0].flags, eventFlags::command);
    EXPECT_NEAR(took, 0.075, 1e-6);  // seen at the third poll
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, NothingCopiedGivesNothingAfterTwelvePollsAndNoRestore) {
    clipboard->items = imageAndText;
    auto [text, took] = select();
    EXPECT_EQ(text, std::nullopt);
    EXPECT_NEAR(took, 0.300, 1e-6);
    EXPECT_EQ(clipboard->restores, 0);
    EXPECT_EQ(clipboard->items, imageAndText);
}

TEST_F(InserterTest, CopiedImageOrEmptyTextGivesNothingButRestores) {
    for (ClipboardSnapshot copied : {ClipboardSnapshot{{"image/png", "PNG"}}, ClipboardSnapshot{{"text/plain", ""}}}) {
        clipboard->items = {{"text/plain", "before"}};
        clipboard->restores = 0;
        keys->effect = [&, copied](uint32_t, uint64_t) { clipboard->foreignWrite(copied); };
        auto [text, took] = select();
        EXPECT_EQ(text, std::nullopt);
        EXPECT_EQ(clipboard->restores, 1);
        EXPECT_EQ(clipboard->items, (ClipboardSnapshot{{"text/plain", "before"}}));
    }
}

TEST_F(InserterTest, TerminalSelectionComesFromPrimaryWithoutCtrlC) {
    ax->terminal = true;
    clipboard->primary = "highlighted";
    EXPECT_EQ(select().first, "highlighted");
    clipboard->primary = "";
    EXPECT_EQ(select().first, std::nullopt);
    EXPECT_TRUE(keys->strokes.empty());
    EXPECT_EQ(clipboard->count, 0u);
}

}  // namespace

// Ctrl+Z in a terminal suspends the running program: there our paste is erased character by
// character instead.
TEST_F(InserterTest, UndoOfAPasteIsCtrlZExceptInATerminal) {
    struct Case {
        const char* what;
        bool terminal;
        std::string pasted;
        std::vector<uint32_t> codes;
        uint64_t flags;
    };
    const Case cases[] = {
        {"an editor", false, "hello", {keyCodes::z}, eventFlags::command},
        {"a terminal", true, "ls -l", std::vector<uint32_t>(5, keyCodes::backspace), 0},
        {"characters, not bytes", true, "\u00FCber \u2014", std::vector<uint32_t>(6, keyCodes::backspace), 0},
        {"a paste too long to erase", true, std::string(maxErasedCharacters + 1, 'a'), {}, 0},
    };
    for (const auto& c : cases) {
        keys->strokes.clear();
        ax->terminal = c.terminal;
        inserter->undoPaste(c.pasted);
        std::vector<uint32_t> codes;
        for (auto& s : keys->strokes) {
            codes.push_back(s.code);
            EXPECT_EQ(s.flags, c.flags) << c.what;
        }
        EXPECT_EQ(codes, c.codes) << c.what;
    }
}
