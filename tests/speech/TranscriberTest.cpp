#include "speech/LiveTranscriber.h"

#include "fakes/Fakes.h"
#include "platform/ManualQueue.h"
#include "speech/SpeechFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

TEST_F(SpeechSession, CancelInterruptsADecodeInProgress) {
    // A long decode (a slow model) must not hold the next session back: cancel tells the
    // recognizer at once, from the caller's thread, while the decoding thread is still busy.
    std::promise<void> entered, interrupted;
    auto interruptedFuture = interrupted.get_future().share();
    std::atomic<bool> signalled{false};
    recognizer->onInterrupt = [&] {
        if (!signalled.exchange(true)) interrupted.set_value();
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
        {"no sound server", [](FakeSource& s, FakeRecognizer&) { s.openError = TarnwickError{"No server."}; },
         "No server."},
        {"capture does not start", [](FakeSource& s, FakeRecognizer&) { s.startError = TarnwickError{"Busy."}; },
         "Busy."},
        {"unreadable microphone format",
         [](FakeSource& s, FakeRecognizer&) { s.device.format = {48000, 0, SampleType::float32}; },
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

}  // namespace
}  // namespace tarnwick::speech
