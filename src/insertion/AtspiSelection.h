#pragma once
// The text selected in the focused object of an application, read through AT-SPI. The queries
// run on a worker thread with its own GLib context (GLib's headers stay out of this header:
// they clash with Qt's keywords), so an application that never answers cannot block us.
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct _AtspiAccessible;

namespace tarnwick {

class AtspiSelection {
public:
    explicit AtspiSelection(MainQueue& queue);
    ~AtspiSelection();
    AtspiSelection(const AtspiSelection&) = delete;
    AtspiSelection& operator=(const AtspiSelection&) = delete;

    // The selection of the focused object of the process `pid` (0: of the application with
    // the active window), or nothing when there is none or no answer came within `limit`.
    // `done` runs on the main queue.
    void selectedText(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done);
    // The last few characters before the caret of the focused object, or before its selection
    // (which a paste replaces); "" at its start; nothing when there is no readable text or no
    // answer came within `limit`.
    void textBeforeCaret(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done);

    // The application whose window was last reported active on the accessibility bus (its
    // windows' activate and deactivate events, followed from the first call on), or nothing
    // while none is known. For desktops that tell apps nothing about other windows. Any thread.
    struct App {
        int pid = 0;
        std::string name;  // the application's accessible name, where known (its program name, mostly)
        bool operator==(const App&) const = default;
    };
    std::optional<App> activeApplication();

    struct Worker;

private:
    // Reads the focused object of the process `pid` with `read`.
    using Reader = std::optional<std::string> (*)(_AtspiAccessible*);
    void ask(int pid, Seconds limit, Reader read, std::function<void(std::optional<std::string>)> done);

    MainQueue& queue_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace tarnwick
