#include "speech/FallbackRecognizer.h"

#include <cctype>

namespace tarnwick::speech {

FallbackRecognizer::FallbackRecognizer(std::shared_ptr<Recognizer> chosen, std::shared_ptr<Recognizer> fallback,
                                       std::string name)
    : chosen_(std::move(chosen)), fallback_(std::move(fallback)), name_(std::move(name)) {}

Status FallbackRecognizer::load() {
    if (!usingFallback_) {
        Status status = chosen_->load();
        if (!status) return std::nullopt;
        std::string why = status->description();
        if (!why.empty()) why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        const std::string notice = why + " Using " + name_ + " instead.";
        {
            std::lock_guard lock(mutex_);
            notice_ = notice;
        }
        usingFallback_ = true;
        if (onFallback_) onFallback_(notice);
    }
    return fallback_->load();
}

std::string FallbackRecognizer::notice() const {
    std::lock_guard lock(mutex_);
    return notice_;
}

void FallbackRecognizer::hurry() {
    chosen_->hurry();
    fallback_->hurry();
}

void FallbackRecognizer::giveWay() {
    chosen_->giveWay();
    fallback_->giveWay();
}

void FallbackRecognizer::interrupt() {
    chosen_->interrupt();
    fallback_->interrupt();
}

}  // namespace tarnwick::speech
