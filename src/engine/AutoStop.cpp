/*
 * Turns level readings into a delayed stop: a quiet reading after speech starts the timer, a loud
 * one cancels it, and a change of listening state resets both.
 */
#include "engine/AutoStop.h"

namespace tarnwick {

AutoStop::AutoStop(MainQueue& queue, std::function<int()> pauseSeconds, std::function<void()> stop)
    : queue_(queue), pauseSeconds_(std::move(pauseSeconds)), stop_(std::move(stop)) {}

AutoStop::~AutoStop() { pause_.cancel(); }

void AutoStop::setListening(bool listening) {
    if (listening == listening_) return;
    listening_ = listening;
    heardSpeech_ = false;
    pause_.cancel();
}

void AutoStop::level(float value) {
    if (!listening_) return;
    if (value >= speechLevel) {
        heardSpeech_ = true;
        pause_.cancel();
        return;
    }
    // A pending timer is left running, so further quiet readings don't postpone the stop.
    if (!heardSpeech_ || !pause_.isCancelled()) return;
    int seconds = pauseSeconds_ ? pauseSeconds_() : 0;
    if (seconds <= 0) return;
    // Expires with the object, so a late callback does nothing.
    std::weak_ptr<AutoStop*> weak = self_;
    pause_ = queue_.after(Seconds(seconds), [weak] {
        auto self = weak.lock();
        if (!self || !(*self)->listening_) return;
        AutoStop& a = **self;
        a.heardSpeech_ = false;  // one stop per pause
        if (a.stop_) a.stop_();
    });
}

}  // namespace tarnwick
