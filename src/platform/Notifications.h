#pragma once
// The in-process notification center: "hotkeyChanged", "pillChanged", "recordingShortcut".
// Observers are called on the main queue, in the order they were added.
#include "platform/MainQueue.h"
#include "platform/Signal.h"

#include <map>
#include <optional>
#include <string>

namespace tarnwick {

namespace notification {
inline constexpr const char* hotkeyChanged = "hotkeyChanged";
inline constexpr const char* pillChanged = "pillChanged";
inline constexpr const char* recordingShortcut = "recordingShortcut";
}  // namespace notification

class NotificationCenter {
public:
    // The object of a notification: an optional boolean ("recordingShortcut" carries one).
    using Handler = std::function<void(std::optional<bool>)>;

    explicit NotificationCenter(MainQueue& queue) : queue_(queue) {}
    MainQueue& queue() const { return queue_; }
    [[nodiscard]] Subscription observe(const std::string& name, Handler handler);
    // Delivers to the observers present when it runs, on the main queue.
    void post(const std::string& name, std::optional<bool> object = std::nullopt);

private:
    MainQueue& queue_;
    std::shared_ptr<std::map<std::string, Signal<std::optional<bool>>>> signals_ =
        std::make_shared<std::map<std::string, Signal<std::optional<bool>>>>();
};

}  // namespace tarnwick
