#pragma once
// The recognizer the user chose, with another one behind it: when the chosen one can't load
// (a Whisper model that is missing or damaged), the other takes over and the reason is kept,
// so the user is told and still has dictation.
#include "speech/Recognizer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwick::speech {

class FallbackRecognizer : public Recognizer {
public:
    // `name` names the fallback in the notice ("PocketSphinx").
    FallbackRecognizer(std::shared_ptr<Recognizer> chosen, std::shared_ptr<Recognizer> fallback, std::string name);

    Status load() override;
    std::string locale() const override { return active().locale(); }
    std::optional<AudioFormat> format() const override { return active().format(); }
    void begin(const std::vector<std::string>& vocabulary) override { active().begin(vocabulary); }
    void process(const int16_t* samples, size_t count, const Emit& emit) override { active().process(samples, count, emit); }
    void idle(const Emit& emit) override { active().idle(emit); }
    void finish(const Emit& emit) override { active().finish(emit); }
    void abort() override { active().abort(); }
    void interrupt() override;
    void hurry() override;
    void giveWay() override;
    std::vector<float> calibration() const override { return active().calibration(); }
    void setCalibration(const std::vector<float>& values) override { active().setCalibration(values); }

    // May be asked from any thread.
    bool usingFallback() const { return usingFallback_; }
    // Why the chosen recognizer is not in use, in a sentence for the user; empty when it is.
    std::string notice() const;
    // Called (on the loading thread) with the notice when the fallback takes over.
    void setOnFallback(std::function<void(const std::string&)> handler) { onFallback_ = std::move(handler); }

private:
    Recognizer& active() const { return usingFallback_ ? *fallback_ : *chosen_; }

    std::shared_ptr<Recognizer> chosen_;
    std::shared_ptr<Recognizer> fallback_;
    std::string name_;
    std::atomic<bool> usingFallback_{false};
    mutable std::mutex mutex_;
    std::string notice_;
    std::function<void(const std::string&)> onFallback_;
};

}  // namespace tarnwick::speech
