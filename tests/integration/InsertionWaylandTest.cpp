// The Wayland insertion adapters against a real compositor: the headless sway of the test
// desktop (TARNWICK_TEST_WAYLAND_DISPLAY), the test editor on Qt's Wayland platform, a
// clipboard owner offering several types, and wl-paste/wl-copy as other clients. No X11.
// What every desktop's adapters must do alike is in InsertionContractTest.cpp.
#include "WaylandDesktop.h"
#include "insertion/AtspiAccessibility.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/TerminalPaste.h"
#include "insertion/wayland/WaylandClipboard.h"
#include "insertion/wayland/WaylandKeystrokes.h"
#include "insertion/wayland/WaylandWorkspace.h"
#include "platform/ManualQueue.h"
#include "platform/wayland/WaylandConnection.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"

#include <gtest/gtest.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::samples;
using namespace tarnwick::wl;
using namespace std::chrono_literals;

TEST(WaylandClipboard, SnapshotTakesEveryTypeAndRestoreOffersThemBackByteIdentical) {
    TARNWICK_REQUIRE_WAYLAND();
    auto clipboard = WaylandClipboard::create(waylandDisplay());
    ASSERT_TRUE(clipboard);
    uint64_t before = clipboard->changeCount();
    auto owner = std::make_unique<ClipOwner>(foreignContents);
    ASSERT_TRUE(owner->ready());
    EXPECT_NE(clipboard->changeCount(), before);

    auto saved = clipboard->snapshot();
    EXPECT_EQ(sorted(saved), sorted(foreignContents));
    EXPECT_EQ(clipboard->text(), "the user's own words");

    // Ours, marked transient, and served while this thread is blocked waiting for wl-paste.
    uint64_t beforeWrite = clipboard->changeCount();
    clipboard->writeText("dictated words", true);
    uint64_t afterWrite = clipboard->changeCount();
    EXPECT_NE(afterWrite, beforeWrite);
    EXPECT_EQ(pasted("text/plain;charset=utf-8"), "dictated words");
    EXPECT_EQ(pasted("text/plain"), "dictated words");
    auto types = offeredTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), transientMarkerType), types.end());
    EXPECT_EQ(pasted(passwordManagerHintType), "secret");
    EXPECT_EQ(clipboard->text(), "dictated words");
    EXPECT_EQ(clipboard->changeCount(), afterWrite) << "reading is no change";

    clipboard->restore(saved);
    owner.reset();  // what is pasted from now on can only come from us
    auto restoredTypes = offeredTypes();
    std::sort(restoredTypes.begin(), restoredTypes.end());
    std::vector<std::string> expectedTypes;
    for (auto& [type, bytes] : foreignContents) expectedTypes.push_back(type);
    std::sort(expectedTypes.begin(), expectedTypes.end());
    EXPECT_EQ(restoredTypes, expectedTypes);
    for (auto& [type, bytes] : foreignContents) EXPECT_EQ(pasted(type), bytes) << type;
    EXPECT_EQ(sorted(clipboard->snapshot()), sorted(foreignContents)) << "our own offer reads back too";

    // Another client copying is a change; an empty snapshot clears the clipboard.
    uint64_t beforeCopy = clipboard->changeCount();
    ASSERT_TRUE(copy("'copied elsewhere'"));
    EXPECT_TRUE(waitFor([&] { return clipboard->changeCount() != beforeCopy; }));
    EXPECT_EQ(clipboard->text(), "copied elsewhere");
    clipboard->restore({});
    EXPECT_TRUE(clipboard->snapshot().empty());
    EXPECT_EQ(clipboard->text(), std::nullopt);
}

TEST(WaylandClipboard, PrimarySelectionIsReadForTerminals) {
    TARNWICK_REQUIRE_WAYLAND();
    auto clipboard = WaylandClipboard::create(waylandDisplay());
    ASSERT_TRUE(clipboard);
    ASSERT_TRUE(copy("--primary 'highlighted text'"));
    EXPECT_TRUE(waitFor([&] { return clipboard->primaryText() == "highlighted text"; }));
    EXPECT_NE(clipboard->text(), "highlighted text") << "the clipboard is another selection";
    ASSERT_TRUE(copy("--primary --clear"));
    EXPECT_TRUE(waitFor([&] { return clipboard->primaryText() == std::nullopt; }));
}

TEST(WaylandClipboard, ATypeThatNeverArrivesOrIsTooBigIsLeftOutAndTheRestKept) {
    TARNWICK_REQUIRE_WAYLAND();
    WaylandClipboardLimits limits;
    limits.time = 3s;  // generous: only the unanswered type waits it out
    limits.bytes = 16;
    auto clipboard = WaylandClipboard::create(waylandDisplay(), limits);
    ASSERT_TRUE(clipboard);
    ClipOwner owner({{"text/plain", "short"}, {"image/png", std::string(64, 'x')}, {"text/html", "-"}});
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(clipboard->snapshot(), (ClipboardSnapshot{{"text/plain", "short"}}));
}

size_t keptBytes(const ClipboardSnapshot& snapshot) {
    size_t n = 0;
    for (auto& [type, bytes] : snapshot) n += bytes.size();
    return n;
}

// Figures of this process's memory from /proc, in MB: "VmRSS", "VmHWM" (the peak since reset).
double memoryMb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return -1;
}

TEST(WaylandClipboardBudget, AnOwnerStallingOnManyTypesCostsTheTimeOnceAndWhatItAnswersIsKept) {
    TARNWICK_REQUIRE_WAYLAND();
    WaylandClipboardLimits limits;
    limits.time = 1s;
    auto clipboard = WaylandClipboard::create(waylandDisplay(), limits);
    ASSERT_TRUE(clipboard);
    ClipboardSnapshot offers = {{"text/plain", "the user's own words"}};
    for (int i = 0; i < 20; ++i) offers.emplace_back("application/x-stalled-" + std::to_string(i), "-");
    // It answers only once it has been asked for every type: a snapshot that asks for one type
    // at a time, waiting for each, gets nothing from it (and waits once per type).
    ClipOwner owner(offers, {"--when-all-asked"});
    ASSERT_TRUE(owner.ready());
    auto start = std::chrono::steady_clock::now();
    auto saved = clipboard->snapshot();
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "stalling owner, 1 answered and 20 silent types: the snapshot held its caller %.0f ms "
        "(time budget %lld ms)\n",
        took, static_cast<long long>(limits.time.count()));
    EXPECT_EQ(saved, (ClipboardSnapshot{{"text/plain", "the user's own words"}}));
}

TEST(WaylandClipboardBudget, TheBytesOfAllTypesTogetherStayWithinTheBudget) {
    TARNWICK_REQUIRE_WAYLAND();
    const std::string words = "the user's own words";
    struct Row {
        const char* name;
        size_t budget;
        ClipboardSnapshot offers;
        size_t expectedTypes;  // how many are kept
    };
    const Row rows[] = {
        {"four large images over the budget: the text and one image fit",
         8u << 20,
         {{"text/plain", words},
          {"image/png", "+6291456"},
          {"image/bmp", "+6291456"},
          {"image/tiff", "+6291456"},
          {"image/jpeg", "+6291456"}},
         2},
        {"a single type bigger than the budget is left out",
         1u << 20,
         {{"text/plain", words}, {"image/png", "+3145728"}},
         1},
        {"everything within the budget is kept",
         16u << 20,
         {{"text/plain", words}, {"image/png", "+6291456"}, {"text/html", "<b>words</b>"}},
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WaylandClipboardLimits limits;
        limits.time = 10s;  // generous: only bytes are limited here
        limits.bytes = row.budget;
        auto clipboard = WaylandClipboard::create(waylandDisplay(), limits);
        ASSERT_TRUE(clipboard);
        ClipOwner owner(row.offers);
        ASSERT_TRUE(owner.ready());
        auto saved = clipboard->snapshot();
        EXPECT_LE(keptBytes(saved), row.budget);
        EXPECT_EQ(saved.size(), row.expectedTypes);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved.front(), (std::pair<std::string, std::string>{"text/plain", words})) << "text is kept first";
        // Whatever is kept is whole: byte-identical to what the owner offered.
        for (auto& [type, bytes] : saved) {
            auto offered =
                std::find_if(row.offers.begin(), row.offers.end(), [&type = type](auto& o) { return o.first == type; });
            ASSERT_NE(offered, row.offers.end()) << type;
            auto expected = isMadeUp(offered->second) ? madeUp(std::stoull(offered->second.substr(1))) : offered->second;
            EXPECT_TRUE(bytes == expected) << type << ": " << bytes.size() << " bytes";
        }
    }
}

// Prints figures; the limits are the defaults.
TEST(WaylandClipboardBudget, MemoryOfASnapshotOfEightHugeTypes) {
    TARNWICK_REQUIRE_WAYLAND();
    auto clipboard = WaylandClipboard::create(waylandDisplay());
    ASSERT_TRUE(clipboard);
    ClipboardSnapshot offers = {{"text/plain", "the user's own words"}};
    for (int i = 0; i < 8; ++i) offers.emplace_back("image/x-huge-" + std::to_string(i), "+62914560");
    auto owner = std::make_unique<ClipOwner>(offers);
    ASSERT_TRUE(owner->ready());
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
    double before = memoryMb("VmRSS");
    auto start = std::chrono::steady_clock::now();
    auto saved = clipboard->snapshot();
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "8 types x 60 MB: kept %zu types, %.1f MB in %.0f ms; resident %.0f MB before, %.0f MB after, "
        "peak %.0f MB\n",
        saved.size(), keptBytes(saved) / 1048576.0, took, before, memoryMb("VmRSS"), memoryMb("VmHWM"));
    clipboard->restore(saved);
    owner.reset();
    saved.clear();
    saved.shrink_to_fit();
    // Another client's copy ends our offer, and with it the copy of the bytes served from.
    uint64_t count = clipboard->changeCount();
    ASSERT_TRUE(copy("'copied elsewhere'"));
    EXPECT_TRUE(waitFor([&] { return clipboard->changeCount() != count; }));
    clipboard->text();  // a round trip: the offer's end has been handled
    std::printf("after the snapshot was put back and replaced: resident %.0f MB (peak %.0f MB)\n", memoryMb("VmRSS"),
                memoryMb("VmHWM"));
}

TEST(WaylandKeystrokes, TheFirstKeyAndChordsReachTheFocusedEditor) {
    TARNWICK_REQUIRE_WAYLAND();
    auto workspace = WaylandWorkspace::create(waylandDisplay());
    ASSERT_TRUE(workspace);
    // Nothing typed yet: its very first key must arrive. It is made before the editor starts,
    // as the program makes it at start-up: the headless seat has no keyboard of its own, and
    // an application only listens for keys once the seat it joined has one.
    auto keys = WaylandKeystrokes::create(waylandDisplay());
    ASSERT_TRUE(keys);
    Editor editor("", "Typing Target");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(waitFocused(*workspace, "Typing Target"));
    type(*keys, "hello");
    EXPECT_TRUE(waitFor([&] { return editor.contents() == "hello"; })) << editor.contents();
    // Shift is applied (an upper-case letter), and Ctrl+A selects all so typing replaces it.
    keys->key(Chord{letterKeysym('a'), Modifier::ctrl});
    keys->key(Chord{letterKeysym('w'), Modifier::shift});
    EXPECT_TRUE(waitFor([&] { return editor.contents() == "W"; })) << editor.contents();
}

TEST(WaylandInsertion, TheSelectionIsReadThroughAccessibilityWithoutAProcessId) {
    TARNWICK_REQUIRE_WAYLAND();
    auto workspace = WaylandWorkspace::create(waylandDisplay());
    ASSERT_TRUE(workspace);
    if (std::system("timeout 5 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                    "org.a11y.Bus.GetAddress >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no accessibility bus";
    auto keys = WaylandKeystrokes::create(waylandDisplay());
    ASSERT_TRUE(keys);
    Editor editor("select these words please", "Selection Source");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(waitFocused(*workspace, "Selection Source"));
    // The editor's own selection, made with the keyboard.
    keys->key(Chord{letterKeysym('a'), Modifier::ctrl});

    ManualQueue queue;
    AtspiAccessibility accessibility(
        queue, [&] { return workspace->focusedProcess(); }, Seconds(5));
    std::optional<std::string> selected;
    // The editor may register with the accessibility bus a moment after its window shows.
    ASSERT_TRUE(waitFor([&] {
        bool answered = false;
        accessibility.selectedText([&](std::optional<std::string> text) {
            selected = std::move(text);
            answered = true;
        });
        queue.waitUntil([&] { return answered; }, Seconds(10));
        return selected == "select these words please";
    })) << selected.value_or("(nothing)");
}

// A compositor of our own offering a seat and nothing else, as weston does.
class BareCompositor {
public:
    BareCompositor() {
        display_ = wl_display_create();
        socket_ = (tempDir() / ("bare-" + std::to_string(getpid()))).string();
        std::filesystem::remove(socket_);
        std::filesystem::remove(socket_ + ".lock");
        ok_ = wl_display_add_socket(display_, socket_.c_str()) == 0;
        wl_global_create(display_, &wl_seat_interface, 1, nullptr,
                         [](wl_client* client, void*, uint32_t version, uint32_t id) {
                             wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
                         });
        thread_ = std::thread([this] {
            auto* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_event_loop_dispatch(loop, 50);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~BareCompositor() {
        stop_ = true;
        thread_.join();
        wl_display_destroy(display_);
    }
    bool ok() const { return ok_; }
    const std::string& socket() const { return socket_; }

private:
    wl_display* display_;
    std::string socket_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(WaylandAdapters, ACompositorWithoutTheProtocolsGivesNoAdapter) {
    EXPECT_FALSE(WaylandClipboard::create("/nonexistent/wayland-socket")) << "no compositor at all";
    BareCompositor bare;
    ASSERT_TRUE(bare.ok());
    auto connection = WaylandConnection::connect(bare.socket());
    ASSERT_TRUE(connection) << "it is a working compositor";
    EXPECT_FALSE(WaylandClipboard::usable(connection->globals())) << "a seat but no data-control";
    EXPECT_FALSE(WaylandClipboard::create(bare.socket()));
    EXPECT_FALSE(WaylandKeystrokes::create(bare.socket()));
    EXPECT_FALSE(WaylandWorkspace::create(bare.socket()));
}

TEST(AtspiSelection, CanBeReleasedAsSoonAsItHasAnswered) {
    if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs the accessibility bus of the test desktop";
    // Its worker thread must never be the one left to end itself (process 1 has no windows).
    for (int i = 0; i < 200; ++i) {
        ManualQueue queue;
        auto selection = std::make_unique<AtspiSelection>(queue);
        bool answered = false;
        selection->selectedText(1, Seconds(5), [&](std::optional<std::string>) { answered = true; });
        ASSERT_TRUE(queue.waitUntil([&] { return answered; }, Seconds(20)));
        selection.reset();
    }
}

// xterm over XWayland on the compositor: the virtual keyboard's Shift+Insert reaches it and the
// primary selection we offer crosses over to X11; the user's clipboard and highlight come back.
TEST(WaylandTerminals, XtermOnXWaylandGetsTheTextThroughThePrimarySelection) {
    TARNWICK_REQUIRE_WAYLAND();
    const char* sock = std::getenv("TARNWICK_TEST_SWAYSOCK");
    if (!sock || !run("sh -c 'command -v xterm && command -v Xwayland'"))
        GTEST_SKIP() << "needs xterm, Xwayland and the sway IPC socket";
    auto config = run("env SWAYSOCK='" + std::string(sock) + "' swaymsg -t get_config").value_or("");
    if (config.find("xwayland disable") != std::string::npos)
        GTEST_SKIP() << "the test desktop's sway runs without XWayland";
    auto clipboard = WaylandClipboard::create(waylandDisplay());
    auto keys = WaylandKeystrokes::create(waylandDisplay());
    auto workspace = WaylandWorkspace::create(waylandDisplay());
    ASSERT_TRUE(clipboard && keys && workspace);
    ASSERT_TRUE(copy("--type text/plain \"the user's copy\""));
    ASSERT_TRUE(copy("--primary --type text/plain \"the user's highlight\""));
    // The compositor's user runs it (when the tests run as root): a folder it may write to.
    auto shared = tempDir() / "xwayland";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    auto out = shared / "xterm.out";
    auto ready = shared / "xterm.ready";
    std::filesystem::remove(out);
    std::filesystem::remove(ready);
    // Started by the compositor, which gives it the display of its XWayland; it ends by itself
    // once the text is there, or after 20 seconds.
    const std::string text = "git status \u00FCber";
    ASSERT_TRUE(run("env SWAYSOCK='" + std::string(sock) + "' swaymsg exec \"xterm -e sh -c 'stty raw -echo; : >" +
                    ready.string() + "; exec timeout 20 head -c " + std::to_string(text.size()) + " >" + out.string() +
                    "'\""));
    ASSERT_TRUE(waitFor([&] {
        auto w = workspace->activeWindow();
        return std::filesystem::exists(ready) && w && !w->appId.empty() && findTerminal({w->appId});
    })) << "app id: "
        << (workspace->activeWindow() ? workspace->activeWindow()->appId : "none");

    ManualQueue queue;
    auto accessibility = std::make_shared<AtspiAccessibility>(queue, [&] { return workspace->focusedProcess(); });
    auto inserter = ClipboardInserter::create(queue, clipboard, keys, accessibility);
    bool finished = false;
    inserter->paste(text, [&] { finished = true; });
    queue.advance(InserterTiming{}.beforeChord);
    auto output = [&] {
        std::ifstream in(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(waitFor([&] { return output() == text; }, 10s)) << output();
    queue.advance(InserterTiming{}.beforeRestore);
    ASSERT_TRUE(finished);
    EXPECT_EQ(inserter->lastPaste().pasteWith, "");
    EXPECT_EQ(pasted("text/plain"), "the user's copy");
    EXPECT_EQ(run("wl-paste --primary --no-newline"), "the user's highlight");
}
