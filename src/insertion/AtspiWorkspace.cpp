#include "insertion/AtspiWorkspace.h"

#include <unistd.h>

#include <fstream>

namespace tarnwick {

namespace {

std::string programOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

AtspiWorkspace::AtspiWorkspace(MainQueue& queue) : atspi_(queue), entries_(DesktopEntries::standardFolders()) {
    atspi_.activeApplication();  // follows the window events from now on
}

std::optional<RunningApp> AtspiWorkspace::focusedApplication() {
    auto active = atspi_.activeApplication();
    if (!active) return RunningApp{};
    if (active->pid == ::getpid()) return RunningApp{std::to_string(active->pid), ownAppId(), "Tarnwick"};
    std::optional<DesktopEntry> entry;
    {
        std::lock_guard lock(mutex_);
        entry = entries_.match(active->name, active->name, active->pid > 0 ? programOf(active->pid) : std::string());
    }
    if (entry) return RunningApp{std::to_string(active->pid), entry->id, entry->name};
    return RunningApp{std::to_string(active->pid), active->name, active->name};
}

std::optional<FocusedProcess> AtspiWorkspace::focusedProcess() {
    auto active = atspi_.activeApplication();
    if (!active) return FocusedProcess{};
    bool terminal = false;
    {
        std::lock_guard lock(mutex_);
        if (auto entry = entries_.match(active->name, active->name, active->pid > 0 ? programOf(active->pid) : ""))
            terminal = entry->terminal;
    }
    return FocusedProcess{active->pid, terminal};
}

}  // namespace tarnwick
