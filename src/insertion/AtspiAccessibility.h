#pragma once
// What the inserter needs to know about the focused application: its AT-SPI selection, the text
// before its caret and whether it is a terminal. AT-SPI is the same on X11 and Wayland; only
// the way to find the focused application's process differs, so the platform hands it in.
#include "insertion/AtspiSelection.h"
#include "insertion/InsertionServices.h"
#include "platform/MainQueue.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The focused application as far as the desktop tells. `pid` is 0 when it does not say, in
// which case the accessibility tree is searched for the focused object.
struct FocusedProcess {
    int pid = 0;
    bool terminal = false;
    std::vector<std::string> names;  // class, instance, app id, desktop id
    std::string window;              // the focused window, told apart from others
};

class AtspiAccessibility : public Accessibility {
public:
    using Focused = std::function<std::optional<FocusedProcess>()>;
    AtspiAccessibility(MainQueue& queue, Focused focused, Seconds limit = Seconds(0.5))
        : queue_(queue), focused_(std::move(focused)), atspi_(queue), limit_(limit) {}
    void selectedText(std::function<void(std::optional<std::string>)> done) override;
    void textBeforeCaret(std::function<void(std::optional<std::string>)> done) override;
    bool focusedIsTerminal() override;
    std::optional<FocusedTerminal> focusedTerminal() override;

    // The desktop's accessibility switch, which Qt applications read when they start (their
    // text is hidden from us while it is off). Reading it or changing it never blocks; `done`
    // gets the value, or nothing when the desktop has no accessibility bus or did not answer.
    void toolkitAccessibility(std::function<void(std::optional<bool>)> done);
    void setToolkitAccessibility(bool on, std::function<void(std::optional<bool>)> done);

private:
    MainQueue& queue_;
    Focused focused_;
    AtspiSelection atspi_;
    Seconds limit_;
};

}  // namespace tarnwick
