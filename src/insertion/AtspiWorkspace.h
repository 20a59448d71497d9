#pragma once
// The focused application on desktops whose compositor tells apps nothing about other windows
// (GNOME, KDE Plasma): the one whose window the accessibility bus last reported active, named as
// its desktop entry names it. Apps that don't speak accessibility stay unknown ("Everywhere
// else" applies to them), and so does everything until the first window event after start.
#include "insertion/AtspiAccessibility.h"
#include "insertion/DesktopEntries.h"
#include "insertion/WindowApps.h"
#include "platform/Workspace.h"

#include <mutex>
#include <string>

namespace tarnwick {

class AtspiWorkspace : public Workspace {
public:
    explicit AtspiWorkspace(MainQueue& queue);
    std::optional<RunningApp> focusedApplication() override;
    // No way to raise another application's window here: the text goes where the focus is.
    void activate(const RunningApp&) override {}
    bool isActive(const RunningApp&) override { return true; }
    std::string ownAppId() override { return "tarnwick"; }
    // For the accessibility reader: the active application's process.
    std::optional<FocusedProcess> focusedProcess();

    // The active application as the rule of every window list takes it: identified by its
    // process, its accessible name in place of a class, matched with an entry by that name or
    // by `program` (what the process runs). Ours (`own`) carry no entry.
    static WindowApp described(const AtspiSelection::App& active, bool own, const std::string& program,
                               WindowEntries& entries);

private:
    WindowApp describe(const AtspiSelection::App& active);
    AtspiSelection atspi_;
    std::mutex mutex_;
    WindowEntries entries_;
};

}  // namespace tarnwick
