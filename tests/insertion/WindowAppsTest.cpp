// The one rule that names a window's application, for X11's windows, Wayland's toplevels,
// KDE's windows and the application AT-SPI saw active.
#include "fakes/Fakes.h"
#include "insertion/AtspiWorkspace.h"
#include "insertion/WindowApps.h"
#include "insertion/kde/KWinWorkspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tarnwick {
namespace {

// The fields are id, name, window class, program and whether it is a terminal. The tests hand
// these two entries over directly, so no lookup depends on the empty class.
const DesktopEntry editorEntry{"org.example.Editor", "Example Editor", "", "editor", false};
const DesktopEntry terminalEntry{"org.example.Console", "Console", "", "console", true};

// A window lists its id, class or app_id, instance, title, entry and whether it is ours; the
// result is its id, identity and name. Without an entry the name falls back from class to instance
// to title. A title serves as a name but not as an identity: "Untitled" leaves the identity empty.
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
    // For our own windows the identity passed to `app` is used, and its capitalised form is the
    // name unless an entry gives one: "tarnwick" becomes "Tarnwick".
    for (const auto& row : rows) EXPECT_EQ(row.window.app("tarnwick"), row.app) << row.name;
}

TEST(WindowApps, TerminalsByEntryClassOrInstance) {
    struct Row {
        const char* name;
        WindowApp window;
        bool terminal;
    };
    // Any one sign is enough: the third row has a class that says nothing and is still a terminal
    // by its instance.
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
    // Names are compared whole: one that merely begins with ours belongs to another program, and
    // so does a shortened one.
    EXPECT_FALSE(isOwnClass("tarnwick-test-editor", "tarnwick"));
    EXPECT_FALSE(isOwnClass("tarnwic", "tarnwick"));
    // Two empty names are equal but must not count, or a window without a class would be taken for
    // ours.
    EXPECT_FALSE(isOwnClass("", ""));
}

TEST(WindowApps, ApplicationNamesOnceEachInOrderWithoutOurs) {
    const std::vector<WindowApp> windows = {
        {"1", "Editor", "", "", editorEntry, false}, {"2", "tarnwick", "", "", std::nullopt, true},
        {"3", "foot", "", "", std::nullopt, false},  {"4", "Editor", "", "", editorEntry, false},
        {"5", "", "", "", std::nullopt, false},
    };
    // Of the five windows, the second is ours, the fourth repeats the editor and the fifth has no
    // name, which leaves the first and third in their order.
    EXPECT_EQ(applicationNames(windows, "tarnwick"), (std::vector<std::string>{"Example Editor", "foot"}));
}

TEST(WindowApps, AWindowWithoutAnEntryDoesNotRereadTheFoldersAtOnce) {
    // The process id keeps test processes running side by side out of each other's folder;
    // clearing it first removes what an earlier process with the same id left.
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

// KDE's windows (reported by the KWin script) and the application AT-SPI last saw active go
// through the same rule: these rows pin how each hands its names over.
class WindowsOfOtherLists : public ::testing::Test {
protected:
    // `entries` is built before this runs, over a folder that is still empty. The tests count on
    // these files being found all the same, so the folder has to be read at a match and not just
    // at construction.
    void SetUp() override {
        auto write = [&](const char* file, const char* text) { std::ofstream(home.root() / file) << text; };
        write("org.kde.kate.desktop", "[Desktop Entry]\nType=Application\nName=Kate\nExec=kate %U\n");
        write("org.example.Console.desktop",
              "[Desktop Entry]\nType=Application\nName=Console\nExec=console\nCategories=System;TerminalEmulator;\n");
    }
    testing::TempHome home;
    // Must stay below `home`, whose folder its initializer uses.
    WindowEntries entries{std::make_shared<DesktopEntries>(std::vector{home.root()})};
};

TEST_F(WindowsOfOtherLists, AKWinWindowIsNamedByTheRule) {
    struct Row {
        const char* name;
        KWinWindow window;
        RunningApp app;
        bool terminal;
    };
    // A window gives its id, desktop file name, class and caption first. When the class finds the
    // entry, the identity becomes the entry's id: "kate" turns into "org.kde.kate". When neither
    // finds one, the desktop file name stays the identity, as in the last row, where the class
    // still marks a terminal.
    const Row rows[] = {
        {"its desktop file names the entry",
         {"{1}", "org.kde.kate", "kate", "notes.txt — Kate", 42},
         {"{1}", "org.kde.kate", "Kate"},
         false},
        {"an X11 window: its class finds the entry",
         {"{2}", "", "kate", "notes.txt", 42},
         {"{2}", "org.kde.kate", "Kate"},
         false},
        {"no entry: its identity", {"{3}", "foot", "foot", "~", 7}, {"{3}", "foot", "foot"}, true},
        {"nothing but a caption", {"{4}", "", "", "Untitled", 7}, {"{4}", "", "Untitled"}, false},
        {"ours by desktop file", {"{5}", "tarnwick", "", "Settings", 9}, {"{5}", "tarnwick", "Tarnwick"}, false},
        {"ours by class, in another case", {"{6}", "", "Tarnwick", "", 9}, {"{6}", "tarnwick", "Tarnwick"}, false},
        {"a terminal by its entry",
         {"{7}", "org.example.Console", "", "~", 8},
         {"{7}", "org.example.Console", "Console"},
         true},
        {"a known terminal's class under an unknown identity",
         {"{8}", "org.example.Unknown", "konsole", "~", 8},
         {"{8}", "org.example.Unknown", "org.example.Unknown"},
         true},
    };
    for (const auto& row : rows) {
        // `described` looks up the entry and decides whether the window is ours; naming and the
        // terminal test are then left to the shared rule.
        const WindowApp window = row.window.described("tarnwick", entries);
        EXPECT_EQ(window.app("tarnwick"), row.app) << row.name;
        EXPECT_EQ(window.terminal(), row.terminal) << row.name;
    }
}

TEST_F(WindowsOfOtherLists, TheActiveAccessibleApplicationIsNamedByTheRule) {
    struct Row {
        const char* name;
        AtspiSelection::App active;
        bool own;
        const char* program;
        RunningApp app;
        bool terminal;
    };
    // The application's number serves as the window id, as text: 42 becomes "42". The program
    // finds the entry where the name can't, as with "Text Editor" and "kate".
    const Row rows[] = {
        {"its name finds the entry", {42, "kate"}, false, "kate", {"42", "org.kde.kate", "Kate"}, false},
        {"its program finds the entry", {42, "Text Editor"}, false, "kate", {"42", "org.kde.kate", "Kate"}, false},
        {"no entry: its name", {43, "mousepad"}, false, "mousepad", {"43", "mousepad", "mousepad"}, false},
        {"no name, no entry", {44, ""}, false, "", {"44", "", ""}, false},
        {"ours", {9, "tarnwick"}, true, "tarnwick", {"9", "tarnwick", "Tarnwick"}, false},
        {"a terminal by its entry", {45, "console"}, false, "console", {"45", "org.example.Console", "Console"}, true},
        {"a known terminal's name", {46, "xterm"}, false, "xterm", {"46", "xterm", "xterm"}, true},
    };
    for (const auto& row : rows) {
        const WindowApp window = AtspiWorkspace::described(row.active, row.own, row.program, entries);
        EXPECT_EQ(window.app("tarnwick"), row.app) << row.name;
        EXPECT_EQ(window.terminal(), row.terminal) << row.name;
    }
}

TEST_F(WindowsOfOtherLists, OurOwnKWinWindowsAreNotAmongTheApplicationNames) {
    std::vector<WindowApp> windows;
    // Each name is used as both desktop file and class. "org.kde.kate" and "kate" lead to the same
    // entry and are listed once, ours is left out, and the empty one has no name to list.
    for (const char* id : {"org.kde.kate", "tarnwick", "foot", "kate", ""})
        windows.push_back(KWinWindow{"", id, id, "", 0}.described("tarnwick", entries));
    EXPECT_EQ(applicationNames(windows, "tarnwick"), (std::vector<std::string>{"Kate", "foot"}));
}

}  // namespace
}  // namespace tarnwick
