#include "app/DesktopSession.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(DesktopSession, ChosenFromTheSessionsEnvironment) {
    struct Case {
        SessionEnvironment environment;
        std::optional<DesktopKind> kind;
    };
    const Case cases[] = {
        {{"wayland-0", "", "wayland"}, DesktopKind::wayland},
        {{"wayland-1", ":0", "wayland"}, DesktopKind::wayland},  // XWayland beside it
        {{"/run/user/1000/wayland-0", ":1", ""}, DesktopKind::wayland},
        {{"", "", "wayland"}, DesktopKind::wayland},  // the default socket name
        {{"", ":0", "x11"}, DesktopKind::x11},
        {{"", ":0", ""}, DesktopKind::x11},
        {{"", ":0", "wayland"}, DesktopKind::x11},  // only the X display is reachable
        {{"", "", "tty"}, std::nullopt},
        {{"", "", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.waylandDisplay + "|" + c.environment.display + "|" + c.environment.sessionType);
        auto kind = chooseDesktop(c.environment);
        ASSERT_EQ(kind.ok(), c.kind.has_value());
        if (c.kind) EXPECT_EQ(kind.value(), *c.kind);
        else EXPECT_NE(kind.error().message.find("WAYLAND_DISPLAY nor DISPLAY"), std::string::npos);
    }
}

// The adapters of one desktop are chosen by this, so every way a session spells its desktop
// must land on the same one.
TEST(DesktopSession, TheDesktopIsNamedByXdgCurrentDesktop) {
    struct Row {
        const char* name;
        std::string currentDesktop;
        Desktop desktop;
    };
    const Row rows[] = {
        {"GNOME", "GNOME", Desktop::gnome},
        {"Ubuntu's GNOME", "ubuntu:GNOME", Desktop::gnome},
        {"GNOME Flashback", "GNOME-Flashback:GNOME", Desktop::gnome},
        {"GNOME Classic", "GNOME-Classic:GNOME", Desktop::gnome},
        {"KDE Plasma", "KDE", Desktop::kde},
        {"case does not matter", "kde", Desktop::kde},
        {"sway", "sway", Desktop::wlroots},
        {"Hyprland", "Hyprland", Desktop::wlroots},
        {"river", "river", Desktop::wlroots},
        {"Wayfire", "Wayfire", Desktop::wlroots},
        {"labwc", "labwc:wlroots", Desktop::wlroots},
        {"the first known name decides", "sway:GNOME", Desktop::wlroots},
        {"unknown names are passed over", "Budgie:GNOME", Desktop::gnome},
        {"XFCE", "XFCE", Desktop::other},
        {"a name that only starts like one", "GNOME-Flashback", Desktop::other},
        {"empty parts", "::KDE", Desktop::kde},
        {"unset", "", Desktop::other},
    };
    for (const auto& row : rows) EXPECT_EQ(desktopNamed(row.currentDesktop), row.desktop) << row.name;
}

TEST(DesktopSession, TheSessionCarriesTheKindAndTheDesktop) {
    auto session = chooseSession({"wayland-0", "", "wayland", "ubuntu:GNOME"});
    ASSERT_TRUE(session);
    EXPECT_EQ(session.value().kind, DesktopKind::wayland);
    EXPECT_EQ(session.value().desktop, Desktop::gnome);
    auto none = chooseSession({"", "", "", "KDE"});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message.find("WAYLAND_DISPLAY nor DISPLAY"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
