#pragma once
// The focused application on an EWMH desktop: the window in _NET_ACTIVE_WINDOW, its WM_CLASS
// and _NET_WM_PID, and the name its desktop entry gives it. Activation asks the window manager
// through a _NET_ACTIVE_WINDOW message. Trust for synthesized input is the XTest extension.
#include "insertion/AtspiAccessibility.h"
#include "insertion/DesktopEntries.h"
#include "insertion/WindowApps.h"
#include "platform/Workspace.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace tarnwick {

struct WindowInfo {
    unsigned long window = 0;
    int pid = 0;  // 0 when the window does not say
    std::string instance, wmClass;
    std::optional<DesktopEntry> entry;
    bool own = false;  // one of this program's windows
    // What it says of its application, for the rule that names it (insertion/WindowApps).
    WindowApp described() const;
    bool terminal() const { return described().terminal(); }
    RunningApp app(const std::string& ownAppId) const { return described().app(ownAppId); }
};

class X11Workspace : public Workspace {
public:
    // Null when there is no X server. `ownClass` is this program's WM_CLASS class, and its
    // bundle identifier.
    static std::shared_ptr<X11Workspace> create(std::string ownClass = "tarnwick",
                                                std::shared_ptr<DesktopEntries> entries = nullptr);
    ~X11Workspace() override;

    std::optional<RunningApp> focusedApplication() override;
    void activate(const RunningApp& app) override;
    bool isActive(const RunningApp& app) override;
    std::string ownAppId() override { return ownClass_; }

    std::optional<WindowInfo> activeWindow();
    // The active window's process, for reading its accessibility tree.
    std::optional<FocusedProcess> focusedProcess();
    // The names of the applications with regular windows open, in stacking-list order,
    // without duplicates and without this program.
    std::vector<std::string> runningApplications();

private:
    X11Workspace(Display* display, std::string ownClass, std::shared_ptr<DesktopEntries> entries);
    unsigned long activeWindowId();
    std::optional<WindowInfo> windowInfo(unsigned long window);
    Display* display_;
    std::string ownClass_;
    WindowEntries entries_;
};

// Trusted when the X server accepts synthesized input (XTest). Without an X server (a pure
// Wayland session) nothing can be typed for the user.
class X11AccessibilityTrust : public AccessibilityTrust {
public:
    X11AccessibilityTrust() = default;
    ~X11AccessibilityTrust() override;
    X11AccessibilityTrust(const X11AccessibilityTrust&) = delete;
    X11AccessibilityTrust& operator=(const X11AccessibilityTrust&) = delete;
    bool isTrusted() override;
    std::string whyUntrusted() const override;

private:
    Display* display_ = nullptr;
};

}  // namespace tarnwick
