// The one rule that names a window's application, for X11's windows and Wayland's toplevels.
#include "insertion/WindowApps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tarnwick {
namespace {

const DesktopEntry editorEntry{"org.example.Editor", "Example Editor", "", "editor", false};
const DesktopEntry terminalEntry{"org.example.Console", "Console", "", "console", true};

TEST(WindowApps, AWindowIsNamedByItsEntryElseByWhatItSaysOfItself) {
    struct Row {
        const char* name;
        WindowApp window;
        RunningApp app;
    };
    const Row rows[] = {
        {"the entry names it",
         {"7", "Editor", "editor", "", editorEntry, false},
         {"7", "org.example.Editor", "Example Editor"}},
        {"X11 without an entry: its class", {"7", "XTerm", "xterm", "", std::nullopt, false}, {"7", "XTerm", "XTerm"}},
        {"X11 without a class: its instance", {"7", "", "xterm", "", std::nullopt, false}, {"7", "xterm", "xterm"}},
        {"Wayland without an entry: its app_id", {"3", "foot", "", "~ - foot", std::nullopt, false}, {"3", "foot", "foot"}},
        {"Wayland without an app_id: its title, and no identity",
         {"3", "", "", "Untitled", std::nullopt, false},
         {"3", "", "Untitled"}},
        {"nothing said at all", {"3", "", "", "", std::nullopt, false}, {"3", "", ""}},
        {"our own window carries our identity",
         {"9", "tarnwick", "", "Settings", std::nullopt, true},
         {"9", "tarnwick", "Tarnwick"}},
        {"our own window with our entry",
         {"9", "tarnwick", "", "", DesktopEntry{"tarnwick", "Tarnwick Dictation"}, true},
         {"9", "tarnwick", "Tarnwick Dictation"}},
    };
    for (const auto& row : rows) EXPECT_EQ(row.window.app("tarnwick"), row.app) << row.name;
}

TEST(WindowApps, TerminalsByEntryClassOrInstance) {
    struct Row {
        const char* name;
        WindowApp window;
        bool terminal;
    };
    const Row rows[] = {
        {"its entry says so", {"1", "Console", "", "", terminalEntry, false}, true},
        {"a known terminal's class", {"1", "XTerm", "", "", std::nullopt, false}, true},
        {"a known terminal's instance", {"1", "Unknown", "xterm", "", std::nullopt, false}, true},
        {"a known terminal's app_id", {"1", "foot", "", "", std::nullopt, false}, true},
        {"an editor", {"1", "Editor", "editor", "", editorEntry, false}, false},
        {"nothing said", {"1", "", "", "", std::nullopt, false}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.window.terminal(), row.terminal) << row.name;
}

TEST(WindowApps, OwnClassIgnoresCaseButNeedsAName) {
    EXPECT_TRUE(isOwnClass("Tarnwick", "tarnwick"));
    EXPECT_TRUE(isOwnClass("tarnwick", "tarnwick"));
    EXPECT_FALSE(isOwnClass("tarnwick-test-editor", "tarnwick"));
    EXPECT_FALSE(isOwnClass("tarnwic", "tarnwick"));
    EXPECT_FALSE(isOwnClass("", ""));
}

TEST(WindowApps, ApplicationNamesOnceEachInOrderWithoutOurs) {
    const std::vector<WindowApp> windows = {
        {"1", "Editor", "", "", editorEntry, false}, {"2", "tarnwick", "", "", std::nullopt, true},
        {"3", "foot", "", "", std::nullopt, false},  {"4", "Editor", "", "", editorEntry, false},
        {"5", "", "", "", std::nullopt, false},
    };
    EXPECT_EQ(applicationNames(windows, "tarnwick"), (std::vector<std::string>{"Example Editor", "foot"}));
}

TEST(WindowApps, AWindowWithoutAnEntryDoesNotRereadTheFoldersAtOnce) {
    auto dir = std::filesystem::temp_directory_path() / ("tarnwick-window-apps-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    WindowEntries entries(std::make_shared<DesktopEntries>(std::vector{dir}));
    EXPECT_EQ(entries.match("late", "Late"), std::nullopt);
    std::ofstream(dir / "late.desktop") << "[Desktop Entry]\nType=Application\nName=Late Arrival\nExec=late\n";
    // Not read again at once: a window without an entry is common and the folders are many.
    EXPECT_EQ(entries.match("late", "Late"), std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnwick
