/*
 * Turns the session's environment variables into a choice of display system, Wayland or X11, and
 * of desktop. Only the display system can fail to be found; an unknown desktop is simply `other`.
 */
#include "app/DesktopSession.h"

#include <cctype>
#include <cstdlib>

namespace tarnwick {

SessionEnvironment SessionEnvironment::current() {
    auto get = [](const char* name) {
        // getenv returns null for an unset variable, which std::string can't take; unset and empty
        // look alike from here on.
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    return {get("WAYLAND_DISPLAY"), get("DISPLAY"), get("XDG_SESSION_TYPE"), get("XDG_CURRENT_DESKTOP")};
}

// Takes a colon-separated list, where the first known name wins: "ubuntu:GNOME" passes over
// "ubuntu", then matches "gnome" once lowercased.
Desktop desktopNamed(const std::string& currentDesktop) {
    static const std::pair<const char*, Desktop> known[] = {
        {"gnome", Desktop::gnome},      {"kde", Desktop::kde},       {"sway", Desktop::wlroots},
        {"hyprland", Desktop::wlroots}, {"river", Desktop::wlroots}, {"wayfire", Desktop::wlroots},
        {"labwc", Desktop::wlroots},    {"dwl", Desktop::wlroots},   {"wlroots", Desktop::wlroots},
    };
    size_t start = 0;
    while (start < currentDesktop.size()) {
        size_t end = currentDesktop.find(':', start);
        if (end == std::string::npos) end = currentDesktop.size();
        std::string name = currentDesktop.substr(start, end - start);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& [known_name, desktop] : known)
            if (name == known_name) return desktop;
        // After the last name `end` is the size, so this lands past it and ends the loop.
        start = end + 1;
    }
    return Desktop::other;
}

Expected<DesktopKind> chooseDesktop(const SessionEnvironment& environment) {
    // Comes before DISPLAY, since a Wayland session with Xwayland sets both.
    if (!environment.waylandDisplay.empty()) return DesktopKind::wayland;
    // The compositor's socket has its default name when the session does not spell it out.
    if (environment.sessionType == "wayland" && environment.display.empty()) return DesktopKind::wayland;
    // Also taken when the session type says "wayland" but only DISPLAY is set.
    if (!environment.display.empty()) return DesktopKind::x11;
    return TarnwickError{
        "no desktop session found (neither WAYLAND_DISPLAY nor DISPLAY is set). Start Tarnwick from your desktop, "
        "on Wayland or X11."};
}

Expected<DesktopSession> chooseSession(const SessionEnvironment& environment) {
    auto kind = chooseDesktop(environment);
    if (!kind) return kind.error();
    return DesktopSession{kind.value(), desktopNamed(environment.currentDesktop)};
}

}  // namespace tarnwick
