#include "platform/MainQueue.h"

#include <stdexcept>

namespace tarnwick {

namespace {
std::shared_ptr<MainQueue>& sharedQueue() {
    static std::shared_ptr<MainQueue> queue;
    return queue;
}
}  // namespace

MainQueue& MainQueue::shared() {
    auto& queue = sharedQueue();
    if (!queue) throw std::logic_error("MainQueue::shared used before setShared");
    return *queue;
}

void MainQueue::setShared(std::shared_ptr<MainQueue> queue) { sharedQueue() = std::move(queue); }

}  // namespace tarnwick
