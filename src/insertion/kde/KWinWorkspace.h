#pragma once
// The focused application on KDE Plasma, whose compositor (KWin) lists no windows to other
// programs over Wayland: a small KWin script, loaded through KWin's scripting service on the
// session bus, tells us of every change of the active window (its desktop file name, window
// class, title and process id) and of the windows open, by calling an object we offer on the
// bus. The process id lets the selection be read through AT-SPI from the right application.
#include "insertion/AtspiAccessibility.h"
#include "insertion/DesktopEntries.h"
#include "insertion/WindowApps.h"
#include "platform/Workspace.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct KWinWindow {
    std::string id;           // KWin's own id for the window
    std::string desktopFile;  // its desktop file name (Wayland app_id), may be empty
    std::string windowClass;  // its resource class
    std::string caption;
    int pid = 0;
    // The application's identity: the desktop file name, else the class.
    std::string appId() const { return desktopFile.empty() ? windowClass : desktopFile; }
    // The window as the rule of every window list takes it: its identity in place of a class,
    // the resource class as its second name and the caption as the last resort. Ours when
    // either names this program (`ownAppId`); ours are not matched with an entry.
    WindowApp described(const std::string& ownAppId, WindowEntries& entries) const;
};

class KWinWorkspace : public Workspace {
public:
    // Null when there is no session bus, KWin's scripting service is not on it, or the script
    // did not report within `firstReport`. `ownAppId` is this program's app_id.
    static std::shared_ptr<KWinWorkspace> create(std::string ownAppId = "tarnwick",
                                                 std::shared_ptr<DesktopEntries> entries = nullptr,
                                                 std::chrono::milliseconds firstReport = std::chrono::seconds(3));
    ~KWinWorkspace() override;

    std::optional<RunningApp> focusedApplication() override;
    // KWin does not let a program raise another's window: asking is left to the user.
    void activate(const RunningApp&) override {}
    bool isActive(const RunningApp& app) override;
    std::string ownAppId() override { return ownAppId_; }

    std::optional<KWinWindow> activeWindow() const;
    std::optional<FocusedProcess> focusedProcess();
    // The names of the applications with windows open, without duplicates and without this program.
    std::vector<std::string> runningApplications();

    struct State;

private:
    KWinWorkspace() = default;
    std::shared_ptr<State> state_;
    std::string ownAppId_;
    std::unique_ptr<WindowEntries> entries_;
};

}  // namespace tarnwick
