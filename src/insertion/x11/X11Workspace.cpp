#include "insertion/x11/X11Workspace.h"

#include <algorithm>

#include "shortcuts/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace tarnwick {

namespace {

// One 32-bit-format property value (a window or a cardinal), or 0.
unsigned long cardinalProperty(Display* d, Window w, const char* name, Atom type) {
    Atom property = XInternAtom(d, name, False);
    Atom actualType;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actualType, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

std::string programOf(int pid) {
    if (pid <= 0) return {};
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : exe.filename().string();
}
}  // namespace

WindowApp WindowInfo::described() const { return {std::to_string(window), wmClass, instance, "", entry, own}; }

std::shared_ptr<X11Workspace> X11Workspace::create(std::string ownClass, std::shared_ptr<DesktopEntries> entries) {
    Display* display = x11::openDisplay();
    if (!display) return nullptr;
    if (!entries) entries = std::make_shared<DesktopEntries>(DesktopEntries::standardFolders());
    return std::shared_ptr<X11Workspace>(new X11Workspace(display, std::move(ownClass), std::move(entries)));
}

X11Workspace::X11Workspace(Display* display, std::string ownClass, std::shared_ptr<DesktopEntries> entries)
    : display_(display), ownClass_(std::move(ownClass)), entries_(std::move(entries)) {}

X11Workspace::~X11Workspace() { x11::closeDisplay(display_); }

unsigned long X11Workspace::activeWindowId() {
    x11::ErrorTrap trap(display_);
    return cardinalProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
}

std::optional<FocusedProcess> X11Workspace::focusedProcess() {
    auto window = activeWindow();
    if (!window) return std::nullopt;
    FocusedProcess focused{
        window->pid, window->terminal(), {window->wmClass, window->instance}, std::to_string(window->window)};
    if (window->entry) focused.names.push_back(window->entry->id);
    return focused;
}

std::optional<WindowInfo> X11Workspace::activeWindow() {
    Window window = activeWindowId();
    if (!window) return std::nullopt;
    return windowInfo(window);
}

std::vector<std::string> X11Workspace::runningApplications() {
    std::vector<unsigned long> windows;
    {
        x11::ErrorTrap trap(display_);
        Atom property = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        Atom actualType;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 4096, False, XA_WINDOW, &actualType,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            auto* ids = reinterpret_cast<unsigned long*>(data);
            windows.assign(ids, ids + count);
        }
        if (data) XFree(data);
    }
    Atom normal = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    std::vector<WindowApp> regular;
    for (unsigned long window : windows) {
        unsigned long type;
        {
            x11::ErrorTrap trap(display_);
            type = cardinalProperty(display_, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        }
        // Regular application windows only: no docks, panels, menus or our own panel.
        if (type != 0 && type != normal) continue;
        if (auto info = windowInfo(window)) regular.push_back(info->described());
    }
    return applicationNames(regular, ownClass_);
}

std::optional<WindowInfo> X11Workspace::windowInfo(unsigned long window) {
    WindowInfo info;
    info.window = window;
    {
        // The window may be gone by now; its properties then simply read as absent.
        x11::ErrorTrap trap(display_);
        info.pid = static_cast<int>(cardinalProperty(display_, window, "_NET_WM_PID", XA_CARDINAL));
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display_, window, &hint)) {
            if (hint.res_name) info.instance = hint.res_name;
            if (hint.res_class) info.wmClass = hint.res_class;
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (trap.sync() != 0 && info.wmClass.empty() && info.instance.empty() && info.pid == 0) return std::nullopt;
    }
    info.own = (info.pid != 0 && info.pid == getpid()) || isOwnClass(info.wmClass, ownClass_);
    info.entry = entries_.match(info.instance, info.wmClass, programOf(info.pid));
    return info;
}

std::optional<RunningApp> X11Workspace::focusedApplication() {
    auto info = activeWindow();
    if (!info) return std::nullopt;
    return info->app(ownClass_);
}

void X11Workspace::activate(const RunningApp& app) {
    Window window = std::strtoul(app.identifier.c_str(), nullptr, 10);
    if (!window) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager-like tool: a user's request, not focus stealing
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    x11::ErrorTrap trap(display_);
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    trap.sync();
}

bool X11Workspace::isActive(const RunningApp& app) {
    return !app.identifier.empty() && std::to_string(activeWindowId()) == app.identifier;
}

X11AccessibilityTrust::~X11AccessibilityTrust() { x11::closeDisplay(display_); }

std::string X11AccessibilityTrust::whyUntrusted() const {
    return "Tarnwick can't type here: the X server doesn't offer XTest. Log in to an X11 session, then try again.";
}

bool X11AccessibilityTrust::isTrusted() {
    // Without a server yet (started before the session was up), try again next time.
    if (!display_) display_ = x11::openDisplay();
    if (!display_) return false;
    int event, error, major, minor;
    return XTestQueryExtension(display_, &event, &error, &major, &minor);
}

}  // namespace tarnwick
