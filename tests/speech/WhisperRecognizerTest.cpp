// The Whisper recognizer with the real library on human speech, with small models the tests
// write themselves (random weights): their words mean nothing, so these tests look at what the
// recognizer does with the audio and the results, never at the words.
#include "speech/WhisperRecognizer.h"

#include "fakes/Fakes.h"
#include "platform/ManualQueue.h"
#include "speech/FallbackRecognizer.h"
#include "speech/GeneratedWhisperModel.h"
#include "speech/LiveTranscriber.h"
#include "speech/ModelCatalogue.h"
#include "speech/RecognizerSwitch.h"
#include "speech/SpeechFakes.h"
#include "speech/WhisperModelCheck.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

namespace tarnwick::speech {
namespace {

namespace fs = std::filesystem;
using ::tarnwick::testing::WhisperModelShape;
using ::tarnwick::testing::writeWhisperModel;

const char* clipFolder = "/usr/share/pocketsphinx/test/data/librivox";

std::vector<int16_t> clip(const char* name) {
    const std::string path = std::string(clipFolder) + "/sense_and_sensibility_01_austen_64kb-" + name + ".wav";
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

std::vector<int16_t> silence(double seconds) { return std::vector<int16_t>(static_cast<size_t>(seconds * 16000), 0); }

// A quiet room: steady low noise, far below speech.
std::vector<int16_t> roomNoise(double seconds) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    std::vector<int16_t> out(static_cast<size_t>(seconds * 16000));
    for (auto& s : out) s = static_cast<int16_t>(noise(random));
    return out;
}

std::vector<int16_t> joined(std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Result {
    std::string text;
    bool isFinal;
};

class WhisperSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = fs::temp_directory_path() / ("tarnwick-whisper-test-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        writeWhisperModel(folder / "small-dims.bin", WhisperModelShape{});
        // Every token this model can say is a sound tag or a mark: nothing it says is speech.
        writeWhisperModel(folder / "tags-only.bin", WhisperModelShape{},
                          {" [BLANK_AUDIO]", " [Music]", " (music)", " *laughs*", " \u266A", " [ Silence ]"});
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    void SetUp() override {
        if (clip("0880").empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    }

    std::unique_ptr<WhisperRecognizer> loaded(const std::string& model = "small-dims.bin",
                                              WhisperRecognizer::Options options = {}) {
        options.model = folder / model;
        auto r = std::make_unique<WhisperRecognizer>(options);
        Status status = r->load();
        EXPECT_FALSE(status) << status->description();
        return r;
    }

    // Feeds the audio as a microphone would (0.1 s at a time); `afterEach` sees the results so far.
    void feed(WhisperRecognizer& r, const std::vector<int16_t>& audio,
              const std::function<void(size_t fed)>& afterEach = nullptr) {
        for (size_t at = 0; at < audio.size(); at += 1600) {
            const size_t n = std::min<size_t>(1600, audio.size() - at);
            r.process(audio.data() + at, n, collect);
            if (afterEach) afterEach(at + n);
        }
    }

    static inline fs::path folder;
    std::vector<Result> results;
    Recognizer::Emit collect = [this](const std::string& text, bool isFinal) { results.push_back({text, isFinal}); };
};

TEST_F(WhisperSession, LoadsTheModelOnceWithTheFormatItDecodes) {
    auto r = loaded();
    EXPECT_EQ(r->format(), (AudioFormat{16000, 1, SampleType::int16}));
    EXPECT_EQ(r->language(), "en");
    EXPECT_GT(r->residentBytes(), 0);
    EXPECT_FALSE(r->load());  // already loaded: nothing to do
}

// Only a model Tarnwick downloaded can be downloaded again; a file the user chose is replaced by
// choosing another.
TEST(WhisperModelRemedy, DownloadAgainOnlyForTheModelsTarnwickDownloads) {
    const fs::path elsewhere = fs::temp_directory_path() / "my-models";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "mine.bin") << "not a model";
    struct Case {
        const char* name;
        fs::path file;
        const char* says;
    };
    const Case cases[] = {
        {"downloaded", whisperModelDir() / "ggml-base.en.bin", "Download it again."},
        {"chosen by the user", elsewhere / "mine.bin", "Choose another model file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whisperModelRemedy(c.file), c.says);
    }
    auto checked = checkWhisperModel(elsewhere / "mine.bin");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().description(), "is damaged or not a Whisper model. Choose another model file.");
    fs::remove_all(elsewhere);
}

TEST_F(WhisperSession, ModelsThatCannotBeLoadedSaySoWithTheirPath) {
    const std::string valid = [] {
        std::ifstream in(folder / "small-dims.bin", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    WhisperModelShape noWeights;
    noWeights.tensors = false;
    writeWhisperModel(folder / "no-weights.bin", noWeights);
    WhisperModelShape fullPrecision;
    fullPrecision.halfPrecision = false;
    writeWhisperModel(folder / "32-bit.bin", fullPrecision);
    // Whole files whose dimensions the library can't work with: it stops the program at load
    // or reads past its buffers at the first decode.
    struct Misshapen {
        const char* name;
        void (*change)(WhisperModelShape&);
    };
    const Misshapen misshapen[] = {
        {"audio-heads-uneven.bin", [](WhisperModelShape& s) { s.audioState = s.textState = 64, s.audioHeads = 3; }},
        {"text-heads-uneven.bin", [](WhisperModelShape& s) { s.audioState = s.textState = 64, s.textHeads = 3; }},
        {"widths-differ.bin", [](WhisperModelShape& s) { s.textState = 64; }},
        {"text-context-1.bin", [](WhisperModelShape& s) { s.textContext = 1; }},
        {"vocabulary-too-small.bin", [](WhisperModelShape& s) { s.vocabulary = 1000; }},
    };
    for (const auto& m : misshapen) {
        WhisperModelShape shape;
        m.change(shape);
        writeWhisperModel(folder / m.name, shape);
    }
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nothing: the file is made above, or missing
        const char* says;
    };
    const Case cases[] = {
        {"missing.bin", std::nullopt, "doesn't exist"},
        {"empty.bin", std::string(), "is damaged"},
        {"not-a-model.bin", std::string(4096, 'x'), "is damaged"},
        {"cut-in-the-vocabulary.bin", valid.substr(0, 40000), "is damaged"},
        // The library would take these two for an empty test model and write nonsense.
        {"cut-before-the-weights.bin", valid.substr(0, 400000), "is damaged"},
        {"no-weights.bin", std::nullopt, "is damaged"},
        {"cut-in-the-weights.bin", valid.substr(0, valid.size() / 2), "is damaged"},
        {"one-byte-short.bin", valid.substr(0, valid.size() - 1), "is damaged"},
        // The library stops the whole program on these.
        {"32-bit.bin", std::nullopt, "32-bit weights"},
        {"audio-heads-uneven.bin", std::nullopt, "is damaged"},
        {"text-heads-uneven.bin", std::nullopt, "is damaged"},
        {"widths-differ.bin", std::nullopt, "is damaged"},
        {"text-context-1.bin", std::nullopt, "is damaged"},
        {"vocabulary-too-small.bin", std::nullopt, "is damaged"},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / c.name;
        if (c.bytes) std::ofstream(file, std::ios::binary) << *c.bytes;
        WhisperRecognizer r({.model = file});
        Status status = r.load();
        ASSERT_TRUE(status) << c.name;
        EXPECT_NE(status->description().find(file.string()), std::string::npos) << status->description();
        EXPECT_NE(status->description().find(c.says), std::string::npos) << status->description();
        EXPECT_FALSE(r.format()) << c.name;
        // A session on a recognizer that never loaded hears nothing and says nothing.
        r.begin({});
        auto speech = clip("0880");
        r.process(speech.data(), speech.size(), collect);
        r.finish(collect);
        EXPECT_TRUE(results.empty()) << c.name;
    }
}

TEST_F(WhisperSession, SilenceAndRoomNoiseAreNeverDecoded) {
    auto r = loaded();
    r->begin({});
    feed(*r, joined({silence(3), roomNoise(4), silence(1)}));
    r->finish(collect);
    EXPECT_EQ(r->stats().decoded, 0u);
    EXPECT_TRUE(results.empty());
}

TEST_F(WhisperSession, StretchesAreDecodedWhileTheUserGoesOnSpeaking) {
    WhisperRecognizer::Options options;
    options.threadsWhileSpeaking = 1;
    options.threadsAtEnd = 2;
    auto r = loaded("small-dims.bin", options);
    r->begin({});
    const auto first = clip("0880"), second = clip("0930");
    const auto audio = joined({silence(0.5), first, silence(1.5), second});
    size_t decodedBeforeSecondEnded = 0;
    feed(*r, audio, [&](size_t fed) {
        if (fed < audio.size()) decodedBeforeSecondEnded = r->stats().decoded;
    });
    EXPECT_GE(decodedBeforeSecondEnded, 1u);  // the first sentence, closed by the pause
    EXPECT_EQ(r->stats().lastThreads, 1);     // one core left to the desktop
    const size_t beforeFinish = r->stats().decoded;
    r->finish(collect);
    EXPECT_EQ(r->stats().decoded, beforeFinish + 1);  // only the open stretch was left
    EXPECT_EQ(r->stats().lastThreads, 2);             // the user waits: every core

    // Every result is final, joins the one before by its own leading space, and only stretches
    // with something said give one.
    EXPECT_EQ(results.size(), r->stats().decoded - r->stats().silent);
    EXPECT_FALSE(results.empty());  // random weights say something, if nonsense
    for (const auto& result : results) {
        EXPECT_TRUE(result.isFinal);
        ASSERT_FALSE(result.text.empty());
        EXPECT_EQ(result.text.front(), ' ');
        EXPECT_NE(result.text.find_first_not_of(' '), std::string::npos);
    }
}

TEST_F(WhisperSession, TheEncoderSeesAContextTheSizeOfTheStretch) {
    auto r = loaded();
    double previousSeconds = 0;
    int previousContext = 0;
    for (const char* name : {"0880", "0870"}) {  // a short sentence, a long one
        r->begin({});
        feed(*r, clip(name));
        r->finish(collect);
        const double seconds = r->stats().lastSeconds;
        const int context = r->stats().lastAudioContext;
        // All of the stretch (50 frames a second), little more, far from the full 30 seconds.
        EXPECT_GE(context, static_cast<int>(seconds * 50)) << name;
        EXPECT_LE(context, std::max(128, static_cast<int>(seconds * 50) + 50)) << name;
        EXPECT_LT(context, 1500) << name;
        if (seconds > previousSeconds + 1) {
            EXPECT_GT(context, previousContext) << name;
        }
        previousSeconds = seconds;
        previousContext = context;
    }
    EXPECT_GT(previousSeconds, 3.0);  // the long sentence really was decoded as a long stretch
}

TEST_F(WhisperSession, ThePromptHoldsTheVocabularyAndTheTextSoFar) {
    auto r = loaded();
    r->begin({"Tarnwick", "Kubernetes", ""});
    feed(*r, joined({clip("0880"), silence(1.5)}));
    ASSERT_EQ(r->stats().decoded, 1u);
    EXPECT_EQ(r->stats().lastPrompt, "Tarnwick, Kubernetes.");
    std::string said;
    for (const auto& result : results) said += result.text;
    ASSERT_FALSE(said.empty());
    feed(*r, joined({clip("0930"), silence(1.5)}));
    ASSERT_EQ(r->stats().decoded, 2u);
    EXPECT_EQ(r->stats().lastPrompt, "Tarnwick, Kubernetes." + said);

    // A new session starts from the vocabulary alone.
    r->begin({});
    feed(*r, joined({clip("0880"), silence(1.5)}));
    EXPECT_EQ(r->stats().lastPrompt, "");
}

TEST_F(WhisperSession, SoundTagsAreNotText) {
    auto r = loaded("tags-only.bin");
    r->begin({});
    feed(*r, joined({clip("0880"), silence(1.5), clip("0930")}));
    r->finish(collect);
    EXPECT_GE(r->stats().decoded, 2u);
    EXPECT_EQ(r->stats().silent, r->stats().decoded);
    EXPECT_TRUE(results.empty());
}

TEST_F(WhisperSession, ARunawayDecoderStopsAtTheTokenBound) {
    WhisperRecognizer::Options options;
    options.maxTokensPerSecond = 1.0;
    auto r = loaded("small-dims.bin", options);
    r->begin({});
    const auto speech = clip("0880");
    feed(*r, speech);
    r->finish(collect);
    const double seconds = static_cast<double>(speech.size()) / 16000.0;
    for (const auto& result : results) {
        // Each token starts at most one word.
        const auto words = std::count(result.text.begin(), result.text.end(), ' ');
        EXPECT_LE(words, static_cast<long>(std::ceil(seconds)) + 4) << result.text;
    }
}

TEST_F(WhisperSession, InterruptStopsTheDecodeUntilTheNextSession) {
    auto r = loaded();
    r->begin({});
    feed(*r, clip("0880"));
    r->interrupt();  // as cancel does from the main thread
    r->finish(collect);
    EXPECT_EQ(r->stats().aborted, 1u);
    EXPECT_TRUE(results.empty());

    r->begin({});
    feed(*r, clip("0880"));
    r->finish(collect);
    EXPECT_EQ(r->stats().aborted, 1u);
    EXPECT_EQ(r->stats().decoded, 2u);
}

TEST_F(WhisperSession, LiveTextGrowsStretchByStretchAndStopReturnsIt) {
    ManualQueue queue;
    auto source = std::make_shared<testing::FakeSource>();
    source->device = {"mic", AudioFormat{16000, 1, SampleType::float32}};
    WhisperRecognizer::Options options;
    options.model = folder / "small-dims.bin";
    options.tentativeEverySeconds = 0;  // final text only: each result extends the one before
    auto recognizer = std::make_shared<WhisperRecognizer>(options);
    LiveTranscriber transcriber(queue, source, recognizer, std::nullopt);
    std::mutex mutex;
    std::vector<std::string> shown;
    transcriber.setOnText([&](const std::string& text) {
        std::lock_guard lock(mutex);
        shown.push_back(text);
    });
    std::optional<Status> prepared, started;
    transcriber.prepare([&](Status s) { prepared = s; });
    ASSERT_TRUE(queue.waitUntil([&] { return prepared.has_value(); }, Seconds(120)));
    ASSERT_FALSE(*prepared);
    transcriber.start({}, [&](Status s) { started = s; });
    ASSERT_TRUE(queue.waitUntil([&] { return started.has_value(); }, Seconds(60)));
    ASSERT_FALSE(*started);

    const auto audio = joined({clip("0880"), silence(1.5), clip("0930"), silence(1.5), clip("0890")});
    for (size_t at = 0; at < audio.size(); at += 2048) {
        AudioBuffer b;
        b.format = source->device.format;
        for (size_t i = at; i < std::min(audio.size(), at + 2048); ++i) b.floats.push_back(audio[i] / 32768.0f);
        source->deliver(b);
    }
    std::optional<std::string> final;
    transcriber.stop([&](std::string text) { final = std::move(text); });
    ASSERT_TRUE(queue.waitUntil([&] { return final.has_value(); }, Seconds(300)));

    std::lock_guard lock(mutex);
    EXPECT_EQ(shown.size(), recognizer->stats().decoded - recognizer->stats().silent);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i].rfind(shown[i - 1], 0), 0u) << "live text only grows";
    EXPECT_EQ(*final, shown.empty() ? "" : trimmed(shown.back()));
}

// What the live text shows after each result, assembled as the transcriber does: finals kept,
// a tentative result replacing the one before.
struct LiveText {
    std::string finals, tentative;
    void apply(const Result& r) {
        if (r.isFinal) {
            finals += r.text;
            tentative.clear();
        } else {
            tentative = r.text;
        }
    }
};

TEST_F(WhisperSession, TentativeTextShowsTheOpenStretchAndTheFinalTextReplacesIt) {
    WhisperRecognizer::Options options;
    options.threadsWhileSpeaking = 1;
    options.threadsAtEnd = 2;
    const auto speech = clip("0870");  // a long sentence
    const auto audio = joined({speech, silence(1.5), clip("0880")});

    // Final text alone, for comparison.
    options.tentativeEverySeconds = 0;
    auto plain = loaded("small-dims.bin", options);
    plain->begin({});
    feed(*plain, audio, [&](size_t) { plain->idle(collect); });
    plain->finish(collect);
    EXPECT_EQ(plain->stats().tentative, 0u);
    LiveText expected;
    for (const auto& result : results) expected.apply(result);
    ASSERT_FALSE(expected.finals.empty());
    results.clear();

    // The decoder idle after every tenth of a second, as when it keeps up with the microphone;
    // however long a decode takes on a busy machine (the budget has a test of its own).
    options.tentativeEverySeconds = 1.0;
    options.tentativeBudgetSeconds = 1e9;
    auto r = loaded("small-dims.bin", options);
    r->begin({});
    size_t firstTentativeAt = 0;
    feed(*r, speech, [&](size_t fed) {
        r->idle(collect);
        if (!firstTentativeAt && !results.empty() && !results.back().isFinal) firstTentativeAt = fed;
    });
    ASSERT_GT(firstTentativeAt, 0u);
    EXPECT_LE(firstTentativeAt, 16000u * 2);  // words within two seconds of speech
    const double seconds = static_cast<double>(speech.size()) / 16000.0;
    EXPECT_GE(r->stats().tentative, 2u);
    EXPECT_LE(r->stats().tentative, static_cast<size_t>(seconds) + 1);  // at most one a second of audio
    for (const auto& result : results) {
        if (!result.isFinal && !result.text.empty()) {
            EXPECT_EQ(result.text.front(), ' ') << result.text;
        }
    }

    // The pause after the words brings nothing new to decode tentatively.
    const size_t tentativeAtPause = r->stats().tentative;
    feed(*r, silence(1.5), [&](size_t) { r->idle(collect); });
    EXPECT_EQ(r->stats().tentative, tentativeAtPause);
    feed(*r, clip("0880"), [&](size_t) { r->idle(collect); });
    r->finish(collect);

    // Tentative text was shown and replaced; what remains is exactly the final text.
    LiveText live;
    bool sawTentative = false;
    for (const auto& result : results) {
        sawTentative |= !result.isFinal && !result.text.empty();
        live.apply(result);
    }
    EXPECT_TRUE(sawTentative);
    EXPECT_EQ(live.tentative, "");
    EXPECT_EQ(live.finals, expected.finals);
    EXPECT_EQ(r->stats().decoded, plain->stats().decoded);
}

TEST_F(WhisperSession, TentativeDecodesGiveWayToWaitingAudioAndStayWithinTheirBudget) {
    WhisperRecognizer::Options options;
    options.threadsWhileSpeaking = 1;
    const auto speech = clip("0870");  // a long sentence

    // Audio waits all along (another thread says so while the decoder works): tentative decodes
    // stop without text, and the final text still comes.
    auto r = loaded("small-dims.bin", options);
    r->begin({});
    std::atomic<bool> waiting{true};
    std::thread capture([&] {
        for (int i = 0; i < 600000 && waiting; ++i) {
            r->giveWay();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    feed(*r, speech, [&](size_t) { r->idle(collect); });
    waiting = false;
    capture.join();
    EXPECT_GE(r->stats().gaveWay, 1u);
    size_t tentativeShown = 0;
    for (const auto& result : results) tentativeShown += !result.isFinal && !result.text.empty();
    EXPECT_LE(tentativeShown, r->stats().tentative - r->stats().gaveWay);
    r->finish(collect);
    EXPECT_FALSE(results.empty());

    // A budget no decode fits in: after the first, whose cost was measured, none is started.
    options.tentativeBudgetSeconds = 1e-6;
    auto tight = loaded("small-dims.bin", options);
    tight->begin({});
    feed(*tight, speech, [&](size_t) { tight->idle(collect); });
    EXPECT_EQ(tight->stats().tentative, 1u);
    EXPECT_GE(tight->stats().skipped, 2u);
    tight->finish(collect);
}

TEST_F(WhisperSession, TentativeTextIsNeverDecodedFromSilenceNorAfterStop) {
    auto r = loaded();
    r->begin({});
    feed(*r, joined({silence(3), roomNoise(4), silence(1)}), [&](size_t) { r->idle(collect); });
    EXPECT_EQ(r->stats().tentative, 0u);
    EXPECT_TRUE(results.empty());

    // Once the user stopped, only the final text counts.
    r->begin({});
    r->hurry();
    feed(*r, clip("0870"), [&](size_t) { r->idle(collect); });
    EXPECT_EQ(r->stats().tentative, 0u);
    r->finish(collect);
    for (const auto& result : results) EXPECT_TRUE(result.isFinal);
    EXPECT_FALSE(results.empty());
}

TEST_F(WhisperSession, TheTranscriberShowsTentativeTextAndStopAndCancelStayPrompt) {
    ManualQueue queue;
    auto source = std::make_shared<testing::FakeSource>();
    source->device = {"mic", AudioFormat{16000, 1, SampleType::float32}};
    WhisperRecognizer::Options options;
    options.model = folder / "small-dims.bin";
    auto recognizer = std::make_shared<WhisperRecognizer>(options);
    LiveTranscriber transcriber(queue, source, recognizer, std::nullopt);
    std::mutex mutex;
    std::vector<std::string> shown;
    transcriber.setOnText([&](const std::string& text) {
        std::lock_guard lock(mutex);
        shown.push_back(text);
    });
    auto startSession = [&] {
        std::optional<Status> started;
        transcriber.start({}, [&](Status s) { started = s; });
        ASSERT_TRUE(queue.waitUntil([&] { return started.has_value(); }, Seconds(120)));
        ASSERT_FALSE(*started);
    };
    // Delivered as a microphone does, the decoder catching up every half second.
    auto speak = [&](const std::vector<int16_t>& audio) {
        for (size_t at = 0; at < audio.size(); at += 8000) {
            AudioBuffer b;
            b.format = source->device.format;
            for (size_t i = at; i < std::min(audio.size(), at + 8000); ++i) b.floats.push_back(audio[i] / 32768.0f);
            source->deliver(b);
            // Nothing is posted when the decoder catches up: look every few milliseconds.
            for (int i = 0; i < 12000 && transcriber.queuedAudio() != 0; ++i)
                queue.waitUntil([] { return false; }, Seconds(0.01));
            ASSERT_EQ(transcriber.queuedAudio(), 0u);
        }
    };
    auto stopSession = [&] {
        std::optional<std::string> final;
        transcriber.stop([&](std::string text) { final = std::move(text); });
        EXPECT_TRUE(queue.waitUntil([&] { return final.has_value(); }, Seconds(300)));
        return final.value_or("<no answer>");
    };

    startSession();
    speak(clip("0870"));
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(shown.empty());  // live text while the user speaks
    }
    const std::string final = stopSession();
    EXPECT_FALSE(final.empty());
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(trimmed(shown.back()), final);  // the tentative text is gone from the end
    }

    // Cancelled while speaking: the next session starts at once and empty.
    startSession();
    speak(clip("0870"));
    transcriber.cancel();
    startSession();
    EXPECT_EQ(stopSession(), "");
}

TEST_F(WhisperSession, AModelChosenWhileRunningIsLoadedAsideAndUsedForTheNextRecording) {
    ManualQueue queue;
    auto source = std::make_shared<testing::FakeSource>();
    source->device = {"mic", AudioFormat{16000, 1, SampleType::float32}};
    auto sphinx = std::make_shared<testing::FakeRecognizer>();  // stands in for PocketSphinx
    sphinx->script = {{"sphinx", true}};
    LiveTranscriber transcriber(queue, source, sphinx, std::nullopt);
    std::vector<std::shared_ptr<WhisperRecognizer>> made;
    RecognizerSwitch recognizers(
        queue,
        [&](const SpeechChoice& choice) {
            auto whisper = std::make_shared<WhisperRecognizer>(WhisperRecognizer::Options{.model = choice.whisperModel});
            made.push_back(whisper);  // only touched by the test once loading is over
            auto fallback = std::make_shared<FallbackRecognizer>(whisper, sphinx, "PocketSphinx");
            return RecognizerSwitch::Made{fallback, fallback};
        },
        [&](std::shared_ptr<Recognizer> r) { transcriber.replaceRecognizer(std::move(r)); }, SpeechChoice{},
        {sphinx, nullptr});
    auto dictate = [&] {
        std::optional<Status> started;
        transcriber.start({}, [&](Status s) { started = s; });
        EXPECT_TRUE(queue.waitUntil([&] { return started.has_value(); }, Seconds(120)));
        const auto audio = clip("0880");
        AudioBuffer b;
        b.format = source->device.format;
        for (auto sample : audio) b.floats.push_back(sample / 32768.0f);
        source->deliver(b);
        std::optional<std::string> final;
        transcriber.stop([&](std::string text) { final = std::move(text); });
        EXPECT_TRUE(queue.waitUntil([&] { return final.has_value(); }, Seconds(300)));
        return final.value_or("<no answer>");
    };
    auto choose = [&](const fs::path& model) {
        recognizers.choose({engine::whisper, model.string()});
        ASSERT_TRUE(queue.waitUntil([&] { return !recognizers.preparing(); }, Seconds(120)));
    };

    EXPECT_EQ(dictate(), "sphinx");
    choose(folder / "small-dims.bin");
    EXPECT_EQ(recognizers.engineName(), "Whisper");
    const std::string said = dictate();
    EXPECT_NE(said, "sphinx");
    EXPECT_FALSE(said.empty());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_GE(made[0]->stats().decoded, 1u);

    // A damaged file: PocketSphinx again, and the notice says why.
    const fs::path damaged = folder / "damaged.bin";
    std::ofstream(damaged, std::ios::binary) << std::string(4096, 'x');
    choose(damaged);
    EXPECT_EQ(recognizers.engineName(), "PocketSphinx");
    EXPECT_NE(recognizers.notice().find("The Whisper model " + damaged.string() + " is damaged"), std::string::npos)
        << recognizers.notice();
    EXPECT_NE(recognizers.notice().find("Using PocketSphinx instead."), std::string::npos) << recognizers.notice();
    EXPECT_EQ(dictate(), "sphinx");
}

TEST_F(WhisperSession, AModelThatFailsToLoadFallsBackWithANotice) {
    WhisperRecognizer::Options options;
    options.model = folder / "no-such-model.bin";
    auto fallback = std::make_shared<testing::FakeRecognizer>();
    FallbackRecognizer r(std::make_shared<WhisperRecognizer>(options), fallback, "PocketSphinx");
    EXPECT_FALSE(r.load());
    EXPECT_TRUE(r.usingFallback());
    EXPECT_EQ(r.notice(), "The Whisper model " + options.model.string() + " doesn't exist. Using PocketSphinx instead.");
    EXPECT_EQ(r.format(), fallback->formatAfterLoad);
    r.begin({"word"});
    EXPECT_EQ(fallback->begins, 1);

    // With a model that loads there is no notice and the fallback stays untouched.
    auto unused = std::make_shared<testing::FakeRecognizer>();
    FallbackRecognizer chosen(loaded(), unused, "PocketSphinx");
    EXPECT_FALSE(chosen.load());
    EXPECT_FALSE(chosen.usingFallback());
    EXPECT_EQ(chosen.notice(), "");
    EXPECT_EQ(unused->loads, 0);
}

}  // namespace
}  // namespace tarnwick::speech
