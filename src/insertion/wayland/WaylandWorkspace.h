#pragma once
// The focused application on a wlroots desktop, through the foreign-toplevel protocol: the
// activated toplevel's app_id, mapped to its desktop entry as on X11 (app_id is most often the
// desktop file id). Activation is asked of the compositor the same way. Wayland does not tell
// which process owns a window, so the focused process is reported with pid 0.
// Where only the ext foreign-toplevel list is offered, the windows and their applications are
// known (the names of the applications open), but not which one is active, and none can be
// activated: there is then no focused application, and the focused process is left to
// accessibility to find.
#include "insertion/AtspiAccessibility.h"
#include "insertion/DesktopEntries.h"
#include "insertion/WindowApps.h"
#include "platform/Workspace.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct wl_seat;
struct zwlr_foreign_toplevel_manager_v1;
struct ext_foreign_toplevel_list_v1;

namespace tarnwick {

class WaylandConnection;

struct ToplevelInfo {
    uint64_t id = 0;  // ours, for the handle's lifetime
    std::string appId, title;
    std::optional<DesktopEntry> entry;
    bool own = false;  // one of this program's windows
    // What it says of its application, for the rule that names it (insertion/WindowApps).
    WindowApp described() const { return {std::to_string(id), appId, "", title, entry, own}; }
    bool terminal() const { return described().terminal(); }
    RunningApp app(const std::string& ownAppId) const { return described().app(ownAppId); }
};

class WaylandWorkspace : public Workspace {
public:
    // Null when there is no compositor at `display` (WAYLAND_DISPLAY when empty) or it does
    // not list toplevels (by either protocol). `ownAppId` is this program's app_id, and its
    // bundle identifier.
    static std::shared_ptr<WaylandWorkspace> create(const std::string& display = {}, std::string ownAppId = "tarnwick",
                                                    std::shared_ptr<DesktopEntries> entries = nullptr);
    // The protocols that list toplevels, the one preferred first; one of them is needed.
    static const std::vector<std::string>& toplevelGlobals();
    // Whether the compositor says which window is active (and lets us activate one).
    bool tracksFocus() const { return tracksFocus_; }
    ~WaylandWorkspace() override;

    std::optional<RunningApp> focusedApplication() override;
    void activate(const RunningApp& app) override;
    bool isActive(const RunningApp& app) override;
    std::string ownAppId() override { return ownAppId_; }

    std::optional<ToplevelInfo> activeWindow();
    // The active window's application (pid unknown: 0), for reading its accessibility tree.
    std::optional<FocusedProcess> focusedProcess();
    // The names of the applications with windows open, in the order they opened, without
    // duplicates and without this program.
    std::vector<std::string> runningApplications();

    struct Toplevel;

private:
    WaylandWorkspace(std::unique_ptr<WaylandConnection> connection, std::string ownAppId,
                     std::shared_ptr<DesktopEntries> entries);
    ToplevelInfo describe(uint64_t id, const std::string& appId, const std::string& title);

    friend struct WaylandWorkspaceEvents;
    std::unique_ptr<WaylandConnection> connection_;
    std::string ownAppId_;
    WindowEntries entries_;
    wl_seat* seat_ = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    ext_foreign_toplevel_list_v1* list_ = nullptr;
    bool tracksFocus_ = false;

    std::mutex mutex_;
    std::vector<Toplevel*> toplevels_;  // in the order they were announced
    uint64_t nextId_ = 1;
};

}  // namespace tarnwick
