#pragma once
// A repeating timer on the main queue, for the permission rows that follow the system's answer.
// Stopping it (or destroying it) guarantees the callback is not called again.
#include "platform/MainQueue.h"

#include <functional>
#include <memory>

namespace tarnwick {

class Poller {
public:
    Poller(MainQueue* queue, Seconds interval, std::function<void()> tick);
    ~Poller() { stop(); }
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    void start();  // no-op while running
    void stop();
    bool running() const { return running_; }

private:
    void schedule();

    MainQueue* queue_;
    Seconds interval_;
    std::function<void()> tick_;
    bool running_ = false;
    TimerHandle timer_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace tarnwick
