// Phases, the three entry points, starting and stopping a recording, messages and their timers.
#include "engine/EngineFakes.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick {
// RunTest.cpp declares this function and relies on this definition, so it can't move into the
// unnamed namespace below or become static.
void PrintTo(const Phase& p, std::ostream* os) { *os << p.describe(); }
}  // namespace tarnwick

namespace tarnwick::testing {
namespace {

using Kind = Phase::Kind;
// Compared with the engine's message as a whole, so a change of wording there has to be made here
// too.
const std::string allowMessage =
    "Tarnwick can't type here: the X server doesn't offer XTest. Log in to an X11 session, then try again.";

TEST(Phase, EqualityLooksAtTheMessageOfMessageCases) {
    EXPECT_EQ(Phase::done("Pasted"), Phase::done("Pasted"));
    EXPECT_NE(Phase::done("Pasted"), Phase::done("Pasted again"));
    // The kind counts as well as the message: the same "x" as a result and as an error are two
    // different phases.
    EXPECT_NE(Phase::done("x"), Phase::error("x"));
    EXPECT_EQ(Phase::idle(), Phase{});
    EXPECT_EQ(Phase::working("Polishing\u2026").describe(), "working(Polishing\u2026)");
}

// Puts the engine into each phase the input table distinguishes.
void enter(Harness& h, Kind kind) {
    // Uses toggle() rather than press() to reach listening and working, because toggle() leaves
    // the press time unset. The input table can then tell whether the input under test set it.
    switch (kind) {
        case Kind::idle: break;
        case Kind::preparing:
            // Without a delay the fake keeps its answer back until the test gives it, so the
            // engine stays in preparing.
            h.transcriber->prepareDelay.reset();
            h.engine->prepare();
            break;
        case Kind::listening: h.engine->toggle(); break;
        case Kind::working:
            // Holds back the answer to the stop, so the engine can't go on from working to a
            // result.
            h.transcriber->stopDelay.reset();
            h.engine->toggle();
            // Lets the recogniser start before the second toggle asks it to stop.
            h.settle();
            h.engine->toggle();
            break;
        case Kind::done: h.engine->flash(Phase::done("Pasted")); break;
        case Kind::error: h.engine->flash(Phase::error("Oops")); break;
    }
    h.settle();
    // ASSERT leaves just this helper, not the test that called it, so a failure here is followed
    // by the caller's own checks.
    ASSERT_EQ(h.phase().kind, kind);
}

// inputCaseName() uses these values as indexes into its list of names, so the order here and there
// must stay the same.
enum class Input { pressDictate, pressCommand, holdDictate, holdCommand, toggle };
enum class Outcome { starts, stops, nothing };

// One cell of the table: the phase the engine is in, what arrives, what must follow, and whether
// the press time is set. The time is set when a press or a hold starts a recording, not by
// toggle() and not by an input that stops or is ignored.
struct InputCase {
    Kind from;
    Input input;
    Outcome outcome;
    bool setsPressedAt;
};

class InputTable : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTable, DoesWhatThePhaseAllows) {
    const auto& c = GetParam();
    Harness h;
    enter(h, c.from);
    // One second is also short enough for the done and error messages of five and six seconds to
    // be still on screen.
    h.advance(1);  // so a new press time differs from any earlier one
    auto startsBefore = h.transcriber->starts;
    auto phaseBefore = h.phase();
    auto pressedBefore = h.engine->pressedAt();
    switch (c.input) {
        case Input::pressDictate: h.engine->press(Mode::dictate); break;
        case Input::pressCommand: h.engine->press(Mode::command); break;
        case Input::holdDictate: h.engine->holdStart(Mode::dictate); break;
        case Input::holdCommand: h.engine->holdStart(Mode::command); break;
        case Input::toggle: h.engine->toggle(); break;
    }
    switch (c.outcome) {
        case Outcome::starts: {
            // Checked before settling: the phase changes inside the call, while the recogniser's
            // start is counted after the queue has run.
            EXPECT_EQ(h.phase(), Phase::listening());
            // toggle() carries no mode of its own and must give a dictation.
            Mode expected =
                (c.input == Input::pressCommand || c.input == Input::holdCommand) ? Mode::command : Mode::dictate;
            EXPECT_EQ(h.engine->mode(), expected);
            h.settle();
            EXPECT_EQ(h.transcriber->starts, startsBefore + 1);
            break;
        }
        case Outcome::stops: EXPECT_TRUE(h.phase().is(Kind::working)); break;
        case Outcome::nothing:
            // Compares the whole phase, message included, since an ignored input must not replace
            // the text on screen either.
            EXPECT_EQ(h.phase(), phaseBefore);
            h.settle();
            EXPECT_EQ(h.transcriber->starts, startsBefore);
            break;
    }
    // The clock has not moved since the input, so a press time set by it equals the present time
    // exactly.
    if (c.setsPressedAt) EXPECT_EQ(h.engine->pressedAt(), h.queue.now());
    else EXPECT_EQ(h.engine->pressedAt(), pressedBefore);
    EXPECT_EQ(h.transcriber->overlaps, 0);
}

// Builds the full table: four phases that start with five inputs each make 20 rows, listening adds
// 5 and working 5, so the six phases times five inputs give 30. A new phase or input needs its
// rows added here.
std::vector<InputCase> inputCases() {
    std::vector<InputCase> cases;
    // A message or a model still loading must not keep the user from recording, so these phases
    // behave like idle.
    for (Kind from : {Kind::idle, Kind::preparing, Kind::done, Kind::error}) {
        cases.push_back({from, Input::pressDictate, Outcome::starts, true});
        cases.push_back({from, Input::pressCommand, Outcome::starts, true});
        cases.push_back({from, Input::holdDictate, Outcome::starts, true});
        cases.push_back({from, Input::holdCommand, Outcome::starts, true});
        cases.push_back({from, Input::toggle, Outcome::starts, false});
    }
    cases.push_back({Kind::listening, Input::pressDictate, Outcome::stops, false});
    // The recording under way is a dictation, started by toggle(), and the edit shortcut still
    // stops it: while listening, the mode of a press does not matter.
    cases.push_back({Kind::listening, Input::pressCommand, Outcome::stops, false});
    // A hold that starts while a recording runs is ignored, so it neither ends the recording nor
    // moves the press time.
    cases.push_back({Kind::listening, Input::holdDictate, Outcome::nothing, false});
    cases.push_back({Kind::listening, Input::holdCommand, Outcome::nothing, false});
    cases.push_back({Kind::listening, Input::toggle, Outcome::stops, false});
    for (Input input : {Input::pressDictate, Input::pressCommand, Input::holdDictate, Input::holdCommand, Input::toggle})
        cases.push_back({Kind::working, input, Outcome::nothing, false});
    return cases;
}

// "working_holdCommand": the phase the engine was in and what came.
std::string inputCaseName(const InputCase& c) {
    // Indexed by the numeric value of the phase, so the names must stand in the same order as the
    // Kind values; a kind added in the middle would shift the names after it.
    const char* const phases[] = {"idle", "preparing", "listening", "working", "done", "error"};
    const char* const inputs[] = {"pressDictate", "pressCommand", "holdDictate", "holdCommand", "toggle"};
    return std::string(phases[size_t(c.from)]) + "_" + inputs[size_t(c.input)];
}

// Rows print as their names, in test lists and beside a failure, not as a dump of their bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << inputCaseName(c); }

INSTANTIATE_TEST_SUITE_P(Engine, InputTable, ::testing::ValuesIn(inputCases()),
                         [](const auto& info) { return inputCaseName(info.param); });

TEST(Engine, PressedAtIsUnsetUntilTheFirstPressSoAnyReleaseCountsAsLong) {
    Harness h;
    EXPECT_FALSE(h.engine->pressedAt());
    // With no press to measure from, the time since it is huge rather than zero. Zero would make a
    // stray release look like a quick tap.
    EXPECT_GT(h.engine->sincePressed(), Seconds(1e9));
    h.engine->press(Mode::dictate);
    h.advance(0.45);
    // The time is a floating-point difference, hence the small tolerance.
    EXPECT_NEAR(h.engine->sincePressed().count(), 0.45, 1e-5);
}

// --- preparing -------------------------------------------------------------------------------

TEST(Engine, PrepareAsksForTheMicrophoneThenLoadsTheModel) {
    Harness h;
    h.engine->prepare();
    EXPECT_EQ(h.phase(), Phase::preparing());
    // The recogniser is asked inside the call, before the queue has run.
    EXPECT_EQ(h.log, (Log{"prepare"}));
    h.settle();
    EXPECT_EQ(h.phase(), Phase::idle());
}

TEST(Engine, AFailedModelStaysShownUntilTheNextRecording) {
    Harness h;
    h.transcriber->prepareResult = TarnwickError{"no model found"};
    h.engine->prepare();
    h.settle();
    EXPECT_EQ(h.phase(), Phase::error("Speech model: no model found"));
    // Ten times as long as an ordinary error stays. A broken model needs the user to act, so this
    // message has no timer and gives way when a recording starts.
    h.advance(60);
    EXPECT_EQ(h.phase(), Phase::error("Speech model: no model found"));
    h.engine->press(Mode::dictate);
    EXPECT_EQ(h.phase(), Phase::listening());
}

TEST(Engine, ARecordingStartedWhilePreparingStaysStoppable) {
    Harness h;
    h.transcriber->prepareDelay.reset();
    h.engine->prepare();
    h.engine->press(Mode::dictate);
    h.settle();
    // The model's success normally sets the phase to idle. Doing that here would make the next
    // press start a second recording instead of stopping this one.
    h.transcriber->heldPrepare(std::nullopt);  // the model is ready
    EXPECT_EQ(h.phase(), Phase::listening());
    h.engine->press(Mode::dictate);
    h.settle();
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
}

TEST(Engine, AModelFailureDuringARecordingLeavesItToReportItsOwn) {
    Harness h;
    h.transcriber->prepareDelay.reset();
    h.engine->prepare();
    h.engine->press(Mode::dictate);
    h.settle();
    // The failure is not shown over a running recording; if the recogniser can't work, its own
    // start or stop reports that.
    h.transcriber->heldPrepare(TarnwickError{"broken"});
    EXPECT_EQ(h.phase(), Phase::listening());
}

TEST(Engine, AModelFailureReplacesAMessageShownMeanwhile) {
    Harness h;
    h.transcriber->prepareDelay.reset();
    h.engine->prepare();
    h.engine->pasteLast();  // "Nothing to paste yet."
    h.transcriber->heldPrepare(TarnwickError{"broken"});
    EXPECT_EQ(h.phase(), Phase::error("Speech model: broken"));
    // The paste message would have cleared after six seconds. Its timer must not take the model's
    // error away with it.
    h.advance(10);
    EXPECT_EQ(h.phase(), Phase::error("Speech model: broken"));
}

// --- starting --------------------------------------------------------------------------------

TEST(Engine, EditWithoutSignInRecordsWhenAnotherProviderAnswers) {
    Harness h;
    h.keychain.stored.reset();
    // Stands for a provider that needs no account, so the missing credentials must not block the
    // edit.
    h.cleaner.needsSignIn = false;
    h.engine->press(Mode::command);
    h.settle();
    EXPECT_EQ(h.phase(), Phase::listening());
    EXPECT_EQ(h.transcriber->starts, 1);
}

TEST(Engine, EditWithoutSignInIsRefusedBeforeAnythingElse) {
    Harness h;
    h.keychain.stored.reset();
    // Both reasons to refuse are present at once. The sign-in message and the zero permission
    // checks show which is tested first, and that nothing is played, read or recorded before it.
    h.trust.trusted = false;
    h.engine->press(Mode::command);
    h.settle();
    EXPECT_EQ(h.phase(), Phase::error("Sign in (Settings) to edit by voice."));
    EXPECT_EQ(h.trust.checks, 0);
    EXPECT_EQ(h.transcriber->starts, 0);
    EXPECT_EQ(h.inserter.selectionReads, 0);
    EXPECT_TRUE(h.sounds.played.empty());
    h.advance(5.99);
    EXPECT_TRUE(h.phase().is(Kind::error));
    h.advance(0.01);
    EXPECT_EQ(h.phase(), Phase::idle());
}

TEST(Engine, DictationNeedsNoSignIn) {
    Harness h;
    h.keychain.stored.reset();
    h.engine->press(Mode::dictate);
    EXPECT_EQ(h.phase(), Phase::listening());
}

TEST(Engine, WithoutTypingTheUserIsToldWhyAndNothingRecords) {
    Harness h;
    h.trust.trusted = false;
    h.engine->press(Mode::dictate);
    h.settle();
    // Dictation skips the sign-in test, so here the permission is really asked for, once, and its
    // refusal is what the user sees.
    EXPECT_EQ(h.trust.checks, 1);
    EXPECT_EQ(h.phase(), Phase::error(allowMessage));
    EXPECT_EQ(h.transcriber->starts, 0);
    h.advance(6);
    EXPECT_EQ(h.phase(), Phase::idle());
}

TEST(Engine, ARefusedStartChangesNothingElse) {
    Harness h;
    h.inserter.selection = "old selection";
    h.record(Mode::command, "shorter");
    h.settle();
    auto mode = h.engine->mode();
    auto target = h.engine->targetApp();
    auto selection = h.engine->selection();
    // Another app in front, and below another mode than before, so a value written ahead of the
    // refusal would differ from the ones saved above.
    h.workspace.frontmost = RunningApp{"0x9", "other", "Other"};
    h.trust.trusted = false;
    h.engine->press(Mode::dictate);
    EXPECT_EQ(h.engine->mode(), mode);
    EXPECT_EQ(h.engine->targetApp(), target);
    EXPECT_EQ(h.engine->selection(), selection);
}

TEST(Engine, StartingShowsListeningAndPlaysTheSoundBeforeTheRecogniserRuns) {
    Harness h;
    h.store.setVocabulary({"Tarnwick", "Kubernetes"});
    h.inserter.selection = "some text";
    h.engine->press(Mode::command);
    EXPECT_EQ(h.phase(), Phase::listening());
    // No "start" yet: the phase and the sound come inside the press, and the recogniser's start
    // waits for the queue. The user sees and hears the answer to the key without waiting for the
    // microphone.
    EXPECT_EQ(h.log, (Log{"trust", "sound:start"}));
    h.settle();
    // The recogniser starts at once; the selection is read beside it.
    EXPECT_EQ(h.log, (Log{"trust", "sound:start", "start", "selectedText"}));
    EXPECT_EQ(h.engine->selection(), "some text");
    // The vocabulary is handed over with the start, so a change in the settings reaches the next
    // recording.
    EXPECT_EQ(h.transcriber->vocabularies.back(), (std::vector<std::string>{"Tarnwick", "Kubernetes"}));
}

TEST(Engine, ADictationDoesNotReadTheSelection) {
    Harness h;
    h.inserter.selection = "some text";
    h.engine->press(Mode::dictate);
    h.settle();
    // Reading the selection may fall back to a copy in the user's app, so a dictation, which has
    // no use for it, must not cause one.
    EXPECT_EQ(h.inserter.selectionReads, 0);
    EXPECT_EQ(h.engine->selection(), std::nullopt);
}

TEST(Engine, SoundsOffPlaysNeitherSound) {
    Harness h;
    h.store.setSounds(false);
    h.record(Mode::dictate);
    EXPECT_TRUE(h.sounds.played.empty());
    // The same run with sounds left on. It shows that the empty list above comes from the setting
    // and not from a recording that plays nothing.
    Harness on;
    on.record(Mode::dictate);
    EXPECT_EQ(on.sounds.played, (std::vector<std::string>{"start", "stop"}));
}

struct TargetCase {
    const char* name;
    std::optional<RunningApp> frontmost;
    // Compared with the second value of the frontmost app, not with its title: "slack" differs
    // from "tarnwick" and is kept, while the window titled "Tarnwick Settings" is dropped because
    // its second value is "tarnwick".
    std::string own;
    bool kept;
};

class TargetCapture : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetCapture, OurOwnWindowsNeverReceiveTheText) {
    const auto& c = GetParam();
    Harness h;
    h.workspace.frontmost = c.frontmost;
    h.workspace.own = c.own;
    h.engine->press(Mode::dictate);
    // A dropped window leaves the target unset, and delivery then uses the clipboard.
    EXPECT_EQ(h.engine->targetApp(), c.kept ? c.frontmost : std::nullopt);
}

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Engine, TargetCapture,
                         ::testing::Values(TargetCase{"other", RunningApp{"0x1", "slack", "Slack"}, "tarnwick", true},
                                           TargetCase{"own", RunningApp{"0x2", "tarnwick", "Tarnwick Settings"}, "tarnwick",
                                                      false},
                                           TargetCase{"none", std::nullopt, "tarnwick", false},
                                           TargetCase{"unnamedApp", RunningApp{"0x3", "", "xterm"}, "tarnwick", true},
                                           TargetCase{"bothUnnamed", RunningApp{"0x3", "", "xterm"}, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Engine, ARecogniserThatFailsToStartIsCancelledAndReported) {
    Harness h;
    h.transcriber->startResult = TarnwickError{"Microphone unavailable"};
    h.engine->press(Mode::dictate);
    h.settle();
    EXPECT_EQ(h.phase(), Phase::error("Microphone unavailable"));
    // A failed start is still cancelled, so that whatever the recogniser had opened is closed
    // before the next recording.
    EXPECT_EQ(h.transcriber->cancels, 1);
    h.advance(6);
    EXPECT_EQ(h.phase(), Phase::idle());
    EXPECT_TRUE(h.inserter.pasted.empty());
    EXPECT_TRUE(h.store.history().empty());
}

TEST(Engine, StartingCancelsAPendingMessageTimer) {
    Harness h;
    h.engine->flash(Phase::done("Pasted"));
    // The message has three seconds left when the recording starts. Its timer, left running, would
    // set the phase to idle in the middle of the recording.
    h.advance(2);
    h.engine->toggle();
    h.advance(10);
    EXPECT_EQ(h.phase(), Phase::listening());
}

// --- stopping --------------------------------------------------------------------------------

TEST(Engine, StopShowsWorkingAndResetsTheLevel) {
    for (Mode mode : {Mode::dictate, Mode::command}) {
        Harness h;
        // Keeps the run in working, so the checks below see the state right after the stop.
        h.transcriber->stopDelay.reset();
        h.engine->press(mode);
        h.settle();
        h.transcriber->hear(0.7f);
        h.settle();
        EXPECT_FLOAT_EQ(h.engine->level(), 0.7f);
        h.engine->stop();
        // Checked without a settle: phase, level, sound and the recogniser's stop all happen
        // inside stop().
        EXPECT_EQ(h.phase(), Phase::working(mode == Mode::command ? "Working on it\u2026" : "Polishing\u2026"));
        EXPECT_EQ(h.engine->level(), 0);
        EXPECT_EQ(h.sounds.played.back(), "stop");
        EXPECT_EQ(h.transcriber->stops, 1);
    }
}

TEST(Engine, ARecordingLeftRunningEndsAtTheLongestAllowed) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*start)(Engine&);
    };
    const Case cases[] = {
        {"a hold key whose release never came", [](Engine& e) { e.holdStart(Mode::dictate); }},
        {"a forgotten toggle", [](Engine& e) { e.toggle(); }},
        {"a shortcut pressed once", [](Engine& e) { e.press(Mode::dictate); }},
    };
    const double longest = Engine::longestRecording.count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.transcriber->transcript = "hello world";
        c.start(*h.engine);
        h.settle();
        // One second short of the limit nothing has been stopped; the next second reaches it
        // exactly.
        h.advance(longest - 1);
        EXPECT_EQ(h.phase().kind, Phase::Kind::listening);
        EXPECT_EQ(h.transcriber->stops, 0);
        h.advance(1);
        EXPECT_EQ(h.transcriber->stops, 1);
        EXPECT_NE(h.phase().kind, Phase::Kind::listening);
        // The late release finds nothing to stop, and the words were not lost.
        h.engine->stop();
        // The stop count stays at 1 for the release that comes too late, and the one history item
        // shows that the limit ends a recording like a normal stop, not like a cancel.
        h.advance(1);
        EXPECT_EQ(h.transcriber->stops, 1);
        EXPECT_EQ(h.store.history().size(), 1u);
    }
    // A recording stopped in time leaves nothing behind to stop the next one early.
    Harness h;
    h.record(Mode::dictate);
    // The second recording begins about ten seconds before a limit timer of the first would fire.
    // After 11 more seconds that moment has passed, while the second recording is itself just 11
    // seconds old and must still listen.
    h.advance(longest - 10);
    h.engine->toggle();
    h.settle();
    h.advance(11);
    EXPECT_EQ(h.phase().kind, Phase::Kind::listening);
}

TEST(Engine, StopWhenNotListeningDoesNothing) {
    Harness h;
    h.engine->stop();
    h.settle();
    EXPECT_EQ(h.phase(), Phase::idle());
    // An empty log means that not even the stop sound was played.
    EXPECT_TRUE(h.log.empty());
}

TEST(Engine, AnEmptyTranscriptRecordsNothing) {
    // Blank space and line breaks count as nothing said, just like no text at all.
    for (std::string transcript : {"", "  \n"}) {
        Harness h;
        // A good dictation first, so there is a last result and a history item that the blank one
        // could wrongly replace.
        h.record(Mode::dictate, "first words");
        auto last = h.engine->last();
        h.advance(10);
        h.record(Mode::dictate, transcript);
        EXPECT_EQ(h.phase(), Phase::error("Didn't catch anything."));
        EXPECT_EQ(h.store.history().size(), 1u);
        EXPECT_EQ(h.engine->last(), last);
        // Still the one call from the first recording: blank words never reach the cleaner.
        EXPECT_EQ(h.cleaner.cleans.size(), 1u);
        h.advance(6);
        EXPECT_EQ(h.phase(), Phase::idle());
    }
}

TEST(Engine, StopBeforeTheRecogniserAnsweredIsCarriedOutOnceItHas) {
    Harness h;
    // Holds back the recogniser's answer to the start, so the second press finds it neither
    // running nor failed.
    h.transcriber->startDelay.reset();
    h.engine->press(Mode::dictate);
    h.settle();
    h.engine->press(Mode::dictate);
    EXPECT_TRUE(h.phase().is(Kind::working));
    // The stop is remembered, not sent. The phase already shows working, and the recogniser is
    // stopped once heldStart has answered below.
    EXPECT_EQ(h.transcriber->stops, 0);
    h.transcriber->heldStart(std::nullopt);
    h.settle();
    EXPECT_EQ(h.transcriber->badStops, 0);
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
}

// Reading the selection (accessibility, then the copy fallback) can take over a second; the
// microphone must not wait for it, and the edit waits for the selection instead.
TEST(Engine, EditListensAtOnceAndItsRunWaitsForASlowSelection) {
    Harness h;
    h.inserter.selection = "some text";
    h.inserter.selectionDelay = Seconds(1.3);
    h.engine->press(Mode::command);
    h.settle();
    EXPECT_EQ(h.transcriber->starts, 1);
    EXPECT_EQ(h.transcriber->state, FakeTranscriber::State::running);
    h.transcriber->transcript = "make it shorter";
    h.engine->press(Mode::command);
    // Settling runs what is due without moving the clock, so the words are ready while the
    // selection is still 1.3 seconds away.
    h.settle();
    EXPECT_EQ(h.phase(), Phase::working("Working on it\u2026"));
    EXPECT_TRUE(h.cleaner.commands.empty());
    // The selection arrives and the run goes on with both parts. Sent without waiting, the edit
    // would have treated "some text" as not selected.
    h.advance(1.3);
    ASSERT_EQ(h.cleaner.commands.size(), 1u);
    EXPECT_EQ(h.cleaner.commands[0].instruction, "make it shorter");
    EXPECT_EQ(h.cleaner.commands[0].selection, "some text");
}

TEST(Engine, StopBeforeTheSelectionArrivedWithNoWordsCaughtNothing) {
    Harness h;
    h.inserter.selectionDelay = Seconds(0.3);
    h.engine->press(Mode::command);
    h.settle();
    h.transcriber->transcript = "";
    h.engine->press(Mode::command);
    h.settle();
    // With no words there is nothing to edit, so the message comes at once and does not wait for
    // the selection.
    EXPECT_EQ(h.phase(), Phase::error("Didn't catch anything."));
    // The selection arrives now, after the run has ended, and must neither start an edit nor
    // change the message.
    h.advance(0.3);
    EXPECT_EQ(h.phase(), Phase::error("Didn't catch anything."));
    EXPECT_TRUE(h.cleaner.commands.empty());
}

// --- cancel ----------------------------------------------------------------------------------

TEST(Engine, CancelAbandonsTheRecording) {
    Harness h;
    h.engine->press(Mode::dictate);
    h.settle();
    h.transcriber->say("half a sentence");
    h.settle();
    h.engine->cancel();
    // Cancelling goes straight to idle, with the live text cleared and the recogniser closed in
    // the same call.
    EXPECT_EQ(h.phase(), Phase::idle());
    EXPECT_EQ(h.engine->liveText(), "");
    EXPECT_EQ(h.transcriber->cancels, 1);
    // Longer than the 12-second limit of the cleanup race, so a run started by mistake would have
    // pasted by now.
    h.advance(30);
    EXPECT_TRUE(h.inserter.pasted.empty());
    EXPECT_TRUE(h.store.history().empty());
    h.engine->cancel();  // not listening: nothing
    EXPECT_EQ(h.transcriber->cancels, 1);
}

TEST(Engine, CancelWhileTheRecogniserStartsClosesItWhenItAnswers) {
    Harness h;
    h.transcriber->startDelay.reset();
    h.engine->press(Mode::dictate);
    h.settle();
    // A copy, because the second start puts its own callback in the same field. The test needs the
    // first one here and the field's new value further down.
    auto firstStart = h.transcriber->heldStart;
    h.engine->cancel();
    // The recogniser has not answered its start yet, so the engine can't close it now and has to
    // remember to do so.
    EXPECT_EQ(h.transcriber->cancels, 0);
    // A new recording waits for the old start to answer instead of overlapping it.
    h.engine->press(Mode::dictate);
    h.settle();
    EXPECT_EQ(h.transcriber->starts, 1);
    // One answer sets off both steps in order: the abandoned start is cancelled, then the waiting
    // recording gets its own start.
    firstStart(std::nullopt);
    h.settle();
    EXPECT_EQ(h.transcriber->cancels, 1);
    EXPECT_EQ(h.transcriber->starts, 2);
    h.transcriber->heldStart(std::nullopt);
    h.engine->press(Mode::dictate);
    h.settle();
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
    EXPECT_EQ(h.transcriber->overlaps, 0);
}

// --- live updates ----------------------------------------------------------------------------

TEST(Engine, LiveTextAndLevelMayComeFromAnyThread) {
    Harness h;
    h.engine->press(Mode::dictate);
    h.settle();
    std::thread recogniser([&] {
        h.transcriber->say("hello");
        h.transcriber->hear(1.7f);  // clamped
    });
    // After the join both updates have been handed over, so the checks that follow can't race with
    // the thread.
    recogniser.join();
    EXPECT_EQ(h.engine->liveText(), "");  // nothing until the main queue runs
    h.settle();
    EXPECT_EQ(h.engine->liveText(), "hello");
    // 1.7 is cut to the top of the range, 1.0.
    EXPECT_EQ(h.engine->level(), 1.0f);
}

TEST(Engine, LiveTextIsKeptWhileWorkingAndClearedWhenTheMessageEnds) {
    Harness h;
    // Leaves a second of working in which the late level can arrive.
    h.cleaner.cleanDelay = Seconds(1);
    h.engine->press(Mode::dictate);
    h.settle();
    h.transcriber->say("hello world");
    h.settle();
    h.engine->press(Mode::dictate);
    h.settle();
    h.transcriber->hear(0.5f);  // a late level is not shown
    h.settle();
    EXPECT_EQ(h.engine->liveText(), "hello world");
    EXPECT_EQ(h.engine->level(), 0);
    h.advance(1);
    EXPECT_EQ(h.phase(), Phase::done("Pasted"));
    EXPECT_EQ(h.engine->liveText(), "hello world");
    // The text goes together with the five-second message, so the user can still read what was
    // heard while the result is shown.
    h.advance(5);
    EXPECT_EQ(h.engine->liveText(), "");
}

TEST(Engine, TextAfterTheRecordingEndedIsIgnored) {
    Harness h;
    h.transcriber->say("stray");
    h.settle();
    EXPECT_EQ(h.engine->liveText(), "");
}

// --- flash -----------------------------------------------------------------------------------

TEST(Engine, MessagesClearAfterTheirOwnTime) {
    struct Case {
        Phase phase;
        double seconds;
    };
    for (const auto& c : {Case{Phase::done("Pasted"), 5}, Case{Phase::error("Nope"), 6}}) {
        Harness h;
        h.engine->flash(c.phase);
        // A thousandth of a second before its time the message must still be there, so a timer
        // that is a little short fails as well.
        h.advance(c.seconds - 0.001);
        EXPECT_EQ(h.phase(), c.phase);
        h.advance(0.001);
        EXPECT_EQ(h.phase(), Phase::idle());
    }
}

TEST(Engine, ASecondFlashGetsItsFullTime) {
    Harness h;
    h.engine->flash(Phase::done("first"));
    h.advance(2);
    h.engine->flash(Phase::error("second"));
    // 2 + 5.9 = 7.9 seconds after the first flash, well past the five seconds that message had.
    // Its timer must not clear the second one.
    h.advance(5.9);
    EXPECT_EQ(h.phase(), Phase::error("second"));
    h.advance(0.1);
    EXPECT_EQ(h.phase(), Phase::idle());

    h.engine->flash(Phase::done("same"));
    h.advance(2);
    // An equal phase still restarts the time. At 2 + 4 = 6 seconds the first timer would have run
    // out; comparing phases alone could not tell the two messages apart and would clear this one
    // early.
    h.engine->flash(Phase::done("same"));
    h.advance(4);
    EXPECT_EQ(h.phase(), Phase::done("same"));
    h.advance(1);
    EXPECT_EQ(h.phase(), Phase::idle());
}

TEST(Engine, PublishesEachStepOfADictation) {
    Harness h;
    h.record(Mode::dictate);
    h.advance(5);
    // The whole list is compared, so a phase published twice or a short-lived extra one fails too.
    EXPECT_EQ(h.phases, (std::vector<Phase>{Phase::listening(), Phase::working("Polishing\u2026"), Phase::done("Pasted"),
                                            Phase::idle()}));
}

TEST(Engine, CallbacksDoNothingOnceTheEngineIsGone) {
    Harness h;
    h.cleaner.cleanDelay = Seconds(3);
    h.engine->press(Mode::dictate);
    h.settle();
    // Not settled before the next press, so this update is still on its way when the recording is
    // stopped.
    h.transcriber->say("words");
    h.engine->press(Mode::dictate);
    h.settle();
    h.watch.reset();
    // The cleaner has been asked but answers after three seconds, so its callback and the race
    // timer both outlive the engine.
    h.engine.reset();
    h.transcriber->say("more");
    // Passes the answer at 3 seconds and the limit at 12; neither may touch the engine that is
    // gone, nor paste or store a result.
    h.advance(30);
    EXPECT_TRUE(h.inserter.pasted.empty());
    EXPECT_TRUE(h.store.history().empty());
    EXPECT_TRUE(h.cleaner.cleans.front().stop.stop_requested());  // the timer still abandons it
}

}  // namespace
}  // namespace tarnwick::testing
