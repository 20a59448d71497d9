#include "speech/RecognizerSwitch.h"

namespace tarnwick::speech {

RecognizerSwitch::RecognizerSwitch(MainQueue& queue, Make make, Install install, SpeechChoice initial, Made current)
    : queue_(queue),
      make_(std::move(make)),
      install_(std::move(install)),
      installed_(std::move(initial)),
      current_(std::move(current)) {}

RecognizerSwitch::~RecognizerSwitch() {
    // A load can't be cut short; its result is dropped (the posted step sees `alive_` gone).
    alive_.reset();
    if (worker_.joinable()) worker_.join();
}

bool RecognizerSwitch::running(const SpeechChoice& choice) const {
    const bool fellBack = current_.fallback && current_.fallback->usingFallback();
    return choice == installed_ && !fellBack && failure_.empty();
}

void RecognizerSwitch::choose(const SpeechChoice& choice) {
    wanted_ = choice;
    if (preparing_) return;  // taken up when the running load ends
    if (running(choice)) {
        wanted_.reset();
        return;
    }
    prepare();
}

void RecognizerSwitch::prepare() {
    preparing_ = true;
    const SpeechChoice choice = *wanted_;
    if (worker_.joinable()) worker_.join();  // the last one has already reported
    std::weak_ptr<int> alive = alive_;
    worker_ = std::thread([this, alive, choice, make = make_] {
        Made made = make(choice);
        Status status = made.recognizer ? made.recognizer->load() : Status(TarnwickError{"no recognizer."});
        queue_.post([this, alive, choice, made = std::move(made), status]() mutable {
            if (alive.expired()) return;
            prepared(choice, std::move(made), status);
        });
    });
}

void RecognizerSwitch::prepared(const SpeechChoice& choice, Made made, Status status) {
    preparing_ = false;
    if (wanted_ && !(*wanted_ == choice)) {
        // The user changed their mind while it loaded: this one is dropped unused.
        made = {};
        if (running(*wanted_)) wanted_.reset();  // back to what runs: nothing to load
        else prepare();
        return;
    }
    wanted_.reset();
    if (status) {
        // Nothing could be loaded (not even PocketSphinx): keep dictating with what runs.
        failure_ = "Speech model: " + status->description();
        changed.emit();
        return;
    }
    failure_.clear();
    installed_ = choice;
    current_ = made;
    install_(std::move(made.recognizer));
    changed.emit();
}

std::string RecognizerSwitch::engineName() const {
    return current_.fallback && !current_.fallback->usingFallback() ? "Whisper" : "PocketSphinx";
}

std::string RecognizerSwitch::notice() const {
    if (!failure_.empty()) return failure_;
    return current_.fallback ? current_.fallback->notice() : std::string();
}

}  // namespace tarnwick::speech
