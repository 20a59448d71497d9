// What every desktop's insertion adapters must do alike, run against each adapter set this
// machine can start: X11 (the test desktop's Xvfb with openbox) and Wayland on wlroots (its
// headless sway). Each behaviour is written once; a set says how its desktop is driven (the
// test editor, a clipboard owner, terminals, another client reading the clipboard).
//
// A new desktop's adapters join by one more DesktopUnderTest below and one more row in
// INSTANTIATE_TEST_SUITE_P at the end; a set that can't start here skips with the reason.
// What only one desktop does (X11's clipboard targets, Wayland's data-control budget…) stays
// in InsertionX11Test.cpp, TerminalsX11Test.cpp and InsertionWaylandTest.cpp.
#include "Desktop.h"
#include "WaylandDesktop.h"
#include "insertion/AtspiAccessibility.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/wayland/WaylandClipboard.h"
#include "insertion/wayland/WaylandKeystrokes.h"
#include "insertion/wayland/WaylandWorkspace.h"
#include "insertion/x11/QtClipboard.h"
#include "insertion/x11/X11Keystrokes.h"
#include "insertion/x11/X11TypingWatch.h"
#include "insertion/x11/X11Workspace.h"
#include "platform/ManualQueue.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::samples;

namespace {

// A window of the test editor, focused.
class TestWindow {
public:
    virtual ~TestWindow() = default;
    virtual std::string contents() const = 0;
};

// A terminal emulator running a shell command (given $OUT and $READY), focused and running.
class TestTerminal {
public:
    virtual ~TestTerminal() = default;
    virtual std::string output() const = 0;
};

struct TerminalRow {
    std::string program;
    std::string windowClass;  // WM_CLASS class, or app_id
};

// The focused application's side of a set.
struct WorkspaceUnderTest {
    std::shared_ptr<Workspace> workspace;
    std::function<std::optional<FocusedProcess>()> focused;
    std::function<std::vector<std::string>()> runningApps;
};

// One desktop's adapters and the means to drive that desktop as its user and its other
// programs would.
class DesktopUnderTest {
public:
    virtual ~DesktopUnderTest() = default;
    // Why the set can't run on this machine; empty when it can.
    virtual std::string missing() const = 0;

    // The adapters, as the program makes them. `own` is this program's window class or app_id;
    // `entries` the desktop entries (the standard folders when null).
    virtual WorkspaceUnderTest workspace(const std::string& own = "tarnwick",
                                         std::shared_ptr<DesktopEntries> entries = nullptr) = 0;
    virtual std::shared_ptr<Clipboard> clipboard() = 0;
    virtual std::shared_ptr<Keystrokes> keystrokes() = 0;
    // None where the keyboard can't be watched.
    virtual std::shared_ptr<TypingWatch> typing(MainQueue& queue) = 0;
    // Whether the focused process is known by its id (not on Wayland).
    virtual bool knowsProcesses() const = 0;

    // The test editor, with `selection` selected; null unless it showed and has the focus.
    virtual std::unique_ptr<TestWindow> editor(const std::string& text, const std::string& title,
                                               std::optional<std::pair<int, int>> selection = {}) = 0;
    // Another program owning the clipboard with `contents`; null unless it does.
    virtual std::shared_ptr<void> offer(const ClipboardSnapshot& contents) = 0;
    // The clipboard as another program reads it.
    virtual std::optional<std::string> clipboardAs(const std::string& type) = 0;
    virtual std::vector<std::string> offeredTypes() = 0;
    // Another program copying `text` to the clipboard or the primary selection, and reading it.
    virtual bool copy(bool primary, const std::string& text) = 0;
    virtual std::optional<std::string> selection(bool primary) = 0;
    // The rows of the terminal paste table that run on this desktop, and one of them started.
    virtual std::vector<TerminalRow> terminals() = 0;
    virtual std::unique_ptr<TestTerminal> terminal(const TerminalRow& row, const std::string& command) = 0;
    // The user holding Alt (still held from the shortcut), where the test can press keys of its own.
    virtual void holdAlt(bool) {}
    // What must run while the test waits (our clipboard answers other programs from the event loop).
    virtual void pump() {
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

bool installed(const std::string& program) {
    return std::system(("sh -c 'command -v " + program + "' >/dev/null 2>&1").c_str()) == 0;
}

// --- X11: Xvfb with openbox ---

class X11UnderTest : public DesktopUnderTest {
public:
    std::string missing() const override {
        if (!std::getenv("TARNWICK_TEST_SERVICES")) return "needs test services";
        if (!std::getenv("TARNWICK_TEST_X11") || !qApp) return "needs the test desktop's X server";
        return {};
    }
    WorkspaceUnderTest workspace(const std::string& own, std::shared_ptr<DesktopEntries> entries) override {
        auto w = X11Workspace::create(own, std::move(entries));
        if (!w) return {};
        return {w, [w] { return w->focusedProcess(); }, [w] { return w->runningApplications(); }};
    }
    std::shared_ptr<Clipboard> clipboard() override { return std::make_shared<QtClipboard>(); }
    std::shared_ptr<Keystrokes> keystrokes() override { return X11Keystrokes::create(); }
    std::shared_ptr<TypingWatch> typing(MainQueue& queue) override { return X11TypingWatch::create(queue); }
    bool knowsProcesses() const override { return true; }

    std::unique_ptr<TestWindow> editor(const std::string& text, const std::string& title,
                                       std::optional<std::pair<int, int>> selection) override {
        struct Window : TestWindow {
            desktop::Editor editor;
            Window(const std::string& text, const std::string& title, std::optional<std::pair<int, int>> s)
                : editor(text, s ? s->first : -1, s ? s->second : -1, title) {}
            std::string contents() const override { return editor.contents(); }
        };
        auto window = std::make_unique<Window>(text, title, selection);
        if (!window->editor.ready() || !window->editor.waitActive()) return nullptr;
        return window;
    }
    std::shared_ptr<void> offer(const ClipboardSnapshot& contents) override {
        auto owner = std::make_shared<desktop::ClipOwner>(contents);
        return owner->ready() ? owner : nullptr;
    }
    std::optional<std::string> clipboardAs(const std::string& type) override { return desktop::clipboardAs(type); }
    std::vector<std::string> offeredTypes() override { return desktop::clipboardTargets(); }
    bool copy(bool primary, const std::string& text) override {
        auto file = desktop::tempDir() / (primary ? "primary.txt" : "clipboard.txt");
        std::ofstream(file) << text;
        return desktop::run(std::string("sh -c 'xclip -selection ") + (primary ? "primary" : "clipboard") + " -i " +
                            file.string() + " >/dev/null 2>&1'")
            .has_value();
    }
    std::optional<std::string> selection(bool primary) override {
        return desktop::run(std::string("xclip -o -selection ") + (primary ? "primary" : "clipboard"));
    }
    std::vector<TerminalRow> terminals() override { return {{"xterm", "XTerm"}, {"urxvt", "URxvt"}}; }
    std::unique_ptr<TestTerminal> terminal(const TerminalRow& row, const std::string& command) override {
        struct Running : TestTerminal {
            desktop::Terminal terminal;
            Running(const std::string& program, const std::string& command) : terminal(program, command) {}
            std::string output() const override { return terminal.output(); }
        };
        auto running = std::make_unique<Running>(row.program, command);
        if (!watcher_) watcher_ = X11Workspace::create();
        if (!watcher_ || !running->terminal.waitReady(*watcher_, row.windowClass)) return nullptr;
        return running;
    }
    void holdAlt(bool down) override { desktop::run(std::string("xdotool ") + (down ? "keydown" : "keyup") + " Alt_L"); }

private:
    std::shared_ptr<X11Workspace> watcher_;
};

// --- Wayland: the headless sway (wlroots) ---

class WaylandUnderTest : public DesktopUnderTest {
public:
    std::string missing() const override {
        if (!std::getenv("TARNWICK_TEST_WAYLAND")) return "needs the test desktop's sway";
        return {};
    }
    WorkspaceUnderTest workspace(const std::string& own, std::shared_ptr<DesktopEntries> entries) override {
        auto w = WaylandWorkspace::create(wl::waylandDisplay(), own, std::move(entries));
        if (!w) return {};
        return {w, [w] { return w->focusedProcess(); }, [w] { return w->runningApplications(); }};
    }
    std::shared_ptr<Clipboard> clipboard() override { return WaylandClipboard::create(wl::waylandDisplay()); }
    std::shared_ptr<Keystrokes> keystrokes() override { return WaylandKeystrokes::create(wl::waylandDisplay()); }
    std::shared_ptr<TypingWatch> typing(MainQueue&) override { return nullptr; }
    bool knowsProcesses() const override { return false; }

    std::unique_ptr<TestWindow> editor(const std::string& text, const std::string& title,
                                       std::optional<std::pair<int, int>> selection) override {
        struct Window : TestWindow {
            wl::Editor editor;
            Window(const std::string& text, const std::string& title, std::vector<std::string> extra)
                : editor(text, title, std::move(extra)) {}
            std::string contents() const override { return editor.contents(); }
        };
        std::vector<std::string> extra;
        if (selection) extra = {"--select", std::to_string(selection->first), std::to_string(selection->second)};
        auto window = std::make_unique<Window>(text, title, extra);
        if (!window->editor.ready() || !watcher() || !wl::waitFocused(*watcher(), title)) return nullptr;
        return window;
    }
    std::shared_ptr<void> offer(const ClipboardSnapshot& contents) override {
        auto owner = std::make_shared<wl::ClipOwner>(contents);
        return owner->ready() ? owner : nullptr;
    }
    std::optional<std::string> clipboardAs(const std::string& type) override { return wl::pasted(type); }
    std::vector<std::string> offeredTypes() override { return wl::offeredTypes(); }
    bool copy(bool primary, const std::string& text) override {
        return wl::copy(std::string(primary ? "--primary " : "") + "--type text/plain \"" + text + "\"");
    }
    std::optional<std::string> selection(bool primary) override {
        return wl::run(std::string("wl-paste --no-newline") + (primary ? " --primary" : ""));
    }
    std::vector<TerminalRow> terminals() override { return {{"foot", "foot"}}; }
    std::unique_ptr<TestTerminal> terminal(const TerminalRow& row, const std::string& command) override {
        struct Running : TestTerminal {
            wl::WaylandTerminal terminal;
            Running(const std::string& program, const std::string& command) : terminal(program, command) {}
            std::string output() const override { return terminal.output(); }
        };
        auto path = wl::run("sh -c 'command -v " + row.program + "'");
        if (!path) return nullptr;
        path->erase(path->find_last_not_of("\n") + 1);
        auto running = std::make_unique<Running>(*path, command);
        if (!watcher() || !running->terminal.waitReady(*watcher(), row.windowClass)) return nullptr;
        return running;
    }

private:
    WaylandWorkspace* watcher() {
        if (!watcher_) watcher_ = WaylandWorkspace::create(wl::waylandDisplay());
        return watcher_.get();
    }
    std::shared_ptr<WaylandWorkspace> watcher_;
};

struct NoAccessibility : Accessibility {
    void selectedText(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    bool focusedIsTerminal() override { return false; }
};

// What a terminal hands its program byte for byte (no line editing, no echo).
const char* rawReader = "stty raw -echo; : >\"$READY\"; exec cat >\"$OUT\"";
// One line, edited by the terminal's line discipline (BackSpace erases), written on Return.
const char* lineReader = "stty -echo; : >\"$READY\"; IFS= read -r line; printf %s \"$line\" >\"$OUT\"";

struct AdapterSet {
    const char* name;
    std::function<std::unique_ptr<DesktopUnderTest>()> make;
};

class InsertionContract : public ::testing::TestWithParam<AdapterSet> {
protected:
    void SetUp() override {
        desktop = GetParam().make();
        if (auto why = desktop->missing(); !why.empty()) GTEST_SKIP() << why;
        // Made before any window opens, as the program makes them at start-up.
        focus = desktop->workspace();
        clipboard = desktop->clipboard();
        keystrokes = desktop->keystrokes();
        ASSERT_TRUE(focus.workspace && clipboard && keystrokes) << "the adapters of " << GetParam().name;
        accessibility = std::make_shared<AtspiAccessibility>(queue, focus.focused, Seconds(2));
        inserter = ClipboardInserter::create(queue, clipboard, keystrokes, accessibility);
        typing = desktop->typing(queue);
        inserter->setTypingWatch(typing);
    }

    // Waits (real time, bounded) for `done`, running what is posted and what the desktop needs.
    bool waitFor(const std::function<bool()>& done, double seconds = 10) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            queue.drain();
            desktop->pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Pastes `text`. Time moves past the restore only once `arrived` holds, so a slow machine
    // can't make the restore race the application's read of the clipboard.
    bool paste(const std::string& text, const std::function<bool()>& arrived) {
        bool finished = false;
        inserter->paste(text, [&] { finished = true; });
        queue.advance(InserterTiming{}.beforeChord);
        bool ok = waitFor(arrived);
        queue.advance(InserterTiming{}.beforeRestore);
        return ok && waitFor([&] { return finished; }, 2);
    }
    void expectForeignContentsBack() {
        for (auto& [type, bytes] : foreignContents) EXPECT_EQ(desktop->clipboardAs(type), bytes) << type;
        auto types = desktop->offeredTypes();
        for (auto& t : types) EXPECT_EQ(std::count(types.begin(), types.end(), t), 1) << "duplicate type " << t;
        EXPECT_EQ(std::count(types.begin(), types.end(), transientMarkerType), 0);
    }
    // For what can't be seen arriving: true once the application has had its time to read.
    static std::function<bool()> realTimePassed(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        return [until] { return std::chrono::steady_clock::now() > until; };
    }
    Chord returnKey() const { return Chord{XKB_KEY_Return, {}}; }

    std::unique_ptr<DesktopUnderTest> desktop;
    ManualQueue queue;
    WorkspaceUnderTest focus;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Keystrokes> keystrokes;
    std::shared_ptr<TypingWatch> typing;
    std::shared_ptr<AtspiAccessibility> accessibility;
    std::shared_ptr<ClipboardInserter> inserter;
};

TEST_P(InsertionContract, TheTextArrivesAndEveryClipboardTypeComesBack) {
    auto owner = desktop->offer(foreignContents);
    ASSERT_TRUE(owner);
    auto editor = desktop->editor("Before: ", "Paste Target");
    ASSERT_TRUE(editor);
    // Still held from the shortcut when the paste happens: our chord must not turn into
    // Ctrl+Alt+V.
    desktop->holdAlt(true);
    const std::string text = "dictated words \u2014 \u00FCn\u00EFcode";
    auto start = std::chrono::steady_clock::now();
    bool pasted = paste(text, [&] { return editor->contents() == "Before: " + text; });
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    desktop->holdAlt(false);
    ASSERT_TRUE(pasted) << editor->contents();
    std::printf("%s paste: %.1f ms from the start of the paste to the text in the editor\n", GetParam().name, took);
    expectForeignContentsBack();
}

TEST_P(InsertionContract, WithoutAccessibilityTheSelectionIsCopiedAndTheClipboardPutBack) {
    auto copying = ClipboardInserter::create(queue, clipboard, keystrokes, std::make_shared<NoAccessibility>());
    auto owner = desktop->offer(foreignContents);
    ASSERT_TRUE(owner);
    auto editor = desktop->editor("copy these words", "Copy Source", std::pair{5, 16});
    ASSERT_TRUE(editor);
    // The new owner's notification arrives on its own time.
    uint64_t initial = clipboard->changeCount();
    waitFor([&] { return clipboard->changeCount() != initial; }, 0.3);
    uint64_t before = clipboard->changeCount();
    std::optional<std::string> selected;
    bool answered = false;
    copying->selectedText([&](std::optional<std::string> text) {
        selected = std::move(text);
        answered = true;
    });
    // Ctrl+C has gone out; the next look at the clipboard comes once the editor has copied.
    ASSERT_TRUE(waitFor([&] { return clipboard->changeCount() != before; }));
    queue.advance(InserterTiming{}.pollInterval);
    ASSERT_TRUE(answered);
    EXPECT_EQ(selected, "these words");
    expectForeignContentsBack();
}

// Ctrl+Shift+V gave some terminals the control character 0x16 and no text. Each row of the
// paste table gets its own paste keys, and the user's clipboard and highlighted text are theirs
// again afterwards.
TEST_P(InsertionContract, ATerminalGetsTheTextByItsOwnPasteKeysAndTheUsersSelectionsComeBack) {
    int tried = 0;
    for (const auto& row : desktop->terminals()) {
        SCOPED_TRACE(row.program);
        if (!installed(row.program)) {
            std::printf("%s is not installed: its row is not tried\n", row.program.c_str());
            continue;
        }
        ++tried;
        auto terminal = desktop->terminal(row, rawReader);
        ASSERT_TRUE(terminal) << "it never ran focused";
        ASSERT_TRUE(desktop->copy(false, "the user's copy"));
        ASSERT_TRUE(desktop->copy(true, "the user's highlight"));
        waitFor([] { return false; }, 0.2);

        const std::string text = "git commit -m 'Fix the build' \u00FCber";
        EXPECT_TRUE(paste(text, [&] { return terminal->output() == text; })) << "got: " << terminal->output();
        EXPECT_EQ(terminal->output().find('\x16'), std::string::npos);
        EXPECT_EQ(inserter->lastPaste().pasteWith, "");
        EXPECT_EQ(desktop->selection(false), "the user's copy");
        EXPECT_EQ(desktop->selection(true), "the user's highlight");
    }
    if (!tried) GTEST_SKIP() << "none of this desktop's terminals is installed";
}

// In an application, taking back the paste is its undo chord: the text is as it was.
TEST_P(InsertionContract, UndoTakesBackThePasteInAnApplication) {
    auto editor = desktop->editor("Before: ", "Undo Target");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(paste("dictated words", [&] { return editor->contents() == "Before: dictated words"; }))
        << editor->contents();
    EXPECT_EQ(inserter->undoPaste("dictated words"), std::nullopt);
    EXPECT_TRUE(waitFor([&] { return editor->contents() == "Before: "; }, 5)) << editor->contents();
}

// In a terminal BackSpace erases our text only where the desktop can vouch that nothing was
// typed since the paste; elsewhere the swap is refused and nothing is erased.
TEST_P(InsertionContract, InATerminalUndoErasesOnlyWhatItCanVouchFor) {
    auto rows = desktop->terminals();
    auto row = std::find_if(rows.begin(), rows.end(), [](auto& r) { return installed(r.program); });
    if (row == rows.end()) GTEST_SKIP() << "none of this desktop's terminals is installed";
    SCOPED_TRACE(row->program);
    const bool vouches = typing != nullptr;
    auto terminal = desktop->terminal(*row, lineReader);
    ASSERT_TRUE(terminal) << "it never ran focused";
    // The line only reaches the file on Return: what it holds then is what stands in the line.
    ASSERT_TRUE(paste("Hello, world.", realTimePassed(InserterTiming{}.beforeRestore.count())));
    waitFor([] { return false; }, 0.3);
    auto refusal = inserter->undoPaste("Hello, world.");
    EXPECT_EQ(refusal.has_value(), !vouches) << refusal.value_or("");
    if (!refusal) {
        ASSERT_TRUE(paste("hello world", realTimePassed(InserterTiming{}.beforeRestore.count())));
    }
    waitFor([] { return false; }, 0.3);
    keystrokes->key(returnKey());
    EXPECT_TRUE(waitFor([&] { return !terminal->output().empty(); }, 5));
    EXPECT_EQ(terminal->output(), vouches ? "hello world" : "Hello, world.");
}

TEST_P(InsertionContract, ItsOwnWindowIsRecognized) {
    // The editor stands in for this program by carrying the class we are told is ours.
    auto own =
        desktop->workspace("tarnwick-test-editor", std::make_shared<DesktopEntries>(std::vector<std::filesystem::path>{}));
    ASSERT_TRUE(own.workspace);
    auto editor = desktop->editor("", "Own Window");
    ASSERT_TRUE(editor);
    auto app = own.workspace->focusedApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->appId, own.workspace->ownAppId());
    EXPECT_EQ(app->name, "Tarnwick");
    EXPECT_TRUE(own.runningApps().empty());
}

TEST_P(InsertionContract, TheFocusedApplicationIsNamedByItsDesktopEntryAndCanBeActivatedAgain) {
    auto apps = desktop::tempDir() / ("applications-" + std::string(GetParam().name));
    std::filesystem::create_directories(apps);
    auto writeEntry = [&](const std::string& extra) {
        std::ofstream(apps / "tarnwick-test-editor.desktop")
            << "[Desktop Entry]\nType=Application\nName=Testing Editor\nExec=tarnwick-test-editor %F\n"
            << extra;
    };
    writeEntry("");
    auto named = desktop->workspace("tarnwick", std::make_shared<DesktopEntries>(std::vector{apps}));
    ASSERT_TRUE(named.workspace);

    auto first = desktop->editor("", "First Window");
    ASSERT_TRUE(first);
    auto captured = named.workspace->focusedApplication();
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->name, "Testing Editor");
    EXPECT_EQ(captured->appId, "tarnwick-test-editor");
    EXPECT_NE(captured->appId, named.workspace->ownAppId());
    EXPECT_TRUE(named.workspace->isActive(*captured));
    auto focused = named.focused();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->pid != 0, desktop->knowsProcesses());
    EXPECT_FALSE(focused->terminal);

    auto second = desktop->editor("", "Second Window");
    ASSERT_TRUE(second);
    EXPECT_FALSE(named.workspace->isActive(*captured));
    EXPECT_EQ(named.runningApps(), std::vector<std::string>{"Testing Editor"}) << "one name per application";
    named.workspace->activate(*captured);
    EXPECT_TRUE(waitFor([&] { return named.workspace->isActive(*captured); }, 5));

    // Pasting after the activation lands in the captured window.
    waitFor([] { return false; }, 0.3);
    EXPECT_TRUE(paste("back here", [&] { return first->contents() == "back here"; })) << first->contents();
    EXPECT_EQ(second->contents(), "");

    // An entry that says it is a terminal makes the focused window one.
    writeEntry("Categories=TerminalEmulator;\n");
    auto terminalEntry = desktop->workspace("tarnwick", std::make_shared<DesktopEntries>(std::vector{apps}));
    ASSERT_TRUE(terminalEntry.workspace);
    ASSERT_TRUE(waitFor([&] { return terminalEntry.workspace->focusedApplication().has_value(); }, 5));
    auto asTerminal = terminalEntry.focused();
    ASSERT_TRUE(asTerminal);
    EXPECT_TRUE(asTerminal->terminal) << "its entry says it is a terminal";
}

// Rows print as their names, in test lists and beside a failure, not as a dump of their bytes.
void PrintTo(const AdapterSet& set, std::ostream* os) { *os << set.name; }

INSTANTIATE_TEST_SUITE_P(Desktops, InsertionContract,
                         ::testing::Values(AdapterSet{"X11", [] { return std::make_unique<X11UnderTest>(); }},
                                           AdapterSet{"WaylandWlroots",
                                                      [] { return std::make_unique<WaylandUnderTest>(); }}),
                         [](const ::testing::TestParamInfo<AdapterSet>& info) { return std::string(info.param.name); });

}  // namespace
