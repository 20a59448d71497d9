/*
 * Keeps one Signal per name; post() queues a task that looks the signal up when it runs and holds
 * the map only weakly.
 */
#include "platform/Notifications.h"

namespace tarnwick {

Subscription NotificationCenter::observe(const std::string& name, Handler handler) {
    return (*signals_)[name].connect(std::move(handler));
}

void NotificationCenter::post(const std::string& name, std::optional<bool> object) {
    std::weak_ptr<std::map<std::string, Signal<std::optional<bool>>>> weak = signals_;
    queue_.post([weak, name, object] {
        // The locked pointer keeps the map alive while observers run, even if one destroys the
        // center.
        auto signals = weak.lock();
        if (!signals) return;
        auto it = signals->find(name);
        if (it != signals->end()) it->second.emit(object);
    });
}

}  // namespace tarnwick
