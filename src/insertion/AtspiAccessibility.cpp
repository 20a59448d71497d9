/*
 * Answers questions about the focused application by calling focused_ afresh each time, then
 * either hands its pid to the AT-SPI reader, which answers later, or reads the terminal details
 * straight from the result.
 */
#include "insertion/AtspiAccessibility.h"

namespace tarnwick {

void AtspiAccessibility::selectedText(std::function<void(std::optional<std::string>)> done) {
    auto focused = focused_ ? focused_() : std::nullopt;
    if (!focused) {
        // Posted, so done never runs inside this call, just as when the AT-SPI reader answers.
        queue_.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    atspi_.selectedText(focused->pid, limit_, std::move(done));
}

void AtspiAccessibility::textBeforeCaret(std::function<void(std::optional<std::string>)> done) {
    auto focused = focused_ ? focused_() : std::nullopt;
    if (!focused) {
        queue_.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    atspi_.textBeforeCaret(focused->pid, limit_, std::move(done));
}

void AtspiAccessibility::toolkitAccessibility(std::function<void(std::optional<bool>)> done) {
    // With nullopt nothing is written; the switch is only read.
    atspi_.toolkitAccessibility(std::nullopt, Seconds(3), std::move(done));
}

void AtspiAccessibility::setToolkitAccessibility(bool on, std::function<void(std::optional<bool>)> done) {
    // The switch is read back after the write, so done gets what the desktop then reports.
    atspi_.toolkitAccessibility(on, Seconds(3), std::move(done));
}

bool AtspiAccessibility::focusedIsTerminal() {
    auto focused = focused_ ? focused_() : std::nullopt;
    return focused && focused->terminal;
}

std::optional<FocusedTerminal> AtspiAccessibility::focusedTerminal() {
    auto focused = focused_ ? focused_() : std::nullopt;
    if (!focused || !focused->terminal) return std::nullopt;
    return FocusedTerminal{focused->names, focused->window};
}

}  // namespace tarnwick
