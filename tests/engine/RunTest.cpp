// The dictation run with its 12-second race, the voice edit run, delivery to the target, paste
// last and the exact-words swap.
#include "engine/EngineFakes.h"

#include <gtest/gtest.h>

namespace tarnwick {
// Defined in SessionTest.cpp, so both files must be linked into the same test program. It sits in
// Phase's own namespace because GoogleTest finds PrintTo by argument-dependent lookup; declared
// elsewhere, failures would show raw bytes instead of the phase.
void PrintTo(const Phase& p, std::ostream* os);
}  // namespace tarnwick

namespace tarnwick::testing {
namespace {

using Kind = Phase::Kind;
const std::string dot = "\u00B7";

// --- dictation run ---------------------------------------------------------------------------

TEST(DictationRun, TellsTheCleanerAboutTheTargetAndTheSettings) {
    Harness h;
    h.store.setAppTones({{"Slack", Tone::casual}});
    h.store.setVocabulary({"Tarnwick"});
    auto snippet = Snippet::make("sig", "Best, Sam");
    h.store.setSnippets({snippet});
    h.store.setScriptureFormatting(false);
    h.store.setPrivateMode(true);
    h.record(Mode::dictate, "thanks sig");
    ASSERT_EQ(h.cleaner.cleans.size(), 1u);
    const auto& call = h.cleaner.cleans[0];
    EXPECT_EQ(call.text, "thanks sig");
    // The app name and the casual tone go together: the test sets a tone for "Slack", which is the
    // app the harness has in front when a test does not change it. The last value is the scripture
    // formatting switched off above.
    EXPECT_EQ(call.context, (Cleaner::Context{"Slack", Tone::casual, {"Tarnwick"}, {snippet}, false}));
    EXPECT_TRUE(call.privateMode);
}

TEST(DictationRun, WithoutATargetTheAppNameIsEmptyAndTheDefaultStyleApplies) {
    Harness h;
    h.store.setDefaultTone(Tone::polished);
    // With no frontmost app there is no name to look up a tone for, so the default tone set above
    // has to reach the cleaner.
    h.workspace.frontmost.reset();
    h.record(Mode::dictate);
    EXPECT_EQ(h.cleaner.cleans[0].context.app, "");
    EXPECT_EQ(h.cleaner.cleans[0].context.tone, Tone::polished);
}

// `result` is what the fake cleaner hands back: the text, whether a model polished it, and an
// optional note. `message` is the whole text expected on screen, not just the part after "Pasted".
struct MessageCase {
    const char* name;
    Cleaner::Result result;
    bool privateMode;
    std::string message;
};

class DictationMessage : public ::testing::TestWithParam<MessageCase> {};

// The rows pin down which wording wins. A note is shown first, even in private mode
// (ownModelInPrivate). Without a note, polished text gives plain "Pasted", unpolished text in
// private mode adds "private", and other unpolished text adds "on-device cleanup".
TEST_P(DictationMessage, SaysHowTheTextWasCleaned) {
    const auto& c = GetParam();
    Harness h;
    h.store.setPrivateMode(c.privateMode);
    h.cleaner.cleanResult = c.result;
    h.record(Mode::dictate, "so um hello");
    EXPECT_EQ(h.phase(), Phase::done(c.message));
    EXPECT_EQ(h.inserter.pasted, (std::vector<std::string>{c.result.text}));
    // A done message stays for five seconds: still there at 4.99, gone at 4.99 + 0.01 = 5.
    h.advance(4.99);
    EXPECT_EQ(h.phase(), Phase::done(c.message));
    h.advance(0.01);
    EXPECT_EQ(h.phase(), Phase::idle());
}

// Rows print as their names, in test lists and beside a failure, not as a dump of their bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// The last argument turns each row's name into part of the test's name, so a new row needs a name
// that is unique here and has no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Engine, DictationMessage,
    ::testing::Values(
        MessageCase{"polished", {"Hello.", true, std::nullopt}, false, "Pasted"},
        MessageCase{"private", {"Hello.", false, std::nullopt}, true, "Pasted \u00B7 private"},
        MessageCase{"signedOut", {"Hello.", false, "Sign in for AI polish"}, false, "Pasted \u00B7 Sign in for AI polish"},
        MessageCase{"offline", {"Hello.", false, "Offline cleanup"}, false, "Pasted \u00B7 Offline cleanup"},
        MessageCase{"noNote", {"Hello.", false, std::nullopt}, false, "Pasted \u00B7 on-device cleanup"},
        MessageCase{"ownModel", {"Hello.", true, "polished by llama3.2"}, false, "Pasted \u00B7 polished by llama3.2"},
        MessageCase{
            "ownModelInPrivate", {"Hello.", true, "polished by llama3.2"}, true, "Pasted \u00B7 polished by llama3.2"},
        MessageCase{"ownModelFailed",
                    {"Hello.", false, "Model unreachable \u00B7 on-device cleanup"},
                    false,
                    "Pasted \u00B7 Model unreachable \u00B7 on-device cleanup"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DictationRun, ASlowServerLosesTheRaceAt12Seconds) {
    Harness h;
    // Well past the 12-second limit, so the local cleanup has to win, and 20 - 12 = 8 seconds
    // remain in which the late answer could do harm.
    h.cleaner.cleanDelay = Seconds(20);
    h.cleaner.honourStop = false;  // the late answer still arrives
    h.cleaner.cleanResult = {"Server text.", true, std::nullopt};
    auto snippet = Snippet::make("sig", "Best, Sam");
    h.store.setSnippets({snippet});
    h.record(Mode::dictate, "thanks sig");
    // One hundredth of a second before the limit the run must still be waiting, with nothing
    // pasted; the next advance lands exactly on 12.
    h.advance(11.99);
    EXPECT_TRUE(h.phase().is(Kind::working));
    EXPECT_TRUE(h.inserter.pasted.empty());
    h.advance(0.01);

    const auto& call = h.cleaner.cleans.at(0);
    // The losing request is told to stop through its token. This fake ignores that, which is why
    // the engine must also drop the answer when it comes.
    EXPECT_TRUE(call.stop.stop_requested());
    // Computed from the same words and the same context the engine passed to the cleaner, so the
    // test follows the local rules without spelling out their result.
    std::string local = Cleaner::localClean("thanks sig", call.context);
    EXPECT_EQ(h.inserter.pasted, (std::vector<std::string>{local}));
    EXPECT_EQ(local.find("Best, Sam"), std::string::npos);  // snippets are not expanded on this path
    EXPECT_EQ(h.phase(), Phase::done("Pasted \u00B7 Slow connection \u00B7 on-device cleanup"));
    // The fallback is stored like a normal result, so history and paste last hold the text that
    // was really pasted.
    ASSERT_EQ(h.store.history().size(), 1u);
    EXPECT_EQ(h.store.history()[0].cleaned, local);

    h.advance(8);  // the answer at 20 s changes nothing
    EXPECT_EQ(h.inserter.pasted.size(), 1u);
    EXPECT_EQ(h.store.history().size(), 1u);
    EXPECT_EQ(h.engine->last()->cleaned, local);
}

TEST(DictationRun, AnAnswerJustInTimeWinsAndTheTimerIsCancelled) {
    Harness h;
    h.cleaner.cleanDelay = Seconds(11.9);
    h.record(Mode::dictate);
    h.advance(11.9);
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
    EXPECT_FALSE(h.cleaner.cleans[0].stop.stop_requested());
    // The clock goes to 11.9 + 0.2 = 12.1 seconds, past the moment the local cleanup would have
    // pasted. A timer left running would show up as a second paste or a "Slow connection" message.
    h.advance(0.2);
    EXPECT_EQ(h.inserter.pasted, (std::vector<std::string>{"Hello world."}));
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
}

TEST(DictationRun, TheMainQueueStaysFreeWhileTheServerThinks) {
    Harness h;
    h.cleaner.cleanDelay = Seconds(5);
    h.record(Mode::dictate);
    // Other inputs are handled meanwhile; dictation inputs are ignored while working.
    h.engine->toggle();
    // Nothing has been delivered yet, so if this were not ignored it would replace the working
    // phase with "Nothing to paste yet."
    h.engine->pasteLast();
    h.settle();
    EXPECT_TRUE(h.phase().is(Kind::working));
    // Still the one start made by record(): the toggle above did not open a second recording.
    EXPECT_EQ(h.transcriber->starts, 1);
    h.advance(5);
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
}

TEST(DictationRun, RecordsTheItemBeforeDelivering) {
    Harness h;
    size_t historyAtPaste = 0;
    // Reads the history at the very moment of the paste. The count begins at 0, so the check for 1
    // fails both when the item is stored after delivery and when no paste happens.
    h.inserter.onPaste = [&](const std::string&) { historyAtPaste = h.store.history().size(); };
    h.cleaner.cleanResult = {"Hello there.", true, std::nullopt};
    h.record(Mode::dictate, "hello there");
    EXPECT_EQ(historyAtPaste, 1u);
    ASSERT_EQ(h.store.history().size(), 1u);
    const auto& item = h.store.history()[0];
    EXPECT_EQ(item.app, "Slack");
    EXPECT_EQ(item.raw, "hello there");
    EXPECT_EQ(item.cleaned, "Hello there.");
    // A dictation leaves `command` unset; a voice edit stores its instruction there. That tells
    // the two kinds of history item apart.
    EXPECT_EQ(item.command, std::nullopt);
    EXPECT_EQ(h.engine->last(), item);
    EXPECT_FALSE(h.engine->lastPastedRaw());
}

TEST(DictationRun, ALateResultNeverStrandsANewerRecording) {
    Harness h;
    h.cleaner.cleanDelay = Seconds(3);
    h.record(Mode::dictate, "first");
    // Replaces the working phase while the first run still waits for the cleaner. A press is
    // ignored while working, so without this the second recording could not start.
    h.engine->flash(Phase::error("shown meanwhile"));
    h.engine->press(Mode::dictate);
    h.settle();
    h.advance(3);  // the first run ends while the second records
    // The first run still stores its item, as the count of 1 below shows, but it must not write
    // its done message over the phase of the recording now under way.
    EXPECT_EQ(h.phase(), Phase::listening());
    EXPECT_EQ(h.store.history().size(), 1u);
    // Being able to stop the second recording and get its text is the real proof that it was not
    // stranded: its own 3-second cleanup ends in "Pasted" and a second item.
    h.engine->press(Mode::dictate);
    h.advance(3);
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
    EXPECT_EQ(h.store.history().size(), 2u);
}

// --- delivery --------------------------------------------------------------------------------

TEST(Delivery, AnActiveTargetIsPastedIntoAtOnce) {
    Harness h;
    h.record(Mode::dictate);
    // The full order matters here. The permission check comes before anything is heard or
    // recorded, and there is no "activate" entry before the paste because the target still has the
    // focus.
    EXPECT_EQ(h.log,
              (Log{"trust", "sound:start", "start", "sound:stop", "stop", "clean:hello world", "paste:Hello world."}));
}

TEST(Delivery, ATargetThatLostFocusIsActivatedAndPastedInto120msLater) {
    Harness h;
    h.cleaner.cleanDelay = Seconds(1);
    h.record(Mode::dictate);
    // Changed after the recording, while the cleaner still works. The target was captured when the
    // recording started, so the text must still go to Slack and not to Firefox.
    h.workspace.active = RunningApp{"0x7", "firefox", "Firefox"};  // the user switched away
    h.advance(1);
    EXPECT_EQ(h.log.back(), "activate:Slack");
    // The wait gives the window time to take the focus before the paste. At 0.119 seconds nothing
    // may be pasted; 0.119 + 0.001 reaches the full 120 ms.
    h.advance(0.119);
    EXPECT_TRUE(h.inserter.pasted.empty());
    h.advance(0.001);
    EXPECT_EQ(h.inserter.pasted, (std::vector<std::string>{"Hello world."}));
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
}

TEST(Delivery, WithoutATargetTheTextIsLeftOnTheClipboard) {
    Harness h;
    // Our own window in front counts as no target, so the text goes to the clipboard and the
    // history item gets no app name.
    h.workspace.frontmost = RunningApp{"0x2", "tarnwick", "Tarnwick Settings"};
    h.record(Mode::dictate);
    EXPECT_TRUE(h.inserter.pasted.empty());
    // Compares the whole clipboard, so an extra format or marker beside the plain text would fail
    // the test.
    EXPECT_EQ(h.clipboard.items, (ClipboardSnapshot{{"text/plain", "Hello world."}})) << "plain, kept by clipboard managers";
    EXPECT_EQ(h.phase(), Phase::done("Copied \u2014 paste with Ctrl+V")) << "nothing was pasted";
    ASSERT_EQ(h.store.history().size(), 1u);
    EXPECT_EQ(h.store.history()[0].app, "");
}

TEST(DictationRun, AMicrophoneLostWhileListeningEndsTheRunAtOnceAndKeepsTheWords) {
    // `why` has a default, so rows about the microphone can leave it out; the sound server row
    // gives its own reason.
    struct Case {
        const char* name;
        Mode mode;
        std::string heard;
        std::vector<std::string> pasted;
        std::string why = "The microphone went away.";
    } cases[] = {
        {"words heard", Mode::dictate, "hello there", {"Hello there."}},
        {"nothing heard", Mode::dictate, "", {}},
        {"sound server died, nothing heard", Mode::dictate, "", {}, "The sound server went away."},
        {"half an edit instruction", Mode::command, "make it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Unpolished and without a note, this result would normally end in "on-device cleanup".
        // The checks below expect the reason for the loss instead.
        h.cleaner.cleanResult = Cleaner::Result{"Hello there.", false, std::nullopt};
        h.transcriber->transcript = c.heard;
        h.engine->press(c.mode);
        h.settle();
        ASSERT_EQ(h.phase(), Phase::listening());
        // The loss is reported without a settle before the next check, so the engine has to leave
        // the listening phase inside this call.
        h.transcriber->lose(c.why);
        // At once, without the user pressing anything.
        EXPECT_EQ(h.phase(), Phase::working(c.why));
        h.settle();
        // The recogniser is still stopped, once, because the words heard before the loss come out
        // of that stop.
        EXPECT_EQ(h.transcriber->stops, 1);
        // Dictated words are cleaned and pasted as usual. The half instruction pastes nothing:
        // acting on "make it" could replace the selection with something the user never asked for.
        EXPECT_EQ(h.inserter.pasted, c.pasted);
        // The run ends as an error even when words were pasted, so the user learns why the
        // recording stopped by itself.
        EXPECT_EQ(h.phase(), Phase::error(c.why));
        EXPECT_EQ(h.cleaner.commands.size(), 0u);
    }
}

TEST(DictationRun, ALossReportedAfterTheRecordingEndedChangesNothing) {
    Harness h;
    h.record(Mode::dictate, "hello");
    Phase after = h.phase();
    h.transcriber->lose("The sound server went away.");
    h.settle();
    EXPECT_EQ(h.phase(), after);
    // A second recording checks that the late report was not kept and shown at the end of the next
    // run.
    h.record(Mode::dictate, "hello");
    EXPECT_NE(h.phase().message, "The sound server went away.");
}

// --- voice edit run --------------------------------------------------------------------------

TEST(VoiceEdit, ReplacesTheSelection) {
    Harness h;
    h.inserter.selection = "hi bob";
    h.cleaner.commandAnswer = std::string("Dear Bob,");
    h.record(Mode::command, "make it formal");
    ASSERT_EQ(h.cleaner.commands.size(), 1u);
    EXPECT_EQ(h.cleaner.commands[0].instruction, "make it formal");
    EXPECT_EQ(h.cleaner.commands[0].selection, "hi bob");
    EXPECT_EQ(h.cleaner.commands[0].app, "Slack");
    EXPECT_EQ(h.inserter.pasted, (std::vector<std::string>{"Dear Bob,"}));
    EXPECT_EQ(h.phase(), Phase::done("Replaced selection"));
    ASSERT_EQ(h.store.history().size(), 1u);
    const auto& item = h.store.history()[0];
    // For an edit `raw` holds the captured selection, not the spoken words, which go to `command`.
    // Paste last and the swap read these same fields.
    EXPECT_EQ(item.raw, "hi bob");
    EXPECT_EQ(item.cleaned, "Dear Bob,");
    EXPECT_EQ(item.command, "make it formal");
    EXPECT_EQ(h.engine->last(), item);
    h.advance(5);
    EXPECT_EQ(h.phase(), Phase::idle());
}

TEST(VoiceEdit, WithNothingSelectedWritesAtTheCursor) {
    Harness h;
    h.record(Mode::command, "write a haiku");
    // The cleaner is told that there is no selection, rather than given an empty one, so it can
    // tell writing from rewriting. The history item below keeps an empty `raw` instead.
    EXPECT_EQ(h.cleaner.commands[0].selection, std::nullopt);
    EXPECT_EQ(h.phase(), Phase::done("Written"));
    EXPECT_EQ(h.store.history()[0].raw, "");
}

TEST(VoiceEdit, PrivateModeStopsItAfterTheRecording) {
    Harness h;
    h.store.setPrivateMode(true);
    h.engine->press(Mode::command);
    // Private mode does not refuse the start: the phase is listening until the second press, and
    // the refusal comes when the run would need the cleaner.
    EXPECT_EQ(h.phase(), Phase::listening());
    h.settle();
    h.engine->press(Mode::command);
    h.settle();
    EXPECT_EQ(h.phase(), Phase::error("Edit by voice needs AI: turn off Private mode."));
    EXPECT_TRUE(h.cleaner.commands.empty());
    EXPECT_TRUE(h.inserter.pasted.empty());
    EXPECT_TRUE(h.store.history().empty());
    // Errors stay for six seconds, one more than done messages.
    h.advance(6);
    EXPECT_EQ(h.phase(), Phase::idle());
}

TEST(VoiceEdit, AModelOnThisMachineTheUserAllowedStillEditsInPrivateMode) {
    Harness h;
    h.store.setPrivateMode(true);
    // Makes the fake cleaner accept edits in private mode, so the refusal depends on the provider
    // and not on the setting alone.
    h.cleaner.inPrivateMode = true;
    h.record(Mode::command, "make it shorter");
    ASSERT_EQ(h.cleaner.commands.size(), 1u);
    EXPECT_EQ(h.phase(), Phase::done("Written"));
    EXPECT_EQ(h.inserter.pasted, (std::vector<std::string>{"Answer"}));
}

TEST(VoiceEdit, AFailedRequestShowsItsMessage) {
    Harness h;
    // The answer holds either a text or an error. An error's message is shown word for word, and
    // the run leaves no history item and no last result behind.
    h.cleaner.commandAnswer = TarnwickError{"Couldn't reach Tarnwick (500)."};
    h.record(Mode::command, "shorter");
    EXPECT_EQ(h.phase(), Phase::error("Couldn't reach Tarnwick (500)."));
    EXPECT_TRUE(h.inserter.pasted.empty());
    EXPECT_TRUE(h.store.history().empty());
    EXPECT_EQ(h.engine->last(), std::nullopt);
}

TEST(VoiceEdit, FromOurOwnWindowTheAnswerGoesToTheClipboard) {
    Harness h;
    h.workspace.frontmost = RunningApp{"0x2", "tarnwick", "Tarnwick"};
    h.record(Mode::command, "write hello");
    EXPECT_EQ(h.clipboard.items, (ClipboardSnapshot{{"text/plain", "Answer"}})) << "plain, kept by clipboard managers";
    EXPECT_TRUE(h.inserter.pasted.empty());
    EXPECT_EQ(h.phase(), Phase::done("Copied \u2014 paste with Ctrl+V")) << "nothing was written";
}

// --- paste last and exact words --------------------------------------------------------------

TEST(PasteLast, BeforeAnyResultOnlyTheMessagesShow) {
    Harness h;
    h.engine->pasteLast();
    EXPECT_EQ(h.phase(), Phase::error("Nothing to paste yet."));
    // The swap is refused before the undo key is sent, as the empty key list below shows; an undo
    // here would take back the user's own typing.
    h.engine->swapToExactWords();
    EXPECT_EQ(h.phase(), Phase::error("Nothing to swap."));
    h.advance(10);
    EXPECT_TRUE(h.inserter.pasted.empty());
    EXPECT_TRUE(h.inserter.keys.empty());
    EXPECT_EQ(h.phase(), Phase::idle());
}

// Where nothing can type for the user the text is only left on the clipboard, and every
// message says so instead of claiming a paste.
TEST(DictationRun, WithoutAnyWayToTypeTheUserIsToldToPaste) {
    Harness h;
    // The fake still records the text it was given but reports that it can't press keys, so the
    // same delivery has to end in another message.
    h.inserter.types = false;
    h.record(Mode::dictate, "hello world");
    EXPECT_EQ(h.inserter.pasted.size(), 1u) << "the text still goes to the clipboard";
    EXPECT_EQ(h.phase(), Phase::done("Copied \u2014 paste with Ctrl+V"));
    EXPECT_EQ(h.store.history().size(), 1u);
    h.advance(5);
    h.engine->pasteLast();
    h.settle();
    EXPECT_EQ(h.phase(), Phase::done("Copied \u2014 paste with Ctrl+V"));

    h.inserter.selection = "hi bob";
    h.cleaner.commandAnswer = std::string("Dear Bob,");
    h.advance(5);
    // The edit path builds its message separately ("Replaced selection" or "Written"), so it is
    // checked here as well.
    h.record(Mode::command, "make it formal");
    EXPECT_EQ(h.inserter.pasted.back(), "Dear Bob,");
    EXPECT_EQ(h.phase(), Phase::done("Copied \u2014 paste with Ctrl+V"));
}

TEST(PasteLast, PastesTheVersionPastedLastIntoWhateverIsFrontmost) {
    Harness h;
    h.cleaner.cleanResult = {"Hello, world.", true, std::nullopt};
    h.record(Mode::dictate, "hello world");
    // A recording would refuse our own window as its target. Paste last takes whatever is in front
    // now, and targetApp() changes to it.
    h.workspace.frontmost = RunningApp{"0x2", "tarnwick", "Tarnwick"};
    h.engine->pasteLast();
    h.settle();
    EXPECT_EQ(h.engine->targetApp(), h.workspace.frontmost);
    EXPECT_EQ(h.inserter.pasted.back(), "Hello, world.");
    EXPECT_EQ(h.phase(), Phase::done("Pasted again"));
    // Pasting again is not a new result, so no second item is stored.
    EXPECT_EQ(h.store.history().size(), 1u);

    h.engine->swapToExactWords();
    h.advance(0.15);
    // The swap put the exact words on screen, and paste last follows that: it repeats "hello
    // world", not the cleaned text.
    h.engine->pasteLast();
    h.settle();
    EXPECT_EQ(h.inserter.pasted.back(), "hello world");
}

TEST(ExactWords, SwapsBackAndForth) {
    Harness h;
    h.cleaner.cleanResult = {"Hello, world.", true, std::nullopt};
    h.record(Mode::dictate, "hello world");
    struct Step {
        std::string undone;  // what is on screen before the swap
        std::string pasted;
        std::string message;
        bool raw;
    };
    // Three rounds, so each direction is covered and the third shows that the second swap restored
    // the starting state. The text undone in a round is the text pasted in the one before.
    for (const auto& step : {Step{"Hello, world.", "hello world", "Your exact words", true},
                             Step{"hello world", "Hello, world.", "Cleaned version", false},
                             Step{"Hello, world.", "hello world", "Your exact words", true}}) {
        auto before = h.inserter.pasted.size();
        h.engine->swapToExactWords();
        h.settle();
        ASSERT_EQ(h.inserter.keys.back(), Chord::undo);
        // The inserter is told which text it has to take back, so the engine must know which of
        // the two versions is on screen.
        EXPECT_EQ(h.inserter.undone.back(), step.undone);
        // 0.149 + 0.001 gives the 0.15 seconds between the undo and the paste. Pasting sooner
        // could let the undo remove the new text.
        h.advance(0.149);
        EXPECT_EQ(h.inserter.pasted.size(), before);  // the undo gets its time first
        h.advance(0.001);
        EXPECT_EQ(h.inserter.pasted.back(), step.pasted);
        EXPECT_EQ(h.phase(), Phase::done(step.message));
        EXPECT_EQ(h.engine->lastPastedRaw(), step.raw);
    }
    EXPECT_EQ(h.store.history().size(), 1u);
}

TEST(ExactWords, NeverPastesSnippetMarkers) {
    Harness h;
    h.record(Mode::dictate, "thanks \u27E6Best\u27E7 sam");
    h.engine->swapToExactWords();
    h.advance(0.15);
    // The brackets are taken out of the exact words but the word between them stays. Paste last
    // goes through the same step, as checked below.
    EXPECT_EQ(h.inserter.pasted.back(), "thanks Best sam");
    h.engine->pasteLast();
    h.settle();
    EXPECT_EQ(h.inserter.pasted.back(), "thanks Best sam");
}

TEST(ExactWords, AVoiceEditCannotBeSwappedButPasteLastFollowsTheFlag) {
    Harness h;
    h.record(Mode::dictate, "hello world");
    h.engine->swapToExactWords();
    h.advance(0.15);
    ASSERT_TRUE(h.engine->lastPastedRaw());
    h.advance(10);

    h.inserter.selection = "old text";
    h.record(Mode::command, "rewrite it");
    EXPECT_TRUE(h.engine->lastPastedRaw());  // an edit leaves the flag alone
    // Counted before the swap, because the earlier dictation swap has already sent an undo. An
    // unchanged count shows the edit was refused before a key was pressed.
    auto keys = h.inserter.keys.size();
    h.engine->swapToExactWords();
    h.settle();
    EXPECT_EQ(h.phase(), Phase::error("Nothing to swap."));
    EXPECT_EQ(h.inserter.keys.size(), keys);
    h.engine->pasteLast();
    h.settle();
    EXPECT_EQ(h.inserter.pasted.back(), "old text");  // the item's raw: the captured selection

    h.advance(10);
    h.record(Mode::dictate, "again");
    EXPECT_FALSE(h.engine->lastPastedRaw());  // a new dictation resets it
}

TEST(ExactWords, TwoQuickSwapsRunOneAfterTheOther) {
    Harness h;
    // A slow paste, so that the second swap arrives while the first is still at work.
    h.inserter.pasteTime = Seconds(0.48);
    h.cleaner.cleanResult = {"Hello, world.", true, std::nullopt};
    h.record(Mode::dictate, "hello world");
    h.advance(1);
    // Drops the dictation's own paste, so the list compared at the end holds just the two swaps.
    h.inserter.pasted.clear();
    h.engine->swapToExactWords();
    // Asked for before the first swap has pasted, yet it must go back to the cleaned text. Picking
    // the version too early would paste "hello world" twice.
    h.engine->swapToExactWords();
    h.settle();
    EXPECT_EQ(h.inserter.keys.size(), 1u);  // the second undo waits for the first paste
    // One swap takes 0.15 seconds after its undo plus 0.48 for the paste, 0.63 in all. At that
    // moment the second undo is sent, and at 1.26 both are done.
    h.advance(0.15 + 0.48);
    EXPECT_EQ(h.inserter.keys.size(), 2u);
    h.advance(0.15 + 0.48);
    EXPECT_EQ(h.inserter.pasted, (std::vector<std::string>{"hello world", "Hello, world."}));
    EXPECT_EQ(h.phase(), Phase::done("Cleaned version"));
    EXPECT_EQ(h.inserter.overlaps, 0);
}

// Decided here: both are ignored while a recording is listening or being processed, so they
// can never strand the recording.
TEST(PasteLast, IgnoredWhileListeningOrWorking) {
    for (bool working : {false, true}) {
        Harness h;
        h.record(Mode::dictate);
        h.advance(10);
        auto pasted = h.inserter.pasted.size();
        // With no delay set the fake holds back its answer to a stop, so the working case stays in
        // that phase for the whole test.
        h.transcriber->stopDelay.reset();
        h.engine->press(Mode::dictate);
        h.settle();
        if (working) h.engine->press(Mode::dictate);
        auto phase = h.phase();
        h.engine->pasteLast();
        h.engine->swapToExactWords();
        h.advance(1);
        EXPECT_EQ(h.phase(), phase);
        EXPECT_EQ(h.inserter.pasted.size(), pasted);
        EXPECT_TRUE(h.inserter.keys.empty());
        // The recording must still answer to a press after the ignored calls; a phase that merely
        // looks unchanged would not prove that.
        if (!working) {
            h.engine->press(Mode::dictate);
            h.settle();
            EXPECT_TRUE(h.phase().is(Kind::working));
        }
    }
}

TEST(PasteLast, ARecordingStartedMeanwhileKeepsItsPhase) {
    Harness h;
    h.inserter.pasteTime = Seconds(0.5);
    h.record(Mode::dictate);
    h.advance(10);
    // The swap is done after 0.15 + 0.5 = 0.65 seconds, while the new recording listens. Its "Your
    // exact words" message must not replace the listening phase, or the next press would start
    // instead of stop.
    h.engine->swapToExactWords();
    h.engine->press(Mode::dictate);
    h.advance(1);
    EXPECT_EQ(h.phase(), Phase::listening());
    h.engine->press(Mode::dictate);
    h.advance(1);
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
    EXPECT_EQ(h.transcriber->overlaps, 0);
}

// A paste whose keys could not be sent to a terminal known to take them is never reported as
// pasted: the message says where the text is and how to paste it.
TEST(PasteMessages, TextLeftOnTheClipboardSaysHowToPasteIt) {
    struct Case {
        const char* what;
        std::string pasteWith;  // how the inserter says the paste ended
        // The three messages expected for the same ending: after the dictation, after paste last
        // and after the swap.
        std::string dictation, again, swap;
    };
    const Case cases[] = {
        {"keys went to a known application", "", "Pasted", "Pasted again", "Your exact words"},
        {"an unknown terminal", "Ctrl+Shift+V", "Copied \u2014 paste with Ctrl+Shift+V",
         "Copied \u2014 paste with Ctrl+Shift+V", "Copied \u2014 paste with Ctrl+Shift+V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.cleaner.cleanResult = {"Hello.", true, std::nullopt};
        h.inserter.outcome = {c.pasteWith};
        h.record(Mode::dictate, "hello");
        EXPECT_EQ(h.phase(), Phase::done(c.dictation));
        // Longer than the five seconds a done message lasts, so the next check can't pass on a
        // message left over from the step before.
        h.advance(6);
        h.engine->pasteLast();
        h.settle();
        EXPECT_EQ(h.phase(), Phase::done(c.again));
        h.advance(6);
        h.engine->swapToExactWords();
        h.advance(0.15);
        EXPECT_EQ(h.phase(), Phase::done(c.swap));
    }
}

// When the inserter can't take the paste back safely, the swap pastes nothing (the user would
// get both versions), keeps which version is on screen, and says why.
TEST(ExactWords, ARefusedUndoPastesNothingAndSaysWhy) {
    Harness h;
    h.cleaner.cleanResult = {"Hello, world.", true, std::nullopt};
    h.record(Mode::dictate, "hello world");
    h.inserter.undoRefusal = "Not swapped: you typed since the paste, and BackSpace would erase it.";
    // Taken after the dictation's own paste, so an equal count later means that the refused swap
    // added nothing.
    auto pastes = h.inserter.pasted.size();
    h.engine->swapToExactWords();
    h.advance(1);
    // The undo was attempted with the text on screen; it is the inserter, not the engine, that
    // refuses.
    EXPECT_EQ(h.inserter.undone.back(), "Hello, world.");
    EXPECT_EQ(h.inserter.pasted.size(), pastes);
    EXPECT_EQ(h.phase(), Phase::error(*h.inserter.undoRefusal));
    // The flag must stay false because the cleaned text is still on screen. Had it flipped, the
    // next swap would try to undo the wrong text and paste the cleaned version a second time.
    EXPECT_FALSE(h.engine->lastPastedRaw());
    // The next swap that may erase swaps as usual, to the exact words.
    h.inserter.undoRefusal.reset();
    h.engine->swapToExactWords();
    h.advance(0.15);
    EXPECT_EQ(h.inserter.pasted.back(), "hello world");
    EXPECT_EQ(h.phase(), Phase::done("Your exact words"));
}

}  // namespace
}  // namespace tarnwick::testing
