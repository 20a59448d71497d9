#pragma once
// What the inserter needs to know about the focused application on X11: its AT-SPI selection
// and whether it is a terminal.
#include "insertion/AtspiSelection.h"
#include "insertion/InsertionServices.h"
#include "insertion/X11Workspace.h"

namespace tarnwick {

class X11Accessibility : public Accessibility {
public:
    X11Accessibility(MainQueue& queue, std::shared_ptr<X11Workspace> workspace, Seconds limit = Seconds(0.5))
        : queue_(queue), workspace_(std::move(workspace)), atspi_(queue), limit_(limit) {}
    void selectedText(std::function<void(std::optional<std::string>)> done) override;
    void textBeforeCaret(std::function<void(std::optional<std::string>)> done) override;
    bool focusedIsTerminal() override;

private:
    MainQueue& queue_;
    std::shared_ptr<X11Workspace> workspace_;
    AtspiSelection atspi_;
    Seconds limit_;
};

}  // namespace tarnwick
