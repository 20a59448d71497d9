#pragma once
// Which application a window belongs to, as users see it: the rule every window list (X11's
// client list, Wayland's toplevels) applies to what a window says of itself (its WM_CLASS or
// app_id) and the desktop entries installed.
#include "insertion/DesktopEntries.h"
#include "platform/Workspace.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct WindowApp {
    std::string identifier;  // the window, as its workspace names it
    std::string appClass;    // WM_CLASS class, or the Wayland app_id
    std::string instance;    // WM_CLASS instance (X11 only)
    std::string title;       // the last resort for a name (Wayland only)
    std::optional<DesktopEntry> entry;
    bool own = false;  // one of this program's windows

    // Its entry says so, or its class or instance is a known terminal's.
    bool terminal() const;
    // The desktop entry's id and name, else the window's class (or instance, or title).
    // This program's own windows carry `ownAppId`.
    RunningApp app(const std::string& ownAppId) const;
};

// Whether a window's class is this program's (`ownClass`), compared without regard to case.
bool isOwnClass(std::string_view appClass, std::string_view ownClass);

// The names of the applications of `windows` in their order, once each, without this program's.
std::vector<std::string> applicationNames(const std::vector<WindowApp>& windows, const std::string& ownAppId);

// The desktop entries windows are matched with, read again when a window matches none (an
// application installed since), at most every 30 seconds.
class WindowEntries {
public:
    explicit WindowEntries(std::shared_ptr<DesktopEntries> entries);
    std::optional<DesktopEntry> match(std::string_view instance, std::string_view wmClass, std::string_view program = {});

private:
    std::shared_ptr<DesktopEntries> entries_;
    std::chrono::steady_clock::time_point lastReload_ = std::chrono::steady_clock::now();
};

}  // namespace tarnwick
