#pragma once
// Hands-free dictation: ends a recording by itself once the speaker has paused for the chosen
// number of seconds. Fed with the microphone level and the start and end of each recording;
// a recording in which nobody has spoken yet is never ended by it.
#include "platform/MainQueue.h"

#include <functional>
#include <memory>

namespace tarnwick {

class AutoStop {
public:
    // Meter level (0 … 1, about -40 dB) at or above which the microphone hears speech.
    static constexpr float speechLevel = 0.3f;

    // `pauseSeconds` is asked when a pause begins (0: off); `stop` ends the recording.
    AutoStop(MainQueue& queue, std::function<int()> pauseSeconds, std::function<void()> stop);
    ~AutoStop();
    AutoStop(const AutoStop&) = delete;
    AutoStop& operator=(const AutoStop&) = delete;

    // A recording started (true) or ended (false).
    void setListening(bool listening);
    // The microphone's level while listening.
    void level(float value);

private:
    MainQueue& queue_;
    std::function<int()> pauseSeconds_;
    std::function<void()> stop_;
    bool listening_ = false;
    bool heardSpeech_ = false;
    TimerHandle pause_;
    std::shared_ptr<AutoStop*> self_ = std::make_shared<AutoStop*>(this);
};

}  // namespace tarnwick
