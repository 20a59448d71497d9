// transcribe and listen: speech recognition from the command line, through the same converter,
// recognizer and transcript handling as the desktop program.
#include "cli/Cli.h"
#include "cli/ModelCommands.h"

#include "platform/ManualQueue.h"
#include "speech/LiveTranscriber.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/PulseAudioSource.h"
#include "speech/SoundFileSource.h"
#include "speech/WhisperModelCheck.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

namespace tarnwick::cli {

namespace {
using namespace tarnwick::speech;

std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted = true; }

// Shows each change of the live text on standard error: rewritten in place on a terminal,
// one line per change otherwise.
class LiveLine {
public:
    LiveLine() : tty_(isatty(2) != 0) {}
    void show(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (text == last_) return;
        last_ = text;
        if (tty_) std::cerr << "\r\033[K" << text << std::flush;
        else std::cerr << text << "\n" << std::flush;
        shown_ = true;
    }
    void end() {
        std::lock_guard lock(mutex_);
        if (tty_ && shown_) std::cerr << "\r\033[K" << std::flush;
    }

private:
    std::mutex mutex_;
    std::string last_;
    bool tty_;
    bool shown_ = false;
};

// Runs one operation of the transcriber and waits for its completion on the queue.
template <typename T, typename Op>
T await(ManualQueue& queue, Op op) {
    std::optional<T> result;
    op([&](T value) { result = std::move(value); });
    while (!queue.waitUntil([&] { return result.has_value(); }, Seconds(1))) {
    }
    return std::move(*result);
}

// `asked`: the recognizer was named on the command line, so a fallback is a failure.
void prepare(ManualQueue& queue, LiveTranscriber& transcriber, const ChosenRecognizer& chosen, bool asked = false) {
    Status status = await<Status>(queue, [&](auto done) { transcriber.prepare(done); });
    if (status) throw Failure("Speech model: " + status->description());
    if (chosen.fallback && chosen.fallback->usingFallback()) {
        if (asked) throw Failure(chosen.fallback->notice());
        std::cerr << chosen.fallback->notice() << "\n";
    }
}

bool pocketSphinxInUse(const ChosenRecognizer& chosen) { return !chosen.fallback || chosen.fallback->usingFallback(); }

void start(ManualQueue& queue, LiveTranscriber& transcriber, const std::vector<std::string>& vocabulary) {
    Status status = await<Status>(queue, [&](auto done) { transcriber.start(vocabulary, done); });
    if (status) {
        transcriber.cancel();
        throw Failure(status->description());
    }
}

std::string stop(ManualQueue& queue, LiveTranscriber& transcriber) {
    return await<std::string>(queue, [&](auto done) { transcriber.stop(done); });
}
}  // namespace

int transcribeCommand(std::vector<std::string>& args) {
    Args a(args);
    std::vector<std::string> vocabulary;
    bool partial = false;
    std::vector<std::string> files;
    std::optional<std::string> engineName, model;
    while (!a.done()) {
        if (auto word = a.option("--vocabulary")) vocabulary.push_back(*word);
        else if (a.flag("--partial")) partial = true;
        else if (auto e = a.option("--engine")) engineName = *e;
        else if (auto m = a.option("--model")) model = *m;
        else a.operand(files);
    }
    if (files.size() != 1) throw UsageError("needs exactly one FILE");
    std::error_code ec;
    auto type = std::filesystem::status(files[0], ec).type();
    if (type == std::filesystem::file_type::not_found) throw Failure("no such file: " + files[0]);
    if (type == std::filesystem::file_type::directory) throw Failure(files[0] + " is a folder, not a recording");
    if (type != std::filesystem::file_type::regular) throw Failure("not a recording: " + files[0]);

    ManualQueue queue;
    auto source = std::make_shared<SoundFileSource>(files[0]);
    auto opened = source->open();
    if (!opened) throw Failure(opened.error().description());
    const SpeechChoice choice = speechChoice(engineName, model);
    // Asked for by name, a recognizer that can't be used is an error: words from another one
    // would pass for what was asked. (Chosen in the preferences, it falls back as on the desktop.)
    const bool asked = engineName || model;
    if (asked && choice.engine == engine::whisper) {
        const auto file = whisperModelFile(choice.whisperModel);
        if (auto checked = checkWhisperModel(file); !checked)
            throw Failure("The Whisper model " + file.string() + " " + checked.error().description());
    }
    const ChosenRecognizer chosen = makeRecognizer(choice);
    LiveTranscriber transcriber(queue, source, chosen.recognizer, std::nullopt);
    // Streamed: a recording of hours is read a few seconds ahead of the decoder, not all at once.
    source->paceBy([&transcriber] { return transcriber.queuedAudio(); }, 64);
    LiveLine live;
    if (partial) transcriber.setOnText([&](const std::string& text) { live.show(text); });
    prepare(queue, transcriber, chosen, asked);
    // The decoder is idle between prepare and start: let it hear the recording's sound first.
    if (auto format = chosen.pocketSphinx->format(); format && pocketSphinxInUse(chosen)) {
        auto opening = source->opening(30, *format);
        chosen.pocketSphinx->calibrate(opening.data(), opening.size());
    }
    start(queue, transcriber, vocabulary);
    while (!source->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = stop(queue, transcriber);
    live.end();
    if (auto error = transcriber.captureError()) throw Failure(error->description());
    std::cout << text << "\n";
    return exitOk;
}

int listenCommand(std::vector<std::string>& args) {
    Args a(args);
    std::optional<double> seconds;
    std::vector<std::string> vocabulary;
    while (!a.done()) {
        if (auto s = a.option("--seconds")) {
            try {
                size_t used = 0;
                double v = std::stod(*s, &used);
                if (used != s->size() || !(v > 0) || v > 24 * 3600) throw std::invalid_argument("range");
                seconds = v;
            } catch (const std::exception&) {
                throw UsageError("--seconds needs a positive number, got '" + *s + "'");
            }
        } else if (auto word = a.option("--vocabulary")) {
            vocabulary.push_back(*word);
        } else if (std::vector<std::string> extra; a.operand(extra)) {
            throw UsageError("takes no arguments");
        }
    }

    ManualQueue queue;
    const ChosenRecognizer chosen = makeRecognizer(speechChoice(std::nullopt, std::nullopt));
    LiveTranscriber transcriber(queue, std::make_shared<PulseAudioSource>(), chosen.recognizer);
    LiveLine live;
    transcriber.setOnText([&](const std::string& text) { live.show(text); });
    prepare(queue, transcriber, chosen);
    start(queue, transcriber, vocabulary);

    interrupted = false;
    auto previous = std::signal(SIGINT, onInterrupt);
    if (!seconds && isatty(0)) std::cerr << "Listening… press Enter or Ctrl+C to stop.\n";
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(seconds.value_or(0)));
    bool stdinOpen = !seconds;
    while (!interrupted && !transcriber.captureError()) {
        if (seconds && std::chrono::steady_clock::now() >= deadline) break;
        pollfd p{0, POLLIN, 0};
        if (stdinOpen && poll(&p, 1, 50) > 0) {
            char c;
            ssize_t n = read(0, &c, 1);
            if (n <= 0) stdinOpen = false;  // no input to wait on: Ctrl-C ends it
            else if (c == '\n') break;
        } else if (!stdinOpen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::signal(SIGINT, previous);
    std::string text = stop(queue, transcriber);
    live.end();
    // What was heard before the microphone went away still counts; the exit status tells.
    auto error = transcriber.captureError();
    if (error) std::cerr << "tarnwick-cli listen: " << error->description() << "\n";
    std::cout << text << "\n";
    return error ? exitFailure : exitOk;
}

}  // namespace tarnwick::cli
