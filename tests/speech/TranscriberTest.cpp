#include "speech/LiveTranscriber.h"

#include "fakes/Fakes.h"
#include "platform/ManualQueue.h"
#include "speech/RecognizerSwitch.h"
#include "speech/SpeechFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace tarnwick::speech {
namespace {

using testing::FakeRecognizer;
using testing::FakeSource;

AudioBuffer micBuffer(float value = 0.1f, size_t frames = 2048) {
    AudioBuffer b;
    b.format = {48000, 2, SampleType::float32};
    b.floats.assign(frames * 2, value);
    return b;
}

class SpeechSession : public ::testing::Test {
protected:
    SpeechSession() {
        transcriber.setOnText([this](const std::string& text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        });
    }

    Status start(std::vector<std::string> vocabulary = {}) {
        std::optional<Status> result;
        transcriber.start(std::move(vocabulary), [&](Status s) { result = std::move(s); });
        EXPECT_TRUE(queue.waitUntil([&] { return result.has_value(); }));
        return result.value_or(TarnwickError{"no answer"});
    }
    std::string stop() {
        std::optional<std::string> result;
        transcriber.stop([&](std::string s) { result = std::move(s); });
        EXPECT_TRUE(queue.waitUntil([&] { return result.has_value(); }));
        return result.value_or("<no answer>");
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex);
        return texts;
    }

    ::tarnwick::testing::TempHome home;
    ManualQueue queue;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    LiveTranscriber transcriber{queue, source, recognizer};
    std::mutex mutex;
    std::vector<std::string> texts;
};

TEST_F(SpeechSession, ResultsInOrderBuildTheLiveText) {
    struct Case {
        const char* what;
        FakeRecognizer::Script script;
        std::vector<std::string> shown;
        std::string final;
    };
    const Case cases[] = {
        // Segments that carry their own spacing are concatenated as they come.
        {"spaced segments", {{"A", false}, {"B", false}, {"C", true}, {" D", false}}, {"A", "B", "C", "C D"}, "C D"},
        // Bare words from this recognizer: one space between segments.
        {"bare segments", {{"A", false}, {"B", false}, {"C", true}, {"D", false}}, {"A", "B", "C", "C D"}, "C D"},
        {"finals joined", {{"hello", true}, {"world", true}}, {"hello", "hello world"}, "hello world"},
        {"empty final clears the tentative text", {{"uh", false}, {"", true}}, {"uh", ""}, ""},
        {"trimmed at the end", {{"  spaced out \n", true}}, {"  spaced out \n"}, "spaced out"},
    };
    for (const auto& c : cases) {
        texts.clear();
        recognizer->script = c.script;
        ASSERT_FALSE(start()) << c.what;
        ASSERT_TRUE(source->deliver(micBuffer()));
        EXPECT_EQ(stop(), c.final) << c.what;
        EXPECT_EQ(shown(), c.shown) << c.what;
    }
}

TEST_F(SpeechSession, StopKeepsATentativeResultThatNeverBecameFinal) {
    recognizer->script = {{"one two", true}, {"three", false}};
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    EXPECT_EQ(stop(), "one two three");
    EXPECT_EQ(source->stops, 2);  // replaced any earlier capture, then ended this one
}

TEST_F(SpeechSession, StopFinalizesWhatIsStillPending) {
    recognizer->script = {{"almost", false}};
    recognizer->finishScript = {{"almost there", true}};
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    EXPECT_EQ(stop(), "almost there");
    EXPECT_EQ(shown().back(), "almost there");
}

TEST_F(SpeechSession, NoSpeechGivesEmptyText) {
    ASSERT_FALSE(start());
    for (int i = 0; i < 5; ++i) source->deliver(micBuffer(0.0f));
    EXPECT_EQ(stop(), "");
    EXPECT_TRUE(shown().empty());
}

TEST_F(SpeechSession, VocabularyReachesTheRecognizerAsGiven) {
    ASSERT_FALSE(start());
    stop();
    ASSERT_FALSE(start({"Tarnwick", "PocketSphinx", "Tarnwick"}));
    stop();
    ASSERT_EQ(recognizer->vocabularies.size(), 2u);
    EXPECT_TRUE(recognizer->vocabularies[0].empty());
    EXPECT_EQ(recognizer->vocabularies[1], (std::vector<std::string>{"Tarnwick", "PocketSphinx", "Tarnwick"}));
}

TEST_F(SpeechSession, CancelDropsTheSessionAndTheNextStartsEmpty) {
    recognizer->script = {{"secret", true}};
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    transcriber.cancel();
    EXPECT_FALSE(source->capturing);
    EXPECT_FALSE(source->deliver(micBuffer()));
    ASSERT_FALSE(start());  // no audio this time: nothing of the script is said
    EXPECT_EQ(stop(), "");
    EXPECT_GE(recognizer->aborts, 1);
}

TEST_F(SpeechSession, ResultsArrivingAfterCancelNeverShowUp) {
    // The decoder is busy with the session's audio when it is cancelled; what it reports
    // afterwards belongs to nobody, and the next session starts empty.
    std::promise<void> entered, release;
    recognizer->gate = [&] {
        entered.set_value();
        release.get_future().wait();
    };
    recognizer->script = {{"late", true}};
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    entered.get_future().wait();
    transcriber.cancel();
    release.set_value();
    ASSERT_FALSE(start());
    EXPECT_EQ(stop(), "");
    EXPECT_TRUE(shown().empty());
}

TEST_F(SpeechSession, TentativeTextWaitsUntilTheDecoderHasCaughtUp) {
    // Audio piles up behind a busy decoder: it is all decoded before any tentative text, which
    // is asked for once, and the final text replaces it.
    std::promise<void> entered, release;
    recognizer->gate = [&] {
        entered.set_value();
        release.get_future().wait();
    };
    recognizer->idleScript = {{" so far", false}};
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    entered.get_future().wait();
    for (int i = 0; i < 4; ++i) source->deliver(micBuffer());
    release.set_value();
    // Nothing is posted when the decoder catches up: look every few milliseconds.
    for (int i = 0; i < 6000 && transcriber.queuedAudio() != 0; ++i) queue.waitUntil([] { return false; }, Seconds(0.01));
    ASSERT_EQ(transcriber.queuedAudio(), 0u);
    EXPECT_EQ(recognizer->idles, 1);
    EXPECT_EQ(recognizer->samplesAtIdle, std::vector<size_t>{recognizer->samples.size()});
    EXPECT_EQ(shown(), std::vector<std::string>{" so far"});

    recognizer->finishScript = {{"final words", true}};
    EXPECT_EQ(stop(), "final words");
    EXPECT_EQ(recognizer->hurries, 1);  // stop tells it at once: the user waits for the final text
}

TEST_F(SpeechSession, ATentativeDecodeGivesWayToAudioPilingUpBehindIt) {
    // The decoder is busy with tentative text when the user goes on speaking: once half a
    // second of audio waits behind it, the recognizer is told to drop that decode (the
    // sentences in the waiting audio come first), and not before.
    source->device.format = recognizerFormat;
    auto tenth = [] {
        AudioBuffer b;
        b.format = recognizerFormat;
        b.ints.assign(1600, 100);
        return b;
    };
    std::promise<void> entered, gaveWay;
    auto gaveWayFuture = gaveWay.get_future().share();
    recognizer->onGiveWay = [&] {
        if (recognizer->givenWay == 1) gaveWay.set_value();
    };
    bool told = false;
    recognizer->idleGate = [&] {
        entered.set_value();
        told = gaveWayFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    };
    ASSERT_FALSE(start());
    source->deliver(tenth());
    entered.get_future().wait();
    for (int i = 0; i < 4; ++i) source->deliver(tenth());
    EXPECT_EQ(recognizer->givenWay, 0) << "0.4 s waiting";
    EXPECT_NEAR(transcriber.queuedSeconds(), 0.4, 1e-9);
    source->deliver(tenth());
    EXPECT_EQ(recognizer->givenWay, 1) << "0.5 s waiting";
    stop();
    EXPECT_TRUE(told);
    EXPECT_EQ(recognizer->samples.size(), 6u * 1600) << "the waiting audio was all decoded";
    EXPECT_EQ(transcriber.queuedSeconds(), 0.0);
}

TEST_F(SpeechSession, CancelInterruptsADecodeInProgress) {
    // A long decode (a slow model) must not hold the next session back: cancel tells the
    // recognizer at once, from the caller's thread, while the decoding thread is still busy.
    std::promise<void> entered;
    // The transcriber interrupts once more as the fixture ends, after this body's locals are
    // gone: the hook owns what it touches.
    auto interrupted = std::make_shared<std::promise<void>>();
    auto interruptedFuture = interrupted->get_future().share();
    auto signalled = std::make_shared<std::atomic<bool>>(false);
    recognizer->onInterrupt = [interrupted, signalled] {
        if (!signalled->exchange(true)) interrupted->set_value();
    };
    bool sawInterrupt = false;
    recognizer->gate = [&] {
        entered.set_value();
        sawInterrupt = interruptedFuture.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    };
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    entered.get_future().wait();
    transcriber.cancel();
    ASSERT_FALSE(start());  // queued behind the decode; runs once it returned
    EXPECT_EQ(stop(), "");
    EXPECT_TRUE(sawInterrupt);
    EXPECT_EQ(recognizer->interrupts.load(), 1);
}

TEST_F(SpeechSession, LevelIsMeasuredOnEveryNativeBuffer) {
    std::vector<float> levels;
    transcriber.setOnLevel([&](float l) { levels.push_back(l); });
    ASSERT_FALSE(start());
    source->deliver(micBuffer(0.0316f));
    source->deliver(micBuffer(0.0f));
    source->deliver(micBuffer(1.0f, 0));  // converts to nothing, still metered
    stop();
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_NEAR(levels[0], 0.5f, 0.01f);
    EXPECT_EQ(levels[1], 0.0f);
    EXPECT_EQ(levels[2], 0.0f);
}

TEST_F(SpeechSession, AudioReachesTheRecognizerConvertedOrUnchanged) {
    ASSERT_FALSE(start());
    for (int i = 0; i < 30; ++i) source->deliver(micBuffer(0.25f));
    stop();
    // 48 kHz stereo → 16 kHz mono, 16-bit: about a third of the frames, at the same level.
    EXPECT_NEAR(static_cast<double>(recognizer->samples.size()), 30 * 2048 / 3.0, 200);
    EXPECT_NEAR(recognizer->samples.back(), 8192, 2);

    recognizer->samples.clear();
    source->device.format = recognizerFormat;
    ASSERT_FALSE(start());
    AudioBuffer same;
    same.format = recognizerFormat;
    same.ints = {5, -7, 11, 0, 32767};
    source->deliver(same);
    stop();
    EXPECT_EQ(recognizer->samples, same.ints);
}

TEST_F(SpeechSession, MicrophoneThatGoesAwayEndsCaptureAndKeepsTheText) {
    recognizer->script = {{"kept", false}};
    recognizer->finishScript = {{"kept words", true}};
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    source->end(TarnwickError{"The microphone went away."});
    // The decoder finalizes on its own once the microphone is gone, before anyone calls stop.
    for (int i = 0; i < 2000 && (shown().empty() || shown().back() != "kept words"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(shown().back(), "kept words");
    EXPECT_FALSE(source->capturing);
    EXPECT_EQ(stop(), "kept words");
    ASSERT_TRUE(transcriber.captureError());
    EXPECT_EQ(transcriber.captureError()->description(), "The microphone went away.");
}

TEST_F(SpeechSession, StartErrors) {
    struct Case {
        const char* what;
        std::function<void(FakeSource&, FakeRecognizer&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"no sound server", [](FakeSource& s, FakeRecognizer&) { s.openError = TarnwickError{"No server."}; }, "No server."},
        {"capture does not start", [](FakeSource& s, FakeRecognizer&) { s.startError = TarnwickError{"Busy."}; }, "Busy."},
        {"unreadable microphone format",
         [](FakeSource& s, FakeRecognizer&) {
             s.device.format = {48000, 0, SampleType::float32};
         },
         "Can't read this microphone's audio format."},
    };
    for (const auto& c : cases) {
        auto s = std::make_shared<FakeSource>();
        auto r = std::make_shared<FakeRecognizer>();
        c.arrange(*s, *r);
        LiveTranscriber t(queue, s, r, std::nullopt);
        std::optional<Status> result;
        t.start({}, [&](Status st) { result = st; });
        ASSERT_TRUE(queue.waitUntil([&] { return result.has_value(); })) << c.what;
        ASSERT_TRUE(*result) << c.what;
        EXPECT_EQ((*result)->description(), c.message) << c.what;
        t.cancel();  // what the engine does after a failed start
        EXPECT_FALSE(s->capturing) << c.what;
    }
}

TEST_F(SpeechSession, NoAudioFormatAfterPreparing) {
    recognizer->formatAfterLoad.reset();
    for (int i = 0; i < 2; ++i) {
        Status s = start();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->description(), "No speech audio format available.");
    }
    EXPECT_EQ(recognizer->loads, 1);
}

TEST_F(SpeechSession, PrepareOnceAndRetryAfterFailure) {
    recognizer->loadError = TarnwickError{"not installed. Install the package pocketsphinx-en-us."};
    Status s = start();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->description(), "not installed. Install the package pocketsphinx-en-us.");
    EXPECT_FALSE(transcriber.ready());
    EXPECT_EQ(source->opens, 0);

    std::vector<Status> results;
    transcriber.prepare([&](Status st) { results.push_back(st); });
    ASSERT_TRUE(queue.waitUntil([&] { return results.size() == 1; }));
    transcriber.prepare([&](Status st) { results.push_back(st); });
    ASSERT_TRUE(queue.waitUntil([&] { return results.size() == 2; }));
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(recognizer->loads, 2);  // the failed one and one more; the second prepare did no work
    EXPECT_TRUE(transcriber.ready());
    EXPECT_EQ(transcriber.locale(), "en-US");
}

TEST_F(SpeechSession, CalibrationIsKeptPerMicrophone) {
    recognizer->calibrationOut = {41.5f, -5.0f, 0.25f};
    ASSERT_FALSE(start());
    stop();
    EXPECT_TRUE(recognizer->calibrationIn.empty());  // nothing learned yet for this device

    ASSERT_FALSE(start());
    stop();
    EXPECT_EQ(recognizer->calibrationIn, (std::vector<float>{41.5f, -5.0f, 0.25f}));

    recognizer->calibrationIn.clear();
    source->device.name = "headset";
    ASSERT_FALSE(start());
    stop();
    EXPECT_TRUE(recognizer->calibrationIn.empty());
    EXPECT_TRUE(std::filesystem::exists(home.dataDir() / "calibration.json"));
}

TEST_F(SpeechSession, StopWithoutSessionReturnsAtOnce) {
    EXPECT_EQ(stop(), "");
    transcriber.cancel();
}

TEST_F(SpeechSession, StartReplacesACaptureLeftRunning) {
    ASSERT_FALSE(start());
    ASSERT_FALSE(start());  // no stop or cancel in between
    EXPECT_EQ(source->starts, 2);
    EXPECT_TRUE(source->capturing);
    stop();
}

// A change of recognizer in Settings, wired as the program does: the switch loads the new one
// on a thread of its own and hands it to the transcriber. The fakes say which one heard them:
// "old" (what the program started with), the Whisper model's name, or "sphinx".
class RecognizerChange : public SpeechSession {
protected:
    RecognizerChange() { recognizer->script = {{"old", true}}; }
    ~RecognizerChange() override { release(); }

    RecognizerSwitch::Made make(const SpeechChoice& choice) {
        {
            std::lock_guard lock(madeMutex);
            made.push_back(choice);
            loadThreads.insert(std::this_thread::get_id());
        }
        if (gate.valid()) gate.wait();
        auto sphinx = std::make_shared<FakeRecognizer>();
        sphinx->script = {{"sphinx", true}};
        if (sphinxBroken) sphinx->loadError = TarnwickError{"the PocketSphinx model is missing."};
        if (choice.engine != engine::whisper) return {sphinx, nullptr};
        auto whisper = std::make_shared<FakeRecognizer>();
        whisper->script = {{choice.whisperModel, true}};
        if (brokenModels.count(choice.whisperModel))
            whisper->loadError = TarnwickError{"the Whisper model " + choice.whisperModel + " is damaged."};
        auto fallback = std::make_shared<FallbackRecognizer>(whisper, sphinx, "PocketSphinx");
        {
            std::lock_guard lock(madeMutex);
            lastMade = whisper;
        }
        return {fallback, fallback};
    }
    // Loading waits until `release`.
    void hold() { gate = released.get_future().share(); }
    void release() {
        if (gate.valid() && !isReleased) released.set_value();
        isReleased = true;
    }
    std::string dictate() {
        if (start()) return "<no start>";
        source->deliver(micBuffer());
        return stop();
    }
    void waitPrepared() {
        ASSERT_TRUE(queue.waitUntil([&] { return !recognizers.preparing(); }, Seconds(60)));
    }
    static SpeechChoice whisper(const std::string& model) { return {engine::whisper, model}; }

    std::mutex madeMutex;
    std::vector<SpeechChoice> made;
    std::set<std::thread::id> loadThreads;
    std::weak_ptr<Recognizer> lastMade;  // the last Whisper recognizer made
    std::set<std::string> brokenModels;
    std::atomic<bool> sphinxBroken{false};
    std::promise<void> released;
    bool isReleased = false;
    std::shared_future<void> gate;
    RecognizerSwitch recognizers{queue,
                                 [this](const SpeechChoice& c) { return make(c); },
                                 [this](std::shared_ptr<Recognizer> r) { transcriber.replaceRecognizer(std::move(r)); },
                                 SpeechChoice{},
                                 {recognizer, nullptr}};
};

TEST_F(RecognizerChange, ANewChoiceServesTheNextRecordingWithoutARestart) {
    EXPECT_EQ(dictate(), "old");
    hold();
    recognizers.choose(whisper("base.en"));
    EXPECT_TRUE(recognizers.preparing());
    // The model loads elsewhere: dictation goes on meanwhile with the recognizer in use.
    EXPECT_EQ(dictate(), "old");
    EXPECT_EQ(recognizers.engineName(), "PocketSphinx");
    release();
    waitPrepared();
    EXPECT_EQ(recognizers.engineName(), "Whisper");
    EXPECT_EQ(recognizers.notice(), "");
    EXPECT_EQ(dictate(), "base.en");
    EXPECT_EQ(recognizer->begins, 2);
    EXPECT_EQ(loadThreads.count(std::this_thread::get_id()), 0u);

    recognizers.choose(SpeechChoice{});  // back to PocketSphinx
    waitPrepared();
    EXPECT_EQ(dictate(), "sphinx");
    EXPECT_EQ(recognizers.engineName(), "PocketSphinx");
}

TEST_F(RecognizerChange, ARecognizerSwitchedAwayFromIsFreed) {
    // Back from Whisper to PocketSphinx, nothing keeps the Whisper model: not the switch, not
    // the transcriber, not the capture of the recordings it served.
    recognizers.choose(whisper("base.en"));
    waitPrepared();
    EXPECT_EQ(dictate(), "base.en");
    std::weak_ptr<Recognizer> used;
    {
        std::lock_guard lock(madeMutex);
        used = lastMade;
        lastMade.reset();
    }
    ASSERT_FALSE(used.expired());
    recognizers.choose(SpeechChoice{});
    waitPrepared();
    EXPECT_EQ(dictate(), "sphinx");
    EXPECT_TRUE(used.expired());
}

TEST_F(RecognizerChange, AChoiceMadeWhileRecordingTakesOverOnceTheRecordingEnds) {
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    recognizers.choose(whisper("small.en"));
    waitPrepared();
    source->deliver(micBuffer());
    EXPECT_EQ(stop(), "old");  // the whole recording on the recognizer it began with
    EXPECT_EQ(recognizer->finishes, 1);
    EXPECT_EQ(dictate(), "small.en");

    // The same after a cancelled recording.
    ASSERT_FALSE(start());
    source->deliver(micBuffer());
    recognizers.choose(SpeechChoice{});
    waitPrepared();
    transcriber.cancel();
    EXPECT_EQ(dictate(), "sphinx");
}

TEST_F(RecognizerChange, AModelThatFailsToLoadLeavesPocketSphinxWithTheNotice) {
    int changes = 0;
    Subscription watch = recognizers.changed.connect([&] { ++changes; });
    brokenModels = {"base.en"};
    recognizers.choose(whisper("base.en"));
    waitPrepared();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recognizers.engineName(), "PocketSphinx");
    EXPECT_EQ(recognizers.notice(), "The Whisper model base.en is damaged. Using PocketSphinx instead.");
    EXPECT_EQ(dictate(), "sphinx");

    // Chosen again once the model is whole (downloaded again): it is tried again.
    brokenModels.clear();
    recognizers.choose(whisper("base.en"));
    waitPrepared();
    EXPECT_EQ(recognizers.engineName(), "Whisper");
    EXPECT_EQ(recognizers.notice(), "");
    EXPECT_EQ(dictate(), "base.en");
    EXPECT_EQ(changes, 2);

    // What runs already: nothing to load.
    recognizers.choose(whisper("base.en"));
    EXPECT_FALSE(recognizers.preparing());
    EXPECT_EQ(made.size(), 2u);
}

TEST_F(RecognizerChange, WhenNothingLoadsTheRecognizerInUseStays) {
    brokenModels = {"base.en"};
    sphinxBroken = true;
    recognizers.choose(whisper("base.en"));
    waitPrepared();
    EXPECT_EQ(recognizers.notice(), "Speech model: the PocketSphinx model is missing.");
    EXPECT_EQ(dictate(), "old");
}

TEST_F(RecognizerChange, OnlyTheLastOfQuickChangesIsUsed) {
    hold();
    recognizers.choose(whisper("tiny.en"));
    recognizers.choose(whisper("small.en"));
    recognizers.choose(whisper("base.en"));
    release();
    waitPrepared();
    // The first was already loading; the one in between was never made.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].whisperModel, "tiny.en");
    EXPECT_EQ(made[1].whisperModel, "base.en");
    EXPECT_EQ(dictate(), "base.en");
}

TEST_F(RecognizerChange, ARecordingThatFailedToStartDoesNotHoldTheNewChoiceBack) {
    source->startError = TarnwickError{"Busy."};
    EXPECT_TRUE(start());
    recognizers.choose(whisper("base.en"));
    waitPrepared();
    source->startError.reset();
    EXPECT_EQ(dictate(), "base.en");
}

TEST_F(RecognizerChange, ChangingBackWhileLoadingKeepsWhatRuns) {
    hold();
    recognizers.choose(whisper("small.en"));
    recognizers.choose(SpeechChoice{});  // what the program started with
    release();
    waitPrepared();
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(dictate(), "old");
}

}  // namespace
}  // namespace tarnwick::speech
