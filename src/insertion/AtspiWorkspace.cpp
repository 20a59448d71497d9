/*
 * Answers which application has the focus from the process last reported active on the
 * accessibility bus. Both queries take that process from atspi_ and pass it through describe(),
 * which adds the program name and the matching desktop entry.
 */
#include "insertion/AtspiWorkspace.h"

#include <unistd.h>

#include <fstream>

namespace tarnwick {

namespace {

// The kernel cuts this name to 15 characters; it is empty when the process has already gone.
std::string programOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

AtspiWorkspace::AtspiWorkspace(MainQueue& queue)
    : atspi_(queue), entries_(std::make_shared<DesktopEntries>(DesktopEntries::standardFolders())) {
    atspi_.activeApplication();  // follows the window events from now on
}

WindowApp AtspiWorkspace::described(const AtspiSelection::App& active, bool own, const std::string& program,
                                    WindowEntries& entries) {
    WindowApp app{std::to_string(active.pid), active.name, "", "", std::nullopt, own};
    if (!own) app.entry = entries.match(active.name, active.name, program);
    return app;
}

WindowApp AtspiWorkspace::describe(const AtspiSelection::App& active) {
    const bool own = active.pid == ::getpid();
    // Read before the lock is taken, so the mutex covers only the entries_ lookup.
    const std::string program = !own && active.pid > 0 ? programOf(active.pid) : std::string();
    std::lock_guard lock(mutex_);
    return described(active, own, program, entries_);
}

std::optional<RunningApp> AtspiWorkspace::focusedApplication() {
    auto active = atspi_.activeApplication();
    // No active application known yet gives an empty RunningApp, not nullopt.
    if (!active) return RunningApp{};
    return describe(*active).app(ownAppId());
}

std::optional<FocusedProcess> AtspiWorkspace::focusedProcess() {
    auto active = atspi_.activeApplication();
    if (!active) return FocusedProcess{};
    return FocusedProcess{active->pid, describe(*active).terminal()};
}

}  // namespace tarnwick
