/*
 * Keeps posted tasks in arrival order and timers sorted by due time, both under one mutex.
 * advance() steps the virtual clock from one due timer to the next and drains tasks in between,
 * while waitUntil() sleeps in real time until another thread posts. Callbacks run with the mutex
 * released, so they may post or schedule again.
 */
#include "platform/ManualQueue.h"

namespace tarnwick {

void ManualQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(fn));
    }
    posted_.notify_all();
}

TimerHandle ManualQueue::after(Seconds delay, std::function<void()> fn) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    auto due = now_ + std::chrono::duration_cast<Clock::duration>(delay < Seconds(0) ? Seconds(0) : delay);
    timers_.emplace(due, Timer{std::move(fn), cancelled});
    return TimerHandle(cancelled);
}

TimePoint ManualQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int ManualQueue::drain() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

void ManualQueue::advance(Seconds by) {
    drain();
    TimePoint end;
    {
        std::lock_guard lock(mutex_);
        end = now_ + std::chrono::duration_cast<Clock::duration>(by);
    }
    for (;;) {
        Timer timer;
        {
            std::lock_guard lock(mutex_);
            auto first = timers_.begin();
            if (first == timers_.end() || first->first > end) {
                now_ = end;
                break;
            }
            // The clock moves before the callback runs, so a timer set inside it counts from this
            // due time. Advancing 3 s over a 1 s timer that sets another 1 s timer fires both, at
            // 1 s and 2 s.
            now_ = first->first;
            timer = std::move(first->second);
            timers_.erase(first);
        }
        if (!timer.cancelled->load()) timer.fn();
        drain();
    }
    drain();
}

bool ManualQueue::waitUntil(const std::function<bool()>& done, Seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    for (;;) {
        drain();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // The predicate catches a task posted between drain() and taking the lock, whose
        // notification has already passed.
        if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
            lock.unlock();
            drain();
            return done();
        }
    }
}

size_t ManualQueue::pendingTimers() const {
    std::lock_guard lock(mutex_);
    size_t live = 0;
    // A cancelled timer stays in the map until its due time is reached, so the map's size would
    // count too many.
    for (auto& [due, timer] : timers_) live += timer.cancelled->load() ? 0 : 1;
    return live;
}

}  // namespace tarnwick
