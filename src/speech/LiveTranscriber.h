#pragma once
// The transcriber of the running program: audio from an AudioSource, converted to the
// recognizer's format on the capture thread, decoded on one thread of its own, text
// accumulated under a lock and reported live. Knows nothing of the sound server or the model.
#include "platform/MainQueue.h"
#include "speech/AudioSource.h"
#include "speech/Calibration.h"
#include "speech/Recognizer.h"
#include "speech/Transcriber.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tarnwick::speech {

// Joins two pieces of recognized text. Segments that bring their own spacing are concatenated
// as they are; bare words (what PocketSphinx returns) get one space between them.
std::string joinSegments(const std::string& before, const std::string& after);
// Drops white space and line breaks from both ends.
std::string trimmed(const std::string& text);

class LiveTranscriber : public Transcriber {
public:
    // `calibration`: where microphone calibration is kept; nothing keeps none.
    LiveTranscriber(MainQueue& queue, std::shared_ptr<AudioSource> source, std::shared_ptr<Recognizer> recognizer,
                    std::optional<CalibrationStore> calibration = CalibrationStore());
    ~LiveTranscriber() override;

    void prepare(std::function<void(Status)> done) override;
    void start(std::vector<std::string> vocabulary, std::function<void(Status)> done) override;
    void stop(std::function<void(std::string)> done) override;
    void cancel() override;
    // Hands the following sessions to another recognizer, already loaded (off the main thread,
    // so nothing waits for a model). A recording in progress ends on the one it began with.
    void replaceRecognizer(std::shared_ptr<Recognizer> loaded);

    bool ready() const { return ready_; }
    const std::string& locale() const { return locale_; }
    // Why capture ended by itself during the last session (device gone, server failed), if it did.
    std::optional<TarnwickError> captureError() const;
    // Audio chunks not decoded yet (for benchmarks: the decoder has caught up at 0).
    size_t queuedAudio() const;
    // Seconds of speech waiting for the decoder (the backlog).
    double queuedSeconds() const;
    // Once this much audio waits, a tentative decode under way gives way to it.
    static constexpr double giveWaySeconds = 0.5;

private:
    // The decoding thread's work, done in order.
    struct Prepare {  // loads a recognizer
        std::shared_ptr<Recognizer> recognizer;
        std::function<void(Status)> done;
    };
    struct Begin {
        uint64_t session = 0;
        std::vector<std::string> vocabulary;
        std::string device;
    };
    struct Audio {
        uint64_t session = 0;
        std::vector<int16_t> samples;
    };
    struct EndOfInput {  // the capture ended by itself
        uint64_t session = 0;
    };
    struct Finish {
        uint64_t session = 0;
        std::function<void(std::string)> done;
    };
    struct Abort {
        uint64_t session = 0;
    };
    struct Replace {  // the recognizer of the following sessions
        std::shared_ptr<Recognizer> recognizer;
    };
    using Job = std::variant<Prepare, Begin, Audio, EndOfInput, Finish, Abort, Replace>;

    void startPrepared(std::vector<std::string> vocabulary, std::function<void(Status)> done);
    // Returns the samples of audio now waiting.
    size_t push(Job job);
    void run();
    void handle(Prepare& job);
    void handle(Begin& job);
    void handle(Audio& job);
    void handle(EndOfInput& job);
    void handle(Finish& job);
    void handle(Abort& job);
    void handle(Replace& job);
    Recognizer::Emit emitFor(uint64_t session);
    void apply(uint64_t session, const std::string& text, bool isFinal);
    void fail(std::function<void(Status)>& done, TarnwickError error);
    void installPending();

    MainQueue& queue_;
    std::shared_ptr<AudioSource> source_;
    std::shared_ptr<Recognizer> recognizer_;  // main thread: the one sessions begin on
    std::shared_ptr<Recognizer> pending_;     // waits for the running session to end
    std::weak_ptr<Recognizer> previous_;      // may still be finishing a session
    std::optional<CalibrationStore> calibration_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // completions do nothing once gone

    // Main thread only.
    bool ready_ = false;
    std::optional<AudioFormat> format_;
    std::string locale_ = "en-US";
    uint64_t lastSession_ = 0;
    uint64_t session_ = 0;  // the running session, 0 when none
    std::string device_;

    // The lock of the accumulated text; also decides which session results belong to.
    mutable std::mutex textMutex_;
    std::string finalText_;
    std::string volatileText_;
    uint64_t textSession_ = 0;
    std::optional<TarnwickError> captureError_;

    // The decoding thread and its queue.
    mutable std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    std::deque<Job> jobs_;
    size_t queuedAudio_ = 0;
    size_t queuedSamples_ = 0;
    double queuedRate_ = 16000;  // samples a second of the queued audio
    bool quit_ = false;
    std::shared_ptr<Recognizer> decoder_;  // decoder thread only: the recognizer it runs
    uint64_t decoding_ = 0;                // decoder thread only: the session begun on the recognizer
    std::string decodingDevice_;
    std::thread worker_;
};

}  // namespace tarnwick::speech
