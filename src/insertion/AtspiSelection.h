#pragma once
// The text selected in the focused object of an application, and the text before its caret,
// read through AT-SPI. Everything AT-SPI is done on one worker thread of ours that speaks D-Bus
// over private connections (no accessibility library, nothing on the default GLib context the
// UI runs), every call carrying a time limit and a cancellation the main thread pulls when the
// answer is late: no application, bus or registry can block the caller. GLib's headers stay out
// of this header (they clash with Qt's keywords).
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class AtspiSelection {
public:
    explicit AtspiSelection(MainQueue& queue);
    ~AtspiSelection();
    AtspiSelection(const AtspiSelection&) = delete;
    AtspiSelection& operator=(const AtspiSelection&) = delete;

    // The selection of the focused object of the process `pid` (0: of the application with
    // the active window), or nothing when there is none or no answer came within `limit`.
    // `done` runs on the main queue, exactly once.
    void selectedText(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done);
    // The last few characters before the caret of the focused object, or before its selection
    // (which a paste replaces); "" at its start; nothing when there is no readable text or no
    // answer came within `limit`.
    void textBeforeCaret(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done);

    // The desktop-wide accessibility switch (org.a11y.Status IsEnabled on the session bus),
    // which toolkits that keep accessibility off by default (Qt) read when they start.
    // `done` gets the value (after the change, when one was asked for), or nothing when the
    // desktop has no accessibility bus or did not answer within `limit`.
    void toolkitAccessibility(std::optional<bool> set, Seconds limit, std::function<void(std::optional<bool>)> done);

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
    struct Job;

private:
    enum class Read { selection, beforeCaret };
    void ask(int pid, Seconds limit, Read read, std::function<void(std::optional<std::string>)> done);

    MainQueue& queue_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace tarnwick
