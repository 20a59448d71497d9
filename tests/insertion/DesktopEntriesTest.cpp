/*
 * Checks how desktop entry text is turned into applications and how a window's names are matched
 * to one of them. The first test feeds text straight to the parser. The second writes entry files
 * into two folders under a temporary home, builds the lookup over them and asks it for windows by
 * instance, class and program. A small check of the terminal class names stands on its own.
 */
#include "insertion/DesktopEntries.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/Fakes.h"

using namespace tarnwick;

namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and is complete when the entries are read.
    std::ofstream(file) << text;
}

TEST(DesktopEntries, ParsesTheMainGroupOnly) {
    auto e = DesktopEntries::parse(
        "# comment\n[Desktop Entry]\nType=Application\nName=Visual Studio Code\nName[de]=Code DE\n"
        "Exec=env FOO=1 /usr/share/code/code --unity-launch %F\nStartupWMClass=Code\n"
        "Categories=Development;IDE;\n[Desktop Action new-empty-window]\nName=New Empty Window\n",
        "code");
    ASSERT_TRUE(e);
    // "env", the FOO=1 assignment, the folder and the arguments are dropped from Exec, leaving
    // "code" as the program. The action group's Name must not replace the main one.
    EXPECT_EQ(*e, (DesktopEntry{"code", "Visual Studio Code", "Code", "code", false}));
    EXPECT_TRUE(DesktopEntries::parse(
                    "[Desktop Entry]\nType=Application\nName=T\nExec=t\nCategories=System;TerminalEmulator;\n", "t")
                    ->terminal);
    EXPECT_FALSE(DesktopEntries::parse("[Desktop Entry]\nType=Link\nName=Web\n", "l"));
    EXPECT_FALSE(DesktopEntries::parse("[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n", "h"));
    EXPECT_FALSE(DesktopEntries::parse("garbage\0\xff\n=\n[", "g"));
}

TEST(DesktopEntries, MatchesByWmClassThenIdThenProgram) {
    tarnwick::testing::TempHome home;
    auto user = home.root() / "user", system = home.root() / "system";
    write(system / "code.desktop",
          "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nExec=/usr/share/code/code\nStartupWMClass=Code\n");
    write(system / "slack.desktop", "[Desktop Entry]\nType=Application\nName=Slack\nExec=/usr/bin/slack %U\n");
    write(system / "org.gnome.Terminal.desktop",
          "[Desktop Entry]\nType=Application\nName=Terminal\nExec=gnome-terminal\nCategories=TerminalEmulator;\n");
    write(system / "kde/editor.desktop", "[Desktop Entry]\nType=Application\nName=Kate-ish\nExec=kateish\n");
    write(system / "mine.desktop", "[Desktop Entry]\nType=Application\nName=System Name\nExec=mine\n");
    write(user / "mine.desktop", "[Desktop Entry]\nType=Application\nName=User Name\nExec=mine\n");
    // The user's folder comes first, so its mine.desktop hides the system one with the same id.
    DesktopEntries entries({user, system});

    struct Case {
        const char* instance;
        const char* wmClass;
        const char* program;
        const char* name;
    };
    for (auto c : {Case{"code", "Code", "", "Visual Studio Code"}, Case{"slack", "Slack", "", "Slack"},
                   Case{"gnome-terminal-server", "Gnome-terminal", "gnome-terminal", "Terminal"},
                   Case{"x", "Terminal", "", "Terminal"},  // last part of a reverse-domain id
                   Case{"kateish", "Kateish", "", "Kate-ish"}, Case{"mine", "Mine", "", "User Name"}}) {
        auto e = entries.match(c.instance, c.wmClass, c.program);
        ASSERT_TRUE(e) << c.wmClass;
        EXPECT_EQ(e->name, c.name) << c.wmClass;
    }
    EXPECT_EQ(entries.match("gnome-terminal-server", "Gnome-terminal", "gnome-terminal")->id, "org.gnome.Terminal");
    // A subfolder becomes part of the id, joined by a dash: kde/editor.desktop is "kde-editor".
    EXPECT_EQ(entries.match("kateish", "K")->id, "kde-editor");
    EXPECT_FALSE(entries.match("unknown", "Unknown", "unknown"));
    // Empty names match nothing, although five of the six files carry no StartupWMClass.
    EXPECT_FALSE(entries.match("", "", ""));
}

TEST(DesktopEntries, KnowsTerminalClasses) {
    EXPECT_TRUE(isTerminalClass("XTerm"));
    EXPECT_TRUE(isTerminalClass("kitty"));
    EXPECT_FALSE(isTerminalClass("Code"));
}

}  // namespace
