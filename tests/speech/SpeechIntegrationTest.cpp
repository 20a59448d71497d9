// The speech adapters against real components: the sound server with a virtual microphone
// fed with synthesized speech, Debian's PocketSphinx model, espeak-ng.
#include "fakes/Fakes.h"
#include "fakes/Program.h"
#include "platform/ManualQueue.h"
#include "speech/GeneratedWhisperModel.h"
#include "speech/LiveTranscriber.h"
#include "speech/ModelCatalogue.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/PulseAudioSource.h"
#include "speech/SoundFileSource.h"
#include "speech/SpeechEngine.h"

#include <httplib.h>
#include <sndfile.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to the programs started here, so variables set with setenv, such as the model mirror,
// reach them too.
extern char** environ;

namespace tarnwick::speech {
namespace {

namespace fs = std::filesystem;

// Only the presence of the variable counts; an empty value also asks for the services.
bool servicesRequested() { return std::getenv("TARNWICK_TEST_SERVICES") != nullptr; }

// Without the services the test is skipped, but once they are asked for, a missing flag is a
// failure, so a service that didn't start can't pass as a skip. This has to be a macro: GTEST_SKIP
// and ASSERT_TRUE return from the function they stand in, and in a helper they would leave the
// helper while the test went on. The flag must be a string literal, as it is joined to the
// message.
#define REQUIRE_SERVICE(flag)                                                                       \
    do {                                                                                            \
        if (!servicesRequested()) GTEST_SKIP() << "needs scripts/test-services";                    \
        ASSERT_TRUE(std::getenv(flag) != nullptr) << flag " is not set: the service did not start"; \
    } while (0)

// Skips and fails by the same rule as REQUIRE_SERVICE, with the installed en-US model in place of
// a variable.
#define REQUIRE_MODEL()                                                                    \
    do {                                                                                   \
        if (!servicesRequested()) GTEST_SKIP() << "needs scripts/test-services";           \
        ASSERT_TRUE(findModel(defaultModelRoot, "en-US")) << "install pocketsphinx-en-us"; \
    } while (0)

// Runs a program (no shell) and returns its exit status.
int run(std::vector<std::string> args) {
    std::vector<char*> argv = testing::argvOf(args);
    pid_t pid;
    // The p variant searches PATH, so bare names like sox are enough. With no file actions, the
    // child shares this program's output.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, as does one that couldn't be started; neither can be
    // confused with an exit status, which is 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program and returns what it printed.
std::string output(std::vector<std::string> args, const fs::path& scratch) {
    fs::path out = scratch / "output.txt";
    // The shell is there for the redirection. The program's name becomes $0 and its arguments $@,
    // both quoted, so an argument with spaces stays whole: {"pactl", "get-default-source"} runs
    // pactl with one argument and its output goes to the file.
    args.insert(args.begin(), {"sh", "-c", "\"$0\" \"$@\" > " + out.string()});
    // The exit status is dropped, so a caller notices a failed program by the empty text and has
    // to check for it.
    run(args);
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    fs::remove(out);
    return s.str();
}

// The first three are spoken; the others only make the grammar less of a giveaway.
const char* phrases[] = {
    "open the window in the living room", "the meeting starts at nine tomorrow morning",
    "turn off the kitchen lights",        "send a message to my sister",
    "please call me back after lunch",    "remind me to buy milk on the way home",
};

class SpeechLive : public ::testing::Test {
protected:
    void SetUp() override {
        dir = home.root();
        std::ofstream grammar(dir / "phrases.gram");
        // The plus sign lets one utterance hold several phrases in a row, which the test that
        // plays two phrases one after the other relies on. The alternatives are joined by bars in
        // the loop, and the semicolon after it closes the rule.
        grammar << "#JSGF V1.0;\ngrammar phrases;\npublic <utterance> = <phrase>+;\n<phrase> = " << phrases[0];
        for (size_t i = 1; i < std::size(phrases); ++i) grammar << " | " << phrases[i];
        grammar << ";\n";
    }

    // Synthesized speech with half a second of silence around it.
    fs::path speech(int i) {
        fs::path raw = dir / ("raw" + std::to_string(i) + ".wav"), padded = dir / ("phrase" + std::to_string(i) + ".wav");
        // These are EXPECT and not ASSERT because the function returns a path, and ASSERT can only
        // be used in a function returning void.
        EXPECT_EQ(run({"espeak-ng", "-v", "en-us+f2", "-s", "150", "-w", raw.string(), phrases[i]}), 0);
        EXPECT_EQ(run({"sox", raw.string(), padded.string(), "pad", "0.5", "0.5"}), 0);
        return padded;
    }

    // With the grammar the recognizer can answer only in the listed phrases, which is what lets
    // the tests compare whole sentences exactly. The file it names is written by SetUp.
    std::shared_ptr<PocketSphinxRecognizer> grammarRecognizer() {
        PocketSphinxRecognizer::Options options;
        options.grammar = dir / "phrases.gram";
        return std::make_shared<PocketSphinxRecognizer>(options);
    }

    template <typename T, typename Op>
    T await(Op op) {
        // The outer optional tells "not answered yet" from "answered without an error", since a
        // Status is itself empty on success.
        std::optional<T> result;
        op([&](T value) { result = std::move(value); });
        EXPECT_TRUE(queue.waitUntil([&] { return result.has_value(); }, Seconds(30)));
        // After a timeout this returns an empty value, which for a Status reads as success; the
        // failed EXPECT above is what marks the test as failed.
        return result.value_or(T{});
    }

    ::tarnwick::testing::TempHome home;
    fs::path dir;
    ManualQueue queue;
};

TEST_F(SpeechLive, HearsSpeechPlayedIntoTheMicrophone) {
    REQUIRE_SERVICE("TARNWICK_TEST_PULSE");
    REQUIRE_MODEL();
    // Both files are made before capture starts, so the time spent on synthesis isn't recorded as
    // a long silence.
    fs::path first = speech(0), second = speech(1);
    LiveTranscriber transcriber(queue, std::make_shared<PulseAudioSource>(), grammarRecognizer());
    std::atomic<float> loudest{0};
    std::atomic<int> buffers{0};
    transcriber.setOnLevel([&](float l) {
        ++buffers;
        if (l > loudest) loudest = l;
    });
    ASSERT_FALSE(await<Status>([&](auto done) { transcriber.prepare(done); }));
    Status started = await<Status>([&](auto done) { transcriber.start({}, done); });
    ASSERT_FALSE(started) << started->description();
    // run waits for paplay to end, so the second phrase starts after the first is over and the
    // order of the words is fixed.
    ASSERT_EQ(run({"paplay", first.string()}), 0);
    ASSERT_EQ(run({"paplay", second.string()}), 0);
    // Leaves time for the end of the second phrase to come through the microphone before capture
    // is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string text = await<std::string>([&](auto done) { transcriber.stop(done); });
    EXPECT_EQ(text, std::string(phrases[0]) + " " + phrases[1]);
    EXPECT_GT(loudest.load(), 0.3f);
    // At that rate 50 buffers are a little over two seconds. The silence added around the two
    // clips alone lasts two seconds, so the count is passed only if audio keeps coming while the
    // words are played.
    EXPECT_GT(buffers.load(), 50);  // ~23 buffers a second at 48 kHz
    // What the recognizer learned about this microphone is kept for the next session.
    EXPECT_TRUE(CalibrationStore().load("vmic.monitor"));
}

TEST_F(SpeechLive, MicrophoneThatDisappearsEndsCaptureAndKeepsTheText) {
    REQUIRE_SERVICE("TARNWICK_TEST_PULSE");
    REQUIRE_MODEL();
    fs::path words = speech(2);
    // A microphone of its own, so the other tests' default input stays put.
    std::string module =
        output({"pactl", "load-module", "module-null-sink", "sink_name=unplugged", "rate=44100", "channels=1"}, dir);
    // pactl prints the module's number and a newline. The number is passed back as an argument to
    // unload the module later, so the newline has to go.
    module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
    ASSERT_FALSE(module.empty());
    // A null sink has a monitor source that carries whatever is played into the sink, so it serves
    // as a microphone the test can feed and remove.
    LiveTranscriber transcriber(queue, std::make_shared<PulseAudioSource>("unplugged.monitor"), grammarRecognizer());
    std::optional<TarnwickError> told;
    transcriber.setOnInterrupted([&](const TarnwickError& error) { told = error; });
    ASSERT_FALSE(await<Status>([&](auto done) { transcriber.start({}, done); }));
    EXPECT_EQ(run({"paplay", "-d", "unplugged", words.string()}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Unloading the module takes the sink and its monitor away while the transcriber is still
    // capturing.
    ASSERT_EQ(run({"pactl", "unload-module", module}), 0);
    // Polls for up to two seconds without running the queue, so the error has to be readable
    // before the handler set above is called.
    for (int i = 0; i < 200 && !transcriber.captureError(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(transcriber.captureError());
    EXPECT_EQ(transcriber.captureError()->description(), "The microphone went away.");
    // Told on the main queue without anyone asking, and the words heard still delivered.
    EXPECT_TRUE(queue.waitUntil([&] { return told.has_value(); }, Seconds(10)));
    // value_or keeps this line from reading an empty optional if the wait above timed out; the
    // comparison then simply fails.
    EXPECT_EQ(told.value_or(TarnwickError{}).description(), "The microphone went away.");
    // Stopping after the loss must still hand over the phrase played before it.
    EXPECT_EQ(await<std::string>([&](auto done) { transcriber.stop(done); }), phrases[2]);
}

TEST_F(SpeechLive, ListenFailsWhenTheMicrophoneGoesAway) {
    REQUIRE_SERVICE("TARNWICK_TEST_PULSE");
    REQUIRE_MODEL();
    // The default input for a moment is a microphone of its own; the usual one comes back after.
    std::string module =
        output({"pactl", "load-module", "module-null-sink", "sink_name=unplugged", "rate=44100", "channels=1"}, dir);
    module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
    ASSERT_FALSE(module.empty());
    // Remembered so that the default input can be put back at the end; the other tests record from
    // it.
    std::string before = output({"pactl", "get-default-source"}, dir);
    before.erase(std::remove(before.begin(), before.end(), '\n'), before.end());
    ASSERT_EQ(run({"pactl", "set-default-source", "unplugged.monitor"}), 0);

    const char* bin = std::getenv("TARNWICK_BIN_DIR");
    fs::path folder = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path();
    // 120 seconds is more than the two waits below, which sleep up to 30 seconds each, so the
    // command can't reach its own end and be taken for one that noticed the loss.
    std::vector<std::string> args{(folder / "tarnwick-cli").string(), "listen", "--seconds", "120"};
    std::vector<char*> argv = testing::argvOf(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The command is spawned here and not through cli, which waits for the end: the microphone has
    // to be removed while it runs.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    // Once it records (its stream shows up on the server), the microphone goes.
    bool recording = false;
    for (int i = 0; i < 600 && !recording; ++i) {
        // The short list has one line of tab-separated fields for each recording stream, so a tab
        // anywhere means that something is recording.
        recording = output({"pactl", "list", "short", "source-outputs"}, dir).find('\t') != std::string::npos;
        if (!recording) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // From here until the default input is restored the checks are EXPECT, since an ASSERT would
    // return early and leave the child running and the default input changed.
    EXPECT_TRUE(recording);
    EXPECT_EQ(run({"pactl", "unload-module", module}), 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so
        // the loop can go on sleeping between looks.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        // A command that is still running is killed and then waited for, so that no process
        // outlives the test.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // If the old default couldn't be read, the virtual microphone of the test services is used.
    run({"pactl", "set-default-source", before.empty() ? "vmic.monitor" : before});
    ASSERT_TRUE(ended) << "listen went on after its microphone went away";
    // Ending by a signal would also count as ended above; this asks for a regular exit, and the
    // next line for the status of a failure.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err(dir / "err");
    std::string said((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(said.find("The microphone went away."), std::string::npos) << said;
}

TEST_F(SpeechLive, NoSoundServerIsAClearError) {
    const char* old = std::getenv("PULSE_SERVER");
    // Copied before setenv, because the pointer from getenv may no longer be valid once the
    // variable is changed.
    std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-such-socket").string()).c_str(), 1);
    PulseAudioSource source;
    auto opened = source.open();
    // Restored before the first ASSERT, which would otherwise return with the variable still
    // pointing at a missing socket for the tests that follow.
    if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().description(), "Can't reach the sound server. Is PulseAudio or PipeWire running?");
}

TEST_F(SpeechLive, UnknownInputIsNoMicrophone) {
    REQUIRE_SERVICE("TARNWICK_TEST_PULSE");
    // The server is there but has no input of that name, which must be told apart from a server
    // that can't be reached.
    PulseAudioSource source("no-such-input");
    auto opened = source.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().description(), "No microphone found.");
}

TEST(SpeechRecognizer, MissingModelNamesThePackage) {
    PocketSphinxRecognizer::Options options;
    options.modelRoot = "/nonexistent/model";
    PocketSphinxRecognizer recognizer(options);
    Status status = recognizer.load();
    ASSERT_TRUE(status);
    // The description has to read on after a heading, so it is checked together with one.
    EXPECT_EQ("Speech model: " + status->description(),
              "Speech model: not installed. Install the package pocketsphinx-en-us.");
    // A failed load leaves no audio format, so a caller can't take the recognizer for a ready one.
    EXPECT_FALSE(recognizer.format());
}

// A copy of the installed model with one file replaced by `damaged` bytes (the rest linked).
fs::path damagedModel(const fs::path& under, const std::string& file, const std::string& damaged) {
    const fs::path from = fs::path(defaultModelRoot) / "en-us";
    const fs::path to = under / "en-us";
    // The model has two levels: files in en-us, and a second en-us folder inside it. The inner
    // folder is made as a real one, and not linked, so that a single file in it can differ.
    fs::create_directories(to / "en-us");
    for (const auto& entry : fs::directory_iterator(from)) {
        // The inner folder is skipped here, as it already exists in the copy and is filled by the
        // next loop.
        if (entry.is_directory()) continue;
        fs::create_symlink(entry.path(), to / entry.path().filename());
    }
    for (const auto& entry : fs::directory_iterator(from / "en-us"))
        if (entry.path().filename() != file) fs::create_symlink(entry.path(), to / "en-us" / entry.path().filename());
    // The file must not have been linked above: opening a link for writing follows it and would
    // overwrite the installed model.
    std::ofstream(to / "en-us" / file, std::ios::binary) << damaged;
    // Returns the folder above en-us, because that is what the modelRoot option expects.
    return under;
}

TEST(SpeechRecognizer, ADamagedModelIsAnErrorNotTheEndOfTheProgram) {
    REQUIRE_MODEL();
    std::string mdef;
    {
        // The real file is read so that half of it can serve as a damaged one: it starts out valid
        // and then breaks off, which a check of the beginning alone would miss.
        std::ifstream in(fs::path(defaultModelRoot) / "en-us" / "en-us" / "mdef", std::ios::binary);
        mdef.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* file;
        std::string bytes;
    } cases[] = {
        {"mdef", ""},         {"mdef", "0.3\nnot a model definition\n"},         {"mdef", mdef.substr(0, mdef.size() / 2)},
        {"means", "garbage"}, {"transition_matrices", std::string(100, '\xff')},
    };
    for (const auto& c : cases) {
        // Three cases damage the same file, so the size is added to tell them apart in a failure.
        SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.bytes.size()) + " bytes");
        ::tarnwick::testing::TempHome home;
        PocketSphinxRecognizer::Options options;
        options.modelRoot = damagedModel(home.root() / "model", c.file, c.bytes);
        options.locale = "en-US";
        PocketSphinxRecognizer recognizer(options);
        Status status = recognizer.load();
        ASSERT_TRUE(status);
        // rfind with position 0 looks only at the start of the text, so a result of 0 means that
        // the description begins with this.
        EXPECT_EQ(status->description().rfind("couldn't be loaded from " + (options.modelRoot / "en-us").string(), 0), 0u)
            << status->description();
        EXPECT_NE(status->description().find("Reinstall the package pocketsphinx-en-us."), std::string::npos);
        EXPECT_FALSE(recognizer.format());
    }
}

TEST(SpeechRecognizer, UnknownVocabularyWordsGetAPronunciation) {
    REQUIRE_MODEL();
    PocketSphinxRecognizer recognizer;
    ASSERT_FALSE(recognizer.load());
    // Not in the dictionary: espeak-ng spells them. Punctuation around a word is not part of it.
    EXPECT_EQ(recognizer.addWords({"Tarnwick", "window", "\"Kubernetes,\"", "--", "Tarnwick"}), 3u);
    // A word made of punctuation alone leaves nothing to pronounce and is refused.
    EXPECT_FALSE(recognizer.addWord("--"));
    EXPECT_TRUE(recognizer.addWord("tarnwick"));  // once added, stays
}

// Word error rate of `hypothesis` against `reference` (word-level edit distance).
double wordErrors(const std::string& reference, const std::string& hypothesis, size_t& words) {
    auto split = [](const std::string& s) {
        std::istringstream in(s);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        return w;
    };
    auto r = split(reference), h = split(hypothesis);
    // d[i][j] is the smallest number of changes between the first i words of the reference and the
    // first j of the hypothesis.
    std::vector<std::vector<size_t>> d(r.size() + 1, std::vector<size_t>(h.size() + 1));
    // Against an empty hypothesis all i words are missing; in the next line, against an empty
    // reference all j words are extra.
    for (size_t i = 0; i <= r.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= h.size(); ++j) d[0][j] = j;
    // Each cell takes the cheapest of a missing word, an extra word, and a pair that costs 0 if
    // equal and 1 if not. For "a b c" heard as "a x c d" the last cell is 2: x for b, and the
    // extra d.
    for (size_t i = 1; i <= r.size(); ++i)
        for (size_t j = 1; j <= h.size(); ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (r[i - 1] != h[j - 1])});
    // Added to the caller's total, while the return value is a plain count of errors, so the
    // caller can divide the two sums over all clips.
    words += r.size();
    return static_cast<double>(d[r.size()][h.size()]);
}

TEST(SpeechRecognizer, StockModelOnHumanSpeech) {
    REQUIRE_MODEL();
    const fs::path data = "/usr/share/pocketsphinx/test/data/librivox";
    ASSERT_TRUE(fs::exists(data / "transcription")) << "install pocketsphinx-testdata";
    ManualQueue queue;
    std::ifstream list(data / "transcription");
    double errors = 0;
    size_t words = 0;
    int clips = 0;
    // One recognizer serves all clips, while the source and the transcriber are new for each.
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    for (std::string line; std::getline(list, line);) {
        // "<s> words </s> (file-id)"
        auto open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // From "<s> a b </s> (x-1)" this takes "x-1" as the id. The reference is what stands
        // before the bracket, and with the tags removed below it leaves the words a and b.
        std::string id = line.substr(open + 1, close - open - 1);
        std::string reference = line.substr(0, open);
        for (const char* tag : {"<s>", "</s>"}) {
            auto at = reference.find(tag);
            if (at != std::string::npos) reference.erase(at, std::string(tag).size());
        }
        auto source = std::make_shared<SoundFileSource>(data / (id + ".wav"));
        LiveTranscriber transcriber(queue, source, recognizer, std::nullopt);
        std::optional<Status> started;
        transcriber.start({}, [&](Status s) { started = s; });
        ASSERT_TRUE(queue.waitUntil([&] { return started.has_value(); }, Seconds(30)));
        ASSERT_FALSE(*started) << (*started)->description();
        // Waits up to a minute until the file has been read to its end; stopping sooner would lose
        // the rest of the recording.
        for (int i = 0; i < 6000 && !source->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::optional<std::string> text;
        transcriber.stop([&](std::string t) { text = t; });
        ASSERT_TRUE(queue.waitUntil([&] { return text.has_value(); }, Seconds(60)));
        errors += wordErrors(reference, *text, words);
        ++clips;
        std::cout << id << ": " << *text << "\n";
    }
    // Also keeps the division below sound: with no clips there would be no words to divide by.
    ASSERT_EQ(clips, 5);
    double rate = errors / static_cast<double>(words);
    std::cout << "word error rate " << rate * 100 << "% over " << words << " words\n";
    // The rate is taken over all words together, so long clips weigh more than short ones. Extra
    // words count as errors too, so it could even exceed 1.
    EXPECT_LT(rate, 0.45);
}

}  // namespace
}  // namespace tarnwick::speech

namespace tarnwick::speech {
namespace {

// The status is the exit status, or -1 if the program couldn't be started or was ended by a
// signal.
struct CliRun {
    int status;
    std::string out, err;
};

// `seconds` of silence at `rate` samples a second, 16-bit mono.
void writeSilence(const fs::path& file, int rate, int seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves this helper only; the calling test is marked as failed but goes on.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const std::vector<int16_t> zeros(static_cast<size_t>(rate) * static_cast<size_t>(seconds), 0);
    // The count is in frames, and with one channel a frame is one sample, so the size of the
    // vector fits.
    sf_writef_short(f, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(f);
}

CliRun cli(std::vector<std::string> args, const fs::path& scratch) {
    // The programs are built into one folder; this test program sits beside the command.
    const char* bin = std::getenv("TARNWICK_BIN_DIR");
    fs::path folder = bin ? fs::path(bin) : fs::read_symlink("/proc/self/exe").parent_path();
    // The command's path goes in first, before argv is built, since argv[0] is the program to
    // start.
    args.insert(args.begin(), (folder / "tarnwick-cli").string());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files and not pipes, so a program that prints a lot can't block while this
    // one waits for its end. O_TRUNC clears what an earlier call left in the same folder.
    posix_spawn_file_actions_addopen(&actions, 1, (scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv = testing::argvOf(args);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // The files are read after the program has ended, so they hold all it wrote.
    return {status, slurp(scratch / "out"), slurp(scratch / "err")};
}

TEST(SpeechCli, TranscribesARecording) {
    REQUIRE_MODEL();
    ::tarnwick::testing::TempHome home;
    const std::string clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
    // Options go before or after the file.
    for (const auto& args : {std::vector<std::string>{"transcribe", "--partial", clip},
                             std::vector<std::string>{"transcribe", clip, "--partial", "--vocabulary", "amiable"}}) {
        auto r = cli(args, home.root());
        EXPECT_EQ(r.status, 0) << r.err;
        // Calibrated on the recording first, the stock model gets this clip word for word.
        EXPECT_EQ(r.out, "he might even have been made amiable himself\n");
        // Partial text goes to the error stream, which leaves the output stream with the final
        // sentence alone.
        EXPECT_NE(r.err.find("he might"), std::string::npos) << r.err;  // live text as it grew
    }

    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // command reads it.
    std::ofstream(home.root() / "notes.wav") << "not a recording";
    writeSilence(home.root() / "ten-hertz.wav", 10, 5);  // a rate no converter takes
    struct Bad {
        const char* file;
        const char* says;
    };
    for (const Bad& b :
         {Bad{"notes.wav", "Can't read"}, Bad{"ten-hertz.wav", "Can't read this recording's audio format."}}) {
        auto bad = cli({"transcribe", (home.root() / b.file).string()}, home.root());
        EXPECT_EQ(bad.status, 1) << b.file;
        EXPECT_NE(bad.err.find(b.says), std::string::npos) << bad.err;
        EXPECT_TRUE(bad.out.empty()) << bad.out;
    }
}

// A recording is streamed behind the decoder: while the decoder is busy, reading waits after a
// few buffers instead of taking the whole file into memory ahead of it.
TEST(SpeechFile, IsReadNoFurtherAheadOfTheDecoderThanItsBacklog) {
    ::tarnwick::testing::TempHome home;
    const fs::path file = home.root() / "long.wav";
    writeSilence(file, 16000, 120);
    SoundFileSource source(file);
    ASSERT_TRUE(source.open());
    // The test plays the decoder: the source raises delivered, and decoded moves only when the
    // test sets it. The difference is the backlog that the source is told about.
    std::atomic<size_t> delivered{0}, decoded{0};
    constexpr size_t most = 8;
    source.paceBy([&] { return delivered - decoded; }, most);
    ASSERT_FALSE(source.start([&](const AudioBuffer&) { ++delivered; }, [](Status) {}));
    // The decoder takes nothing: reading stops once the backlog is full.
    size_t seen = 0;
    // Ends after 50 looks in a row without a new buffer, about 100 ms, or after 5000 looks if
    // buffers never stop coming. Any new buffer sets the count back to 0.
    for (int quiet = 0, i = 0; quiet < 50 && i < 5000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        quiet = delivered == seen ? quiet + 1 : 0;
        seen = delivered;
    }
    // One buffer more than the limit is allowed, so up to 9 here. The whole file would be 938.
    EXPECT_LE(delivered.load(), most + 1);
    EXPECT_FALSE(source.finished());
    // The decoder catches up: the whole file comes, and then the end.
    for (int i = 0; i < 200000 && !source.finished(); ++i) {
        // Sets the backlog to zero, so the source may read on.
        decoded = delivered.load();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(source.finished());
    // Division rounded up: 1920000 samples are 937.5 buffers of 2048, so 938 with the last one
    // half full. A lost or repeated buffer would change the count.
    EXPECT_EQ(delivered.load(), (120 * 16000 + 2047) / 2048);
    // The callbacks refer to the counters, which are declared after the source and so are
    // destroyed before it; the source is stopped while they still exist.
    source.stop();
}

TEST(SpeechCli, SaysWhatIsWrongWithTheFileNamed) {
    ::tarnwick::testing::TempHome home;
    struct Case {
        std::string file, says;
    } cases[] = {
        {(home.root() / "absent.wav").string(), "no such file"},
        {home.root().string(), "is a folder"},
        {"/dev/null", "not a recording"},
    };
    // Each kind of wrong path has its own message, all with status 1 and nothing on the output
    // stream.
    for (const auto& c : cases) {
        auto r = cli({"transcribe", c.file}, home.root());
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
}  // namespace tarnwick::speech

// Whisper models from the command line: a loopback mirror, models the test writes itself.
namespace tarnwick::speech {
namespace {

TEST(ModelCli, UseRefusesWhatIsNotAModelFile) {
    ::tarnwick::testing::TempHome home;
    const WhisperModel& tiny = *findWhisperModel("tiny.en");
    // The folder must exist before a link or pipe can be made in it.
    fs::create_directories(whisperModelDir());
    struct Case {
        const char* what;
        std::string name;  // what the user types
        fs::path made;     // what is put in the model's place
        bool fifo;
    };
    // Reading /dev/zero never ends, and opening a pipe that nobody writes to blocks. A command
    // that read the file to judge it would hang, so the refusal has to come from the file's type.
    const Case cases[] = {
        {"catalogue model linked to /dev/zero", "tiny.en", whisperModelPath(tiny), false},
        {"catalogue model that is a pipe", "tiny.en", whisperModelPath(tiny), true},
        {"own file linked to /dev/zero", (home.root() / "zero.bin").string(), home.root() / "zero.bin", false},
        {"own file that is a pipe", (home.root() / "pipe.bin").string(), home.root() / "pipe.bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The two catalogue cases use the same path, and neither a pipe nor a link can be created
        // where something already exists.
        fs::remove(c.made, ec);
        if (c.fifo) ASSERT_EQ(::mkfifo(c.made.c_str(), 0600), 0);
        else fs::create_symlink("/dev/zero", c.made);
        auto r = cli({"model", "use", c.name}, home.root());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
        // A refused model must leave the stored choice as it was.
        EXPECT_EQ(SpeechChoice::fromPreferences(Defaults()).engine, engine::pocketSphinx);
        fs::remove(c.made, ec);
    }
}

TEST(ModelCli, ListDownloadUseAndTranscribe) {
    REQUIRE_MODEL();
    ::tarnwick::testing::TempHome home;
    auto list = cli({"model", "list"}, home.root());
    EXPECT_EQ(list.status, 0) << list.err;
    // The command must name each model in the catalogue, so a model added there is covered without
    // a change here.
    for (const auto& m : whisperModels()) EXPECT_NE(list.out.find(m.name), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Dictation uses PocketSphinx"), std::string::npos) << list.out;

    // A mirror that answers with other bytes: nothing is installed, and it says why.
    httplib::Server mirror;
    // The answer is a complete, successful response with wrong content, so the checksum is what
    // has to catch it.
    mirror.Get(R"(/ggml-.*\.bin)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100000, 'x'), "application/octet-stream");
    });
    // The system picks a free port. It is bound before the thread starts, because the address
    // given to the command needs the number.
    const int port = mirror.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { mirror.listen_after_bind(); });
    ::setenv("TARNWICK_MODEL_MIRROR", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    auto download = cli({"model", "download", "tiny.en"}, home.root());
    ::unsetenv("TARNWICK_MODEL_MIRROR");
    // The server has to be stopped before the join, which would otherwise wait forever for
    // listen_after_bind to return.
    mirror.stop();
    serving.join();
    EXPECT_EQ(download.status, 1);
    EXPECT_NE(download.err.find("doesn't match its checksum"), std::string::npos) << download.err;
    EXPECT_FALSE(whisperModelInstalled(*findWhisperModel("tiny.en")));
    // The folder must be empty, so no partial download may stay behind under another name either.
    EXPECT_TRUE(fs::is_empty(whisperModelDir()));
    // An unknown model name is a usage error with status 2, while a known model that isn't
    // installed fails with 1.
    EXPECT_EQ(cli({"model", "download", "huge"}, home.root()).status, 2);
    EXPECT_EQ(cli({"model", "use", "tiny.en"}, home.root()).status, 1);  // not installed

    // A model file of the user's own, chosen by its path.
    const fs::path own = home.root() / "own-model.bin";
    ::tarnwick::testing::writeWhisperModel(own, ::tarnwick::testing::WhisperModelShape{});
    auto use = cli({"model", "use", own.string()}, home.root());
    EXPECT_EQ(use.status, 0) << use.err;
    EXPECT_EQ(SpeechChoice::fromPreferences(Defaults()).engine, engine::whisper);
    EXPECT_EQ(SpeechChoice::fromPreferences(Defaults()).whisperModel, own.string());
    // Four bytes and nothing after them: the file is a regular one, so it gets past the check of
    // its type and must be refused for its content.
    std::ofstream(home.root() / "broken.bin") << "ggml";
    auto broken = cli({"model", "use", (home.root() / "broken.bin").string()}, home.root());
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("is damaged"), std::string::npos) << broken.err;

    const std::string clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
    auto whisper = cli({"transcribe", "--engine", "whisper", "--model", own.string(), clip}, home.root());
    EXPECT_EQ(whisper.status, 0) << whisper.err;
    // The word "instead" would show that another recognizer had taken over. The transcript itself
    // isn't compared, only that a finished line was printed.
    EXPECT_EQ(whisper.err.find("instead"), std::string::npos) << whisper.err;
    EXPECT_EQ(whisper.out.back(), '\n');

    // A model asked for on the command line that can't be used is an error, never another
    // recognizer's words passed off as its own.
    ::tarnwick::testing::WhisperModelShape uneven;
    // 64 can't be split evenly among 3 heads (3 times 21 is 63), so the file is written in full
    // but describes a model that can't be run.
    uneven.audioState = uneven.textState = 64;
    uneven.audioHeads = 3;
    ::tarnwick::testing::writeWhisperModel(home.root() / "uneven.bin", uneven);
    struct Refused {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    };
    // A model may be named with or without the engine, and both ways must end in the same error.
    const Refused refused[] = {
        {"missing model", {"--model", (home.root() / "gone.bin").string()}, "gone.bin doesn't exist."},
        {"missing model with the engine named",
         {"--engine", "whisper", "--model", (home.root() / "gone.bin").string()},
         "gone.bin doesn't exist."},
        {"model the library can't run", {"--model", (home.root() / "uneven.bin").string()}, "uneven.bin is damaged"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = {"transcribe"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.push_back(clip);
        auto run = cli(args, home.root());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        // Nothing may be printed as a transcript, since any words here would come from a
        // recognizer that wasn't asked for.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }

    // The engine's name is accepted in place of a model and switches the stored choice back from
    // the user's own file.
    EXPECT_EQ(cli({"model", "use", "pocketsphinx"}, home.root()).status, 0);
    EXPECT_EQ(SpeechChoice::fromPreferences(Defaults()).engine, engine::pocketSphinx);
}

}  // namespace
}  // namespace tarnwick::speech
