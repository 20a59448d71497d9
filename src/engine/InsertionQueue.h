#pragma once
// Everything that touches the clipboard or sends keys runs one at a time, in order, so one
// paste never snapshots or restores the clipboard in the middle of another. Main thread only.
#include "platform/MainQueue.h"

#include <deque>
#include <functional>
#include <memory>

namespace tarnwick {

class InsertionQueue {
public:
    // One step; it calls `finished` once it is done with the clipboard and the keys (calls
    // after the first are ignored).
    using Insertion = std::function<void(std::function<void()> finished)>;

    explicit InsertionQueue(MainQueue& queue) : queue_(queue) {}
    InsertionQueue(const InsertionQueue&) = delete;
    InsertionQueue& operator=(const InsertionQueue&) = delete;

    // Runs `op` at once when nothing else runs, otherwise after the ones before it have
    // finished. Nothing queued runs once the queue is gone.
    void enqueue(Insertion op);
    bool busy() const { return inserting_; }

private:
    void runNext();

    MainQueue& queue_;
    std::deque<Insertion> insertions_;
    bool inserting_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tarnwick
