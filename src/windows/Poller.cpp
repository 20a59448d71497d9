/*
 * Repeats a callback by arming a one-shot timer again after each tick, until stopped.
 */
#include "windows/Poller.h"

namespace tarnwick {

Poller::Poller(MainQueue* queue, Seconds interval, std::function<void()> tick)
    : queue_(queue), interval_(interval), tick_(std::move(tick)) {}

void Poller::start() {
    if (running_ || !queue_) return;
    running_ = true;
    schedule();
}

void Poller::stop() {
    running_ = false;
    timer_.cancel();
}

void Poller::schedule() {
    std::weak_ptr<int> alive = life_;
    timer_ = queue_->after(interval_, [this, alive] {
        if (alive.expired() || !running_) return;
        tick_();
        // The tick may have stopped or destroyed this object, so both are checked before rearming.
        if (!alive.expired() && running_) schedule();
    });
}

}  // namespace tarnwick
