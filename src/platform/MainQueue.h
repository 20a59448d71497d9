#pragma once
// The one thread the product's rules run on. Asynchronous steps are continuations scheduled
// here; background work reports back only by posting. The desktop program implements it on the
// Qt event loop, tests on a manual queue with virtual time.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A scheduled timer; cancelling it (or dropping every copy and calling cancel) keeps it from
// firing. Cheap to copy; all copies refer to the same timer.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() const {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return !cancelled_ || cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Runs fn on the main thread soon. Safe to call from any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn on the main thread after delay unless the handle is cancelled first.
    virtual TimerHandle after(Seconds delay, std::function<void()> fn) = 0;
    virtual TimePoint now() const = 0;

    // The queue of the running program (set once at start-up).
    static MainQueue& shared();
    static void setShared(std::shared_ptr<MainQueue> queue);
};

}  // namespace tarnwick
