/*
 * Runs operations strictly one after another: enqueue starts one when idle, and its finished
 * callback posts the step that starts the next.
 */
#include "engine/InsertionQueue.h"

namespace tarnwick {

void InsertionQueue::enqueue(Insertion op) {
    insertions_.push_back(std::move(op));
    if (!inserting_) runNext();
}

void InsertionQueue::runNext() {
    if (insertions_.empty()) {
        inserting_ = false;
        return;
    }
    inserting_ = true;
    Insertion op = std::move(insertions_.front());
    insertions_.pop_front();
    auto called = std::make_shared<bool>(false);
    // Expires with this object, so a step still posted then does not call runNext on it.
    std::weak_ptr<int> alive = alive_;
    MainQueue* queue = &queue_;
    op([called, alive, queue, this] {
        if (*called) return;
        *called = true;
        // Posted, so a chain of instant completions never nests.
        queue->post([alive, this] {
            if (!alive.expired()) runNext();
        });
    });
}

}  // namespace tarnwick
