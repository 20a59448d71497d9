#pragma once
// The recognizer on whisper.cpp with a ggml model the user downloaded. Whisper is not a
// streaming model: the audio is cut at the speaker's pauses and each closed stretch is decoded
// while the user goes on speaking, with an audio context the size of the stretch, so live text
// grows stretch by stretch and `finish` has only the last one left. The model is loaded once.
#include "speech/Recognizer.h"
#include "speech/SpeechSegmenter.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct whisper_context;
struct whisper_state;

namespace tarnwick::speech {

class WhisperRecognizer : public Recognizer {
public:
    struct Options {
        std::filesystem::path model;
        // Two-letter language for a multilingual model; nothing: the user's own. English-only
        // models always use "en".
        std::optional<std::string> language;
        // Decoding threads while the user speaks (one core is left to the desktop) and once
        // they stopped (every core: the user is waiting); 0 picks these.
        int threadsWhileSpeaking = 0;
        int threadsAtEnd = 0;
        // Words a second of speech can hold, at most: a model caught in a repetition loop
        // stops there instead of running to its context's end.
        double maxTokensPerSecond = 8.0;
        // The smallest audio context given to the encoder (in 20 ms frames).
        int minAudioContext = 128;
        // Tentative text for the stretch still open, when the decoder is idle: once it has this
        // much more audio (with voice in it) than at the last try; 0 shows final text only.
        double tentativeEverySeconds = 1.0;
        // A tentative decode expected to take longer than this (from how long the last ones
        // took for their length of audio) is not started: the sentences closing meanwhile
        // would wait behind it.
        double tentativeBudgetSeconds = 1.0;
        SpeechSegmenter::Options segmenter{};
    };

    // What the last sessions did, for tests and benchmarks.
    struct Stats {
        size_t decoded = 0;    // stretches handed to the model
        size_t tentative = 0;  // decodes of the open stretch for tentative text
        size_t hurried = 0;    // tentative decodes dropped because the user stopped
        size_t gaveWay = 0;    // tentative decodes stopped because audio piled up behind them
        size_t skipped = 0;    // tentative decodes not started: too long for the budget
        size_t silent = 0;     // results without speech (sound tags only), dropped
        size_t aborted = 0;    // decodes cut short by `interrupt`
        int lastAudioContext = 0;
        double lastSeconds = 0;  // length of the last stretch decoded
        int lastThreads = 0;
        std::string lastPrompt;
        double decodeSeconds = 0;  // wall time in the model, all sessions
    };

    explicit WhisperRecognizer(Options options);
    ~WhisperRecognizer() override;

    Status load() override;
    std::string locale() const override;
    std::optional<AudioFormat> format() const override;
    void begin(const std::vector<std::string>& vocabulary) override;
    void process(const int16_t* samples, size_t count, const Emit& emit) override;
    void finish(const Emit& emit) override;
    void idle(const Emit& emit) override;
    void abort() override;
    void interrupt() override;
    void hurry() override;
    void giveWay() override;
    std::vector<float> calibration() const override { return {}; }
    void setCalibration(const std::vector<float>&) override {}

    const Stats& stats() const { return stats_; }
    // Resident memory the model took when it was loaded.
    int64_t residentBytes() const { return residentBytes_; }
    // The model's own name ("base.en") and the language decoded, once loaded.
    std::string modelType() const;
    const std::string& language() const { return language_; }

private:
    // Emits the text and tells whether there was any.
    bool decode(const std::vector<float>& samples, int threads, bool tentative, const Emit& emit);
    void decodeClosed(const SpeechSegmenter::Segment& segment, int threads, const Emit& emit);
    // Clears tentative text that no final text replaced (its stretch held nothing said).
    void dropTentative(const Emit& emit);
    void freeTentativeState();
    std::string prompt() const;

    Options options_;
    whisper_context* ctx_ = nullptr;
    // Tentative decodes run on a state of their own, made at a recording's first one and freed
    // at its end: the final text comes out exactly as it would without them.
    whisper_state* tentativeState_ = nullptr;
    std::string language_ = "en";
    std::string locale_ = "en-US";
    int64_t residentBytes_ = 0;
    SpeechSegmenter segmenter_;
    std::string vocabularyPrompt_;
    std::string sessionText_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> hurried_{false};
    std::atomic<bool> givingWay_{false};
    // Seconds a tentative decode took per second of its audio, lately (0: none measured yet).
    double tentativeCost_ = 0;
    // The open stretch's last tentative decode: where the stretch starts, how long it was,
    // how much voice it held; and whether its text is on show.
    std::optional<int64_t> tentativeStart_;
    size_t tentativeSamples_ = 0;
    double tentativeVoiced_ = 0;
    bool tentativeShown_ = false;
    Stats stats_;
};

}  // namespace tarnwick::speech
