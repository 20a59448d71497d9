#pragma once
// Which kind of desktop session the program runs in, and which desktop, decided once at
// start-up from the session's environment. Everything that differs between X11 and Wayland
// (shortcuts, typing, the clipboard, the focused application, the floating control) and
// between desktops is chosen from this, in app/DesktopAdapters.cpp.
#include "platform/Expected.h"

#include <string>

namespace tarnwick {

enum class DesktopKind { x11, wayland };

// The desktops that have adapters of their own; `wlroots` stands for the compositors built on
// it (sway, river, labwc…) and those offering its protocols (Hyprland).
enum class Desktop { gnome, kde, wlroots, other };

struct DesktopSession {
    DesktopKind kind = DesktopKind::x11;
    Desktop desktop = Desktop::other;
};

struct SessionEnvironment {
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string display;         // DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string currentDesktop;  // XDG_CURRENT_DESKTOP
    static SessionEnvironment current();
};

// The desktop XDG_CURRENT_DESKTOP names: a colon-separated list, most specific first
// ("ubuntu:GNOME"), compared without regard to case; the first name known decides.
Desktop desktopNamed(const std::string& currentDesktop);

// A Wayland session when it names a Wayland display (XWayland's DISPLAY is beside it there),
// X11 when only an X display is set. Neither: an error to show.
Expected<DesktopKind> chooseDesktop(const SessionEnvironment& environment);
// The kind as chooseDesktop decides it, and the desktop.
Expected<DesktopSession> chooseSession(const SessionEnvironment& environment);

}  // namespace tarnwick
