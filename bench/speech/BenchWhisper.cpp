// Figures for the Whisper recognizer with generated models of tiny.en's and base.en's real
// dimensions (random 16-bit weights: the compute is real, the words are not; the decoder's
// token count is bounded as real speech would bound it): load time, resident memory, the real-
// time factor of decoding stretch by stretch while the user speaks, and the time from stop to
// the final text after 5, 15 and 60 seconds of speech, stretch by stretch versus the whole
// recording decoded at stop. Human speech from pocketsphinx-testdata. The "live" run feeds the
// speech at the pace of a microphone through the program's transcriber, tentative text on, and
// tells how much speech waits for the decoder and how long stop takes to the final text; the
// "switch" run shows resident memory from PocketSphinx to Whisper and back.
#include "platform/ManualQueue.h"
#include "speech/GeneratedWhisperModel.h"
#include "speech/LiveTranscriber.h"
#include "speech/RecognizerSwitch.h"
#include "speech/SpeechEngine.h"
#include "speech/ThreadWaits.h"
#include "speech/WhisperRecognizer.h"

#include <sndfile.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::speech;
using Clock = std::chrono::steady_clock;

namespace {

const char* clipFolder = "/usr/share/pocketsphinx/test/data/librivox";
const char* clipNames[] = {"0870", "0880", "0890", "0920", "0930"};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double residentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// The clips one after another with the pauses of a reader between sentences.
std::vector<int16_t> humanSpeech() {
    std::vector<int16_t> all;
    for (const char* name : clipNames) {
        const std::string path = std::string(clipFolder) + "/sense_and_sensibility_01_austen_64kb-" + name + ".wav";
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) {
            std::fprintf(stderr, "bench-whisper: can't read %s (install pocketsphinx-testdata)\n", path.c_str());
            std::exit(1);
        }
        std::vector<int16_t> clip(static_cast<size_t>(info.frames));
        sf_readf_short(f, clip.data(), info.frames);
        sf_close(f);
        all.insert(all.end(), clip.begin(), clip.end());
        all.insert(all.end(), 12000, 0);  // 0.75 s
    }
    return all;
}

// The shortest of the sentences read, in seconds.
double shortestClipSeconds() {
    double shortest = 1e9;
    for (const char* name : clipNames) {
        const std::string path = std::string(clipFolder) + "/sense_and_sensibility_01_austen_64kb-" + name + ".wav";
        SF_INFO info{};
        if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
            sf_close(f);
            shortest = std::min(shortest, static_cast<double>(info.frames) / info.samplerate);
        }
    }
    return shortest;
}

std::vector<int16_t> speechOf(const std::vector<int16_t>& speech, double seconds) {
    std::vector<int16_t> out(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < out.size(); ++i) out[i] = speech[i % speech.size()];
    return out;
}

// `only`: one length of speech, by stretches alone (no whole-recording comparison, no cancel).
void run(const char* label, const testing::WhisperModelShape& shape, const std::vector<int16_t>& speech, double only = 0) {
    const auto file = std::filesystem::temp_directory_path() / ("tarnwick-bench-" + std::to_string(getpid()) + ".bin");
    testing::writeWhisperModel(file, shape);
    const double fileMB = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    const double before = residentMB();

    WhisperRecognizer::Options options;
    options.model = file;
    options.maxTokensPerSecond = 3.0;  // about what read speech needs
    options.threadsWhileSpeaking = 1;  // two cores here: one is left to the desktop
    options.threadsAtEnd = 2;
    WhisperRecognizer live(options);
    auto t = Clock::now();
    if (auto error = live.load()) {
        std::fprintf(stderr, "bench-whisper: %s\n", error->description().c_str());
        std::exit(1);
    }
    std::printf("whisper %-8s model file %.0f MB, load %.2f s, resident %.0f MB idle (%.0f MB before)\n", label, fileMB,
                since(t), residentMB(), before);

    auto ignore = [](const std::string&, bool) {};
    if (only > 0) {
        const auto audio = speechOf(speech, only);
        live.begin({});
        live.process(audio.data(), audio.size(), ignore);
        t = Clock::now();
        live.finish(ignore);
        std::printf("whisper %-8s %3.0f s of speech: stop to final %6.2f s by stretches\n", label, only, since(t));
        std::printf("whisper %-8s resident after the run %.0f MB\n", label, residentMB());
        std::filesystem::remove(file);
        return;
    }
    // The whole recording at stop, as a decoder without stretches would: 30-second windows
    // with the full audio context.
    WhisperRecognizer::Options wholeOptions = options;
    wholeOptions.minAudioContext = 1500;
    wholeOptions.segmenter.pauseSeconds = 1e9;
    wholeOptions.segmenter.maxSeconds = 30;
    wholeOptions.threadsWhileSpeaking = 2;
    WhisperRecognizer whole(wholeOptions);
    whole.load();

    for (double seconds : {5.0, 15.0, 60.0}) {
        const auto audio = speechOf(speech, seconds);
        // Stretch by stretch: what is closed is decoded while the user goes on speaking; the
        // clock runs from stop.
        live.begin({});
        const double decodeBefore = live.stats().decodeSeconds;
        live.process(audio.data(), audio.size(), ignore);
        const double whileSpeaking = live.stats().decodeSeconds - decodeBefore;
        t = Clock::now();
        live.finish(ignore);
        const double stopToFinal = since(t);
        // The whole recording once stopped.
        whole.begin({});
        t = Clock::now();
        whole.process(audio.data(), audio.size(), ignore);
        whole.finish(ignore);
        const double wholeAtStop = since(t);
        std::printf(
            "whisper %-8s %3.0f s of speech: stop to final %6.2f s by stretches (real-time factor while "
            "speaking %.2f on 1 thread), %6.2f s decoding the whole recording at stop\n",
            label, seconds, stopToFinal, whileSpeaking / seconds, wholeAtStop);
    }

    // Cancel: from interrupt to the decode's return, in the middle of a 20-second stretch.
    whole.begin({});
    const auto audio = speechOf(speech, 20);
    whole.process(audio.data(), audio.size(), ignore);
    Clock::time_point interruptedAt{};
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        interruptedAt = Clock::now();
        whole.interrupt();
    });
    const auto started = Clock::now();
    whole.finish(ignore);
    const auto returned = Clock::now();
    interrupter.join();
    if (interruptedAt < returned)
        std::printf(
            "whisper %-8s cancel during a decode: returned %.0f ms after interrupt (the decode alone takes longer "
            "than %.0f ms)\n",
            label, std::chrono::duration<double>(returned - interruptedAt).count() * 1000,
            std::chrono::duration<double>(interruptedAt - started).count() * 1000);
    std::printf("whisper %-8s resident after the runs %.0f MB\n", label, residentMB());
    std::filesystem::remove(file);
}

// Audio delivered as a microphone would: a tenth of a second at a time, at the pace of speech
// (or, with `paced` false, as fast as it is taken).
class SpeechSource : public AudioSource {
public:
    SpeechSource(std::vector<int16_t> audio, bool paced) : audio_(std::move(audio)), paced_(paced) {}
    ~SpeechSource() override { stop(); }
    Expected<Device> open() override { return Device{"bench", recognizerFormat}; }
    Status start(BufferHandler onBuffer, EndHandler onEnd) override {
        stop();
        stopping_ = false;
        finished_ = false;
        thread_ = std::thread([this, onBuffer = std::move(onBuffer), onEnd = std::move(onEnd)] {
            const auto begun = Clock::now();
            const size_t chunk = 1600;
            for (size_t at = 0, i = 0; at < audio_.size() && !stopping_; at += chunk, ++i) {
                if (paced_) std::this_thread::sleep_until(begun + std::chrono::milliseconds(100 * (i + 1)));
                AudioBuffer buffer;
                buffer.format = recognizerFormat;
                buffer.ints.assign(audio_.begin() + static_cast<long>(at),
                                   audio_.begin() + static_cast<long>(std::min(audio_.size(), at + chunk)));
                onBuffer(buffer);
            }
            finished_ = true;
            (void)onEnd;
        });
        return std::nullopt;
    }
    void stop() override {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool finished() const { return finished_; }

private:
    std::vector<int16_t> audio_;
    bool paced_;
    std::thread thread_;
    std::atomic<bool> stopping_{false}, finished_{false};
};

// Starts a recording and waits until the transcriber has begun it.
bool startRecording(ManualQueue& queue, LiveTranscriber& transcriber) {
    std::optional<Status> started;
    transcriber.start({}, [&](Status s) { started = s; });
    queue.waitUntil([&] { return started.has_value(); }, Seconds(120));
    if (!started || *started) {
        std::fprintf(stderr, "bench-whisper: the recording did not start%s\n",
                     started && *started ? (": " + (*started)->description()).c_str() : "");
        return false;
    }
    return true;
}

// Stops the recording; the seconds from stop to the final text.
double stopRecording(ManualQueue& queue, LiveTranscriber& transcriber) {
    std::optional<std::string> text;
    const auto t = Clock::now();
    transcriber.stop([&](std::string s) { text = std::move(s); });
    queue.waitUntil([&] { return text.has_value(); }, Seconds(600));
    return since(t);
}

// The program's live path: the transcriber with its own decoding thread, the speech arriving at
// its pace, tentative text on. Every tenth of a second it looks how much speech waits for the
// decoder (the backlog); the pauses between sentences are where the decoder catches up.
void runLive(const char* label, const testing::WhisperModelShape& shape, const std::vector<int16_t>& speech, double seconds,
             double shortestSentence) {
    const auto file = std::filesystem::temp_directory_path() / ("tarnwick-bench-" + std::to_string(getpid()) + ".bin");
    testing::writeWhisperModel(file, shape);
    WhisperRecognizer::Options options;
    options.model = file;
    options.maxTokensPerSecond = 3.0;
    auto recognizer = std::make_shared<WhisperRecognizer>(options);
    const double before = residentMB();
    if (auto error = recognizer->load()) {
        std::fprintf(stderr, "bench-whisper: %s\n", error->description().c_str());
        std::exit(1);
    }
    std::printf("whisper %-8s resident %.0f MB before the model, %.0f MB idle with it loaded\n", label, before,
                residentMB());
    ManualQueue queue;
    auto source = std::make_shared<SpeechSource>(speechOf(speech, seconds), true);
    LiveTranscriber transcriber(queue, source, recognizer, std::nullopt);
    std::atomic<int> updates{0};
    transcriber.setOnText([&](const std::string&) { ++updates; });
    if (!startRecording(queue, transcriber)) std::exit(1);
    double backlogMax = 0, backlogSum = 0, windowMax = 0, residentMax = 0;
    int samples = 0, overSentence = 0;
    const auto begun = Clock::now();
    // Bounded: the speech's length and a minute more.
    while (!source->finished() && since(begun) < seconds + 60) {
        queue.waitUntil([] { return false; }, Seconds(0.1));
        const double backlog = transcriber.queuedSeconds();
        backlogMax = std::max(backlogMax, backlog);
        windowMax = std::max(windowMax, backlog);
        backlogSum += backlog;
        overSentence += backlog > shortestSentence;
        ++samples;
        residentMax = std::max(residentMax, residentMB());
        const int at = static_cast<int>(since(begun));
        static int printed = 0;
        if (at / 20 > printed) {
            printed = at / 20;
            std::printf("whisper %-8s   at %3d s: backlog at most %.2f s in the last 20 s\n", label, printed * 20,
                        windowMax);
            windowMax = 0;
        }
    }
    const double stopToFinal = stopRecording(queue, transcriber);
    const auto& stats = recognizer->stats();
    std::printf(
        "whisper %-8s %3.0f s of speech at its pace: live backlog %.2f s on average, %.2f s at most "
        "(shortest sentence here %.1f s; above it in %d of %d looks); %zu sentences decoded, %zu tentative "
        "decodes, %zu gave way, %zu skipped; %d live text updates; stop to final %.2f s\n",
        label, seconds, samples ? backlogSum / samples : 0.0, backlogMax, shortestSentence, overSentence, samples,
        stats.decoded, stats.tentative, stats.gaveWay, stats.skipped, updates.load(), stopToFinal);
    std::printf("whisper %-8s resident %.0f MB at most while speaking, %.0f MB after the run\n", label, residentMax,
                residentMB());
    std::filesystem::remove(file);
}

// Memory through a change of recognizer, as in the program: PocketSphinx, then Whisper chosen
// (loaded aside, used from the next recording), a dictation, then back to PocketSphinx.
void runSwitch(const char* label, const testing::WhisperModelShape& shape, const std::vector<int16_t>& speech) {
    const auto file = std::filesystem::temp_directory_path() / ("tarnwick-bench-" + std::to_string(getpid()) + ".bin");
    testing::writeWhisperModel(file, shape);
    std::printf("whisper %-8s resident %.0f MB at start\n", label, residentMB());
    ManualQueue queue;
    auto source = std::make_shared<SpeechSource>(speechOf(speech, 20), false);
    auto make = [](const SpeechChoice& choice) {
        auto made = makeRecognizer(choice);
        return RecognizerSwitch::Made{made.recognizer, made.fallback};
    };
    const SpeechChoice sphinx{};
    auto first = make(sphinx);
    auto transcriber = std::make_shared<LiveTranscriber>(queue, source, first.recognizer, std::nullopt);
    RecognizerSwitch recognizers(
        queue, make, [transcriber](auto loaded) { transcriber->replaceRecognizer(std::move(loaded)); }, sphinx,
        std::move(first));
    auto dictate = [&](const char* what) {
        if (!startRecording(queue, *transcriber)) std::exit(1);
        for (int i = 0; i < 6000 && !source->finished(); ++i) queue.waitUntil([] { return false; }, Seconds(0.01));
        const double during = residentMB();
        stopRecording(queue, *transcriber);
        std::printf("whisper %-8s resident %.0f MB while dictating 20 s with %s, %.0f MB after\n", label, during, what,
                    residentMB());
    };
    auto settle = [&] {
        queue.waitUntil([&] { return !recognizers.preparing(); }, Seconds(120));
        // The recognizer replaced is freed on the decoding thread: give it a moment.
        queue.waitUntil([] { return false; }, Seconds(0.5));
    };
    dictate("PocketSphinx");
    recognizers.choose({engine::whisper, file.string()});
    settle();
    std::printf("whisper %-8s resident %.0f MB with the Whisper model loaded (%s), idle\n", label, residentMB(),
                recognizers.engineName().c_str());
    dictate("Whisper");
    dictate("Whisper");
    recognizers.choose(sphinx);
    settle();
    std::printf("whisper %-8s resident %.0f MB back on %s, idle\n", label, residentMB(), recognizers.engineName().c_str());
    dictate("PocketSphinx");
    dictate("PocketSphinx");
    std::filesystem::remove(file);
}

}  // namespace

// bench-whisper [tiny.en|base.en] [SECONDS | live [SECONDS] | switch]: one model or both; SECONDS:
// that length of speech only; "live": at the pace of speech with tentative text through the
// program's transcriber (120 s unless told); "switch": memory from PocketSphinx to Whisper and back.

// OMP_WAIT_POLICY=ACTIVE shows what spinning threads cost.
int main(int argc, char** argv) {
    preferSleepingThreadWaits(argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto speech = humanSpeech();
    const std::string only = argc > 1 ? argv[1] : "";
    const auto shape = only == "tiny.en" ? testing::WhisperModelShape::tinyEn() : testing::WhisperModelShape::baseEn();
    const char* label = only == "tiny.en" ? "tiny.en" : "base.en";
    if (argc > 2 && std::string(argv[2]) == "live") {
        const double seconds = argc > 3 ? std::atof(argv[3]) : 120.0;
        runLive(label, shape, speech, seconds > 0 ? seconds : 120.0, shortestClipSeconds());
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "switch") {
        runSwitch(label, shape, speech);
        return 0;
    }
    if (argc > 2) {
        const double seconds = std::atof(argv[2]);
        if (seconds <= 0) {
            std::fprintf(stderr, "bench-whisper: %s is no length of speech\n", argv[2]);
            return 2;
        }
        if (only == "tiny.en") run("tiny.en", testing::WhisperModelShape::tinyEn(), speech, seconds);
        else run("base.en", testing::WhisperModelShape::baseEn(), speech, seconds);
        return 0;
    }
    if (only.empty() || only == "tiny.en") run("tiny.en", testing::WhisperModelShape::tinyEn(), speech);
    if (only.empty() || only == "base.en") run("base.en", testing::WhisperModelShape::baseEn(), speech);
    return 0;
}
