/*
 * Both accessors forward to one SharedInstance slot; shared() throws std::logic_error until
 * setShared() has stored a queue.
 */
#include "platform/MainQueue.h"

#include "platform/SharedInstance.h"

namespace tarnwick {

MainQueue& MainQueue::shared() { return SharedInstance<MainQueue>::get("MainQueue"); }

void MainQueue::setShared(std::shared_ptr<MainQueue> queue) { SharedInstance<MainQueue>::set(std::move(queue)); }

}  // namespace tarnwick
