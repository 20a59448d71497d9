#pragma once
// Stand-ins for the microphone and the recognizer, driven by the test.
#include "speech/AudioSource.h"
#include "speech/Recognizer.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::speech::testing {

// Buffers are delivered by the test itself (standing in for the capture thread).
class FakeSource : public AudioSource {
public:
    Expected<Device> open() override {
        ++opens;
        if (openError) return *openError;
        return device;
    }
    Status start(BufferHandler onBuffer, EndHandler onEnd) override {
        std::lock_guard lock(mutex);
        ++starts;
        if (startError) return startError;
        capturing = true;
        buffer_ = std::move(onBuffer);
        end_ = std::move(onEnd);
        return std::nullopt;
    }
    void stop() override {
        std::lock_guard lock(mutex);
        ++stops;
        capturing = false;
        buffer_ = nullptr;
        end_ = nullptr;
    }
    // False when nothing is capturing.
    bool deliver(const AudioBuffer& buffer) {
        std::lock_guard lock(mutex);
        if (!buffer_) return false;
        buffer_(buffer);
        return true;
    }
    void end(Status status) {
        std::lock_guard lock(mutex);
        if (end_) end_(std::move(status));
        capturing = false;
        buffer_ = nullptr;
        end_ = nullptr;
    }

    Device device{"mic-1", AudioFormat{48000, 2, SampleType::float32}};
    std::optional<TarnwickError> openError;
    Status startError;
    int opens = 0, starts = 0, stops = 0;
    bool capturing = false;
    std::mutex mutex;

private:
    BufferHandler buffer_;
    EndHandler end_;
};

// Says what its script says: every result of the script at the first audio it hears, and the
// finish script when the audio ends.
class FakeRecognizer : public Recognizer {
public:
    using Script = std::vector<std::pair<std::string, bool>>;

    Status load() override {
        ++loads;
        if (loadError) return std::exchange(loadError, std::nullopt);
        loaded = true;
        return std::nullopt;
    }
    std::string locale() const override { return "en-US"; }
    std::optional<AudioFormat> format() const override {
        if (!loaded) return std::nullopt;
        return formatAfterLoad;
    }
    void begin(const std::vector<std::string>& vocabulary) override {
        ++begins;
        vocabularies.push_back(vocabulary);
        pending = script;
    }
    void process(const int16_t* s, size_t count, const Emit& emit) override {
        if (gate) std::exchange(gate, nullptr)();
        samples.insert(samples.end(), s, s + count);
        auto now = std::exchange(pending, {});
        for (const auto& [text, isFinal] : now) emit(text, isFinal);
    }
    void idle(const Emit& emit) override {
        if (idleGate) std::exchange(idleGate, nullptr)();
        ++idles;
        samplesAtIdle.push_back(samples.size());
        for (const auto& [text, isFinal] : std::exchange(idleScript, {})) emit(text, isFinal);
    }
    void finish(const Emit& emit) override {
        ++finishes;
        for (const auto& [text, isFinal] : finishScript) emit(text, isFinal);
        finishScript.clear();
    }
    void abort() override { ++aborts; }
    void interrupt() override {
        ++interrupts;
        if (onInterrupt) onInterrupt();
    }
    void hurry() override { ++hurries; }
    void giveWay() override {
        ++givenWay;
        if (onGiveWay) onGiveWay();
    }
    std::vector<float> calibration() const override { return calibrationOut; }
    void setCalibration(const std::vector<float>& values) override { calibrationIn = values; }

    Script script, finishScript, pending;
    Script idleScript;                  // said (once) when the decoder has caught up
    std::function<void()> gate;         // runs (once) on the decoding thread before the next audio
    std::function<void()> onInterrupt;  // runs on the caller's thread
    std::function<void()> idleGate;     // runs (once) on the decoding thread at the next idle
    std::function<void()> onGiveWay;    // runs on the caller's thread
    std::optional<TarnwickError> loadError;
    std::optional<AudioFormat> formatAfterLoad = recognizerFormat;
    bool loaded = false;
    int loads = 0, begins = 0, finishes = 0, aborts = 0;
    std::atomic<int> interrupts{0}, hurries{0}, givenWay{0};
    int idles = 0;
    std::vector<size_t> samplesAtIdle;  // how much audio it had heard at each
    std::vector<std::vector<std::string>> vocabularies;
    std::vector<int16_t> samples;
    std::vector<float> calibrationOut, calibrationIn;
};

}  // namespace tarnwick::speech::testing
