#pragma once
// A MainQueue driven by hand: nothing runs until the owner drains it, and time only moves
// when advanced. Lets tests check a 12 s race or a 0.3 s threshold exactly and instantly.
#include "platform/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace tarnwick {

class ManualQueue : public MainQueue {
public:
    void post(std::function<void()> fn) override;
    TimerHandle after(Seconds delay, std::function<void()> fn) override;
    TimePoint now() const override;

    // Runs every posted task, including ones posted meanwhile. Returns how many ran.
    int drain();
    // Moves virtual time forward, firing due timers in order and draining after each.
    void advance(Seconds by);
    // Drains, then waits (real time, at most `limit`) for posts from other threads, until
    // `done` holds. For tests whose background work runs on real threads.
    bool waitUntil(const std::function<bool()>& done, Seconds limit = Seconds(10));
    size_t pendingTimers() const;

private:
    struct Timer {
        std::function<void()> fn;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    std::multimap<TimePoint, Timer> timers_;
    TimePoint now_{};
};

}  // namespace tarnwick
