// The Wayland adapters on the newer ext protocols (ext data-control, ext foreign-toplevel
// list), which none of Debian 12's compositors offers: against a compositor of our own in this
// process that speaks them (ExtCompositor), with the adapters talking to it over its socket as
// to any compositor. The wlroots protocols are proven against sway in InsertionWaylandTest.
#include "ExtCompositor.h"

#include "insertion/wayland/WaylandClipboard.h"
#include "insertion/wayland/WaylandWorkspace.h"
#include "platform/wayland/WaylandConnection.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// Calls done() first and looks at the clock only after it has said no, so a condition that already
// holds succeeds at once, even with a limit of zero. Between checks this thread just sleeps, so
// what is waited for has to come from done() itself or from another thread.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Works on its own copy, so the caller's snapshot keeps its order. Sorting both sides lets a
// comparison ignore the order of the types while a missing, extra or altered entry still fails it.
ClipboardSnapshot sorted(ClipboardSnapshot s) {
    std::sort(s.begin(), s.end());
    return s;
}

// The image bytes contain NULs, hence the explicit length of 19: built from the bare literal, the
// string would end at the first NUL, after 8 bytes, and the test would no longer cover binary
// data.
const ClipboardSnapshot usersClipboard = {
    {"text/plain", "the user's own words"},
    {"text/html", "<b>the user's</b> own words"},
    {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00\x7f", 19)},
};

}  // namespace

// One pass through the life of a dictation: another client owns the clipboard, its contents are
// saved, our text takes their place and is pasted, and the saved contents go back.
TEST(ExtDataControl, TheClipboardIsReadTakenAndPutBackThroughTheExtProtocol) {
    ExtCompositor compositor({.extDataControl = true, .wlrDataControl = false, .toplevelList = false});
    ASSERT_TRUE(compositor.ok());
    WaylandClipboardLimits limits;
    limits.time = 1s;  // the one silent type costs this once
    auto clipboard = WaylandClipboard::create(compositor.socket(), limits);
    ASSERT_TRUE(clipboard) << "a compositor offering only the ext data-control";
    EXPECT_EQ(clipboard->protocol(), "ext_data_control_manager_v1");

    // Read before the compositor takes the new selection: read afterwards, it might already
    // include the change, and the wait below would run out.
    uint64_t before = clipboard->changeCount();
    auto offered = usersClipboard;
    // Added to the offer but not to the expected snapshot: a type that gives no data within the
    // limit must be left out, without costing the types that do answer.
    offered.emplace_back("application/x-never-answered", "-");
    compositor.own(offered);
    ASSERT_TRUE(waitFor([&] { return clipboard->changeCount() != before; }));
    auto saved = clipboard->snapshot();
    EXPECT_EQ(sorted(saved), sorted(usersClipboard)) << "every answered type, byte-identical";
    EXPECT_EQ(clipboard->text(), "the user's own words");

    // Ours, marked transient, served to a pasting application while this thread waits.
    clipboard->writeText("dictated words", true);
    auto types = compositor.clientSelectionTypes();
    ASSERT_TRUE(types);
    EXPECT_NE(std::find(types->begin(), types->end(), transientMarkerType), types->end());
    EXPECT_EQ(compositor.paste("text/plain;charset=utf-8"), "dictated words");
    // Reading has to work as well while the selection is our own.
    EXPECT_EQ(clipboard->text(), "dictated words");

    clipboard->restore(saved);
    // Pasted type by type as another client would, so this checks what is served after the
    // restore, not just what was saved.
    for (auto& [type, bytes] : usersClipboard) EXPECT_EQ(compositor.paste(type), bytes) << type;
    // Restoring an empty snapshot has to leave no selection at all, rather than one that offers no
    // types.
    clipboard->restore({});
    EXPECT_FALSE(compositor.clientSelectionTypes());
    EXPECT_TRUE(clipboard->snapshot().empty());
}

TEST(ExtDataControl, TheExtProtocolIsPreferredWhereBothAreOffered) {
    struct Row {
        const char* name;
        ExtCompositor::Offers offers;
        const char* expected;  // the manager used; null: no clipboard
    };
    const Row rows[] = {
        {"only ext",
         {.extDataControl = true, .wlrDataControl = false, .toplevelList = false},
         "ext_data_control_manager_v1"},
        {"only wlroots",
         {.extDataControl = false, .wlrDataControl = true, .toplevelList = false},
         "zwlr_data_control_manager_v1"},
        {"both", {.extDataControl = true, .wlrDataControl = true, .toplevelList = false}, "ext_data_control_manager_v1"},
        {"neither", {.extDataControl = false, .wlrDataControl = false, .toplevelList = true}, nullptr},
    };
    // Each row gets a fresh compositor, so no selection or device request carries over from the
    // row before.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ExtCompositor compositor(row.offers);
        ASSERT_TRUE(compositor.ok());
        auto connection = WaylandConnection::connect(compositor.socket());
        ASSERT_TRUE(connection);
        // usable() judges by the announced globals alone and has to agree with whether create()
        // then gives a clipboard.
        EXPECT_EQ(WaylandClipboard::usable(connection->globals()), row.expected != nullptr);
        auto clipboard = WaylandClipboard::create(compositor.socket());
        if (!row.expected) {
            EXPECT_FALSE(clipboard);
            continue;
        }
        ASSERT_TRUE(clipboard);
        EXPECT_EQ(clipboard->protocol(), row.expected);
        // Compared with a list of exactly one name: in the "both" row, asking the wlroots manager
        // for a device as well would fail here.
        EXPECT_EQ(compositor.devicesAskedOf(), std::vector<std::string>{row.expected});
        uint64_t before = clipboard->changeCount();
        compositor.own({{"text/plain", "words"}});
        ASSERT_TRUE(waitFor([&] { return clipboard->changeCount() != before; }));
        EXPECT_EQ(clipboard->snapshot(), (ClipboardSnapshot{{"text/plain", "words"}}));
        clipboard->writeText("dictated", false);
        EXPECT_EQ(compositor.paste("text/plain"), "dictated");
    }
}

// Follows the list of running applications as windows open, change title and close, then checks
// that each question about focus gets an empty or neutral answer.
TEST(ExtToplevelList, TheApplicationsOpenAreNamedButNoneIsTakenForTheActiveOne) {
    ExtCompositor compositor({.extDataControl = false, .wlrDataControl = false, .toplevelList = true});
    ASSERT_TRUE(compositor.ok());
    auto apps = std::filesystem::temp_directory_path() / ("tarnwick-ext-apps-" + std::to_string(getpid()));
    std::filesystem::create_directories(apps);
    // The stream is a temporary, closed at the end of this statement, so the entry is completely
    // on disk before the workspace is created.
    std::ofstream(apps / "org.example.Writer.desktop") << "[Desktop Entry]\nType=Application\nName=Example Writer\n"
                                                          "Exec=writer\n";
    int writer = compositor.addWindow("org.example.Writer", "Letter");
    // Carries the same app id that create() is given below as our own, which is why it is missing
    // from the expected names.
    compositor.addWindow("tarnwick", "Tarnwick Settings");
    auto workspace =
        WaylandWorkspace::create(compositor.socket(), "tarnwick", std::make_shared<DesktopEntries>(std::vector{apps}));
    ASSERT_TRUE(workspace) << "a compositor offering only the ext list";
    EXPECT_FALSE(workspace->tracksFocus());
    EXPECT_EQ(workspace->runningApplications(), std::vector<std::string>{"Example Writer"}) << "ours left out";

    // Windows come and go.
    int other = compositor.addWindow("org.example.Unlisted", "Scratch");
    // No desktop entry exists for this window's app id, so the id itself stands in for the name.
    EXPECT_TRUE(waitFor([&] {
        return workspace->runningApplications() == std::vector<std::string>{"Example Writer", "org.example.Unlisted"};
    }));
    // The new title must not show up in the list: the window is still expected under its app id
    // once the writer is gone.
    compositor.retitle(other, "Renamed");
    compositor.closeWindow(writer);
    EXPECT_TRUE(
        waitFor([&] { return workspace->runningApplications() == std::vector<std::string>{"org.example.Unlisted"}; }));

    // The list says nothing of focus: no window is taken for the active one, and the focused
    // process is left for accessibility to find (pid 0, as on every Wayland desktop).
    EXPECT_FALSE(workspace->activeWindow());
    EXPECT_FALSE(workspace->focusedApplication());
    auto focused = workspace->focusedProcess();
    // A process is still reported here, unlike the two empty answers above, and only its pid of 0
    // says that it is unknown.
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->pid, 0);
    RunningApp unlisted;
    unlisted.identifier = "3";
    workspace->activate(unlisted);  // nothing to ask the compositor: no effect, no failure
    EXPECT_FALSE(workspace->isActive(unlisted));
    std::filesystem::remove_all(apps);
}

// Data-control is on offer, so the compositor is running and reachable, and create() must give
// nothing purely for want of a window list.
TEST(ExtToplevelList, ACompositorWithNeitherListGivesNoWorkspace) {
    ExtCompositor compositor({.extDataControl = true, .wlrDataControl = false, .toplevelList = false});
    ASSERT_TRUE(compositor.ok());
    EXPECT_FALSE(WaylandWorkspace::create(compositor.socket()));
}
