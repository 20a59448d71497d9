/*
 * Answers each question about the active X11 window from a fresh look at the workspace. The text
 * lookups hand its process id, the time limit and the callback to AT-SPI. The terminal check needs
 * no process id.
 */
#include "insertion/X11Accessibility.h"

namespace tarnwick {

void X11Accessibility::selectedText(std::function<void(std::optional<std::string>)> done) {
    auto window = workspace_ ? workspace_->activeWindow() : std::nullopt;
    if (!window || window->pid <= 0) {
        // Without a process id AT-SPI has no application to ask; the empty answer goes through
        // `queue_`.
        queue_.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    atspi_.selectedText(window->pid, limit_, std::move(done));
}

void X11Accessibility::textBeforeCaret(std::function<void(std::optional<std::string>)> done) {
    auto window = workspace_ ? workspace_->activeWindow() : std::nullopt;
    if (!window || window->pid <= 0) {
        queue_.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    atspi_.textBeforeCaret(window->pid, limit_, std::move(done));
}

bool X11Accessibility::focusedIsTerminal() {
    auto window = workspace_ ? workspace_->activeWindow() : std::nullopt;
    return window && window->terminal();
}

}  // namespace tarnwick
