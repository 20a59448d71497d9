#pragma once
// The speech recognizer behind a session. Every call comes from the transcriber's one
// decoding thread, one at a time, so an implementation needs no locking of its own.
#include "platform/Expected.h"
#include "speech/Audio.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::speech {

class Recognizer {
public:
    // A result: its text and whether it is final (a tentative one is replaced by the next).
    using Emit = std::function<void(const std::string& text, bool isFinal)>;

    virtual ~Recognizer() = default;
    // Loads the model. Errors read well after "Speech model: ".
    virtual Status load() = 0;
    // The recognition language ("en-US"), once loaded.
    virtual std::string locale() const = 0;
    // The audio format `process` takes, once loaded; nothing when there is none.
    virtual std::optional<AudioFormat> format() const = 0;

    // A new session with the user's words as hints; words that can't be added are skipped.
    virtual void begin(const std::vector<std::string>& vocabulary) = 0;
    // Samples in `format()` (mono 16-bit). May report tentative and final results.
    virtual void process(const int16_t* samples, size_t count, const Emit& emit) = 0;
    // The decoder has nothing else to do for now: a recognizer that is not streaming may report
    // tentative text for what it has heard since its last final result.
    virtual void idle(const Emit& /*emit*/) {}
    // No more audio: report the final result of whatever is still pending.
    virtual void finish(const Emit& emit) = 0;
    // Drops the session without results.
    virtual void abort() = 0;
    // The one call from another thread: makes a decode in progress return as soon as it can,
    // without results, until the next `begin` (for cancel while a long decode runs).
    virtual void interrupt() {}
    // Also from another thread: the user waits for the final text, so a decode whose result
    // would only be tentative may stop early (until the next `begin`).
    virtual void hurry() {}
    // Also from another thread: audio is piling up behind the decoder, so a decode under way
    // whose result would only be tentative should stop now and leave the thread to the audio
    // (until the decoder is next idle).
    virtual void giveWay() {}

    // The microphone calibration the recognizer has adapted to (empty when it has none), and
    // one to start the next session from (ignored when it does not fit).
    virtual std::vector<float> calibration() const = 0;
    virtual void setCalibration(const std::vector<float>& values) = 0;
};

}  // namespace tarnwick::speech
