// The Wayland insertion adapters against a real compositor: the headless sway of the test
// desktop (TARNWICK_TEST_WAYLAND_DISPLAY), the test editor on Qt's Wayland platform, a
// clipboard owner offering several types, and wl-paste/wl-copy as other clients. No X11.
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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

#define TARNWICK_REQUIRE_WAYLAND()                                                                  \
    do {                                                                                            \
        if (!std::getenv("TARNWICK_TEST_WAYLAND")) GTEST_SKIP() << "needs the test desktop's sway"; \
    } while (0)

std::string waylandDisplay() {
    const char* d = std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY");
    return d ? d : "";
}

std::filesystem::path tempDir() {
    auto dir = std::filesystem::temp_directory_path() / ("tarnwick-wl-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Waits (in real time, at most `limit`) for `done`, checking now and then.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A program started with extra environment, its output read line by line; killed when dropped.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            if (env.count(key) || key == "DISPLAY") continue;
            envText.push_back(entry);
        }
        for (auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Waits for a line starting with `prefix` on its standard output.
    bool waitForLine(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto nl = buffer_.find('\n');
            while (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) return true;
                nl = buffer_.find('\n');
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || pid_ <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[256];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    std::string buffer_;
};

std::map<std::string, std::string> waylandEnv() { return {{"WAYLAND_DISPLAY", waylandDisplay()}}; }

// Runs a shell command as another Wayland client; its standard output, or nothing on failure.
std::optional<std::string> run(const std::string& command) {
    std::string full = "WAYLAND_DISPLAY='" + waylandDisplay() + "' timeout 20 " + command;
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

// wl-copy stays behind to serve what it copied until the selection changes: it must not keep
// the test's output open (the test runner waits for that to close).
bool copy(const std::string& arguments) {
    return run("wl-copy " + arguments + " </dev/null >/dev/null 2>&1").has_value();
}

std::optional<std::string> pasted(const std::string& type) { return run("wl-paste --no-newline --type '" + type + "'"); }

std::vector<std::string> offeredTypes() {
    std::vector<std::string> out;
    std::istringstream lines(run("wl-paste --list-types").value_or(""));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// The clipboard as another program leaves it: plain text, HTML and a PNG, all from one owner.
const ClipboardSnapshot foreignContents = {
    {"text/plain", "the user's own words"},
    {"text/html", "<b>the user's</b> own words"},
    {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00\x7f", 20)},
};

// What the owner serves for a type given as "+N": N bytes of a fixed pattern.
std::string madeUp(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i % 65536) * 7 + 3);
    return out;
}

bool isMadeUp(const std::string& bytes) {
    return bytes.size() > 1 && bytes[0] == '+' && bytes.find_first_not_of("0123456789", 1) == std::string::npos;
}

// A type given as "-" is never answered, as "+N" answered with madeUp(N).
class ClipOwner {
public:
    explicit ClipOwner(const ClipboardSnapshot& offers, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {std::string(TARNWICK_BIN_DIR) + "/tarnwick-test-wl-clipowner"};
        argv.insert(argv.end(), options.begin(), options.end());
        int n = 0;
        for (auto& [type, bytes] : offers) {
            if (bytes == "-" || isMadeUp(bytes)) {
                argv.push_back(type + "=" + bytes);
                continue;
            }
            auto file = tempDir() / ("offer-" + std::to_string(++n));
            std::ofstream(file, std::ios::binary) << bytes;
            argv.push_back(type + "=" + file.string());
        }
        process_ = std::make_unique<Process>(argv, waylandEnv());
        ready_ = process_->waitForLine("ready");
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

// The project's test editor on Qt's Wayland platform (app_id "tarnwick-test-editor").
class Editor {
public:
    explicit Editor(const std::string& text = "", const std::string& title = "Test Editor",
                    std::vector<std::string> extra = {}) {
        static int count = 0;
        out_ = tempDir() / ("editor-" + std::to_string(++count) + ".txt");
        auto env = waylandEnv();
        env["QT_QPA_PLATFORM"] = "wayland";
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        std::vector<std::string> argv = {std::string(TARNWICK_BIN_DIR) + "/tarnwick-test-editor", "--text", text,
                                         "--out", out_.string(), "--title", title};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ = std::make_unique<Process>(argv, env);
        ready_ = process_->waitForLine("ready");
    }
    bool ready() const { return ready_; }
    std::string contents() const {
        std::ifstream in(out_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::unique_ptr<Process> process_;
    std::filesystem::path out_;
    bool ready_ = false;
};

// Waits until the compositor reports a window of the test editor with `title` as the focused one.
bool waitFocused(WaylandWorkspace& workspace, const std::string& title) {
    return waitFor([&] {
        auto w = workspace.activeWindow();
        return w && w->appId == "tarnwick-test-editor" && w->title == title;
    });
}

// A letter's keysym is its ASCII code.
uint32_t letterKeysym(char letter) { return static_cast<uint32_t>(letter); }

void type(Keystrokes& keys, const std::string& letters) {
    for (char c : letters) keys.key(Chord{letterKeysym(c), {}});
}

ClipboardSnapshot sorted(ClipboardSnapshot s) {
    std::sort(s.begin(), s.end());
    return s;
}

struct NoAccessibility : Accessibility {
    void selectedText(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    bool focusedIsTerminal() override { return false; }
};

}  // namespace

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
    std::printf("stalling owner, 1 answered and 20 silent types: the snapshot held its caller %.0f ms "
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
        {"four large images over the budget: the text and one image fit", 8u << 20,
         {{"text/plain", words}, {"image/png", "+6291456"}, {"image/bmp", "+6291456"}, {"image/tiff", "+6291456"},
          {"image/jpeg", "+6291456"}},
         2},
        {"a single type bigger than the budget is left out", 1u << 20,
         {{"text/plain", words}, {"image/png", "+3145728"}}, 1},
        {"everything within the budget is kept", 16u << 20,
         {{"text/plain", words}, {"image/png", "+6291456"}, {"text/html", "<b>words</b>"}}, 3},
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
            auto offered = std::find_if(row.offers.begin(), row.offers.end(), [&](auto& o) { return o.first == type; });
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
    std::printf("8 types x 60 MB: kept %zu types, %.1f MB in %.0f ms; resident %.0f MB before, %.0f MB after, "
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
    std::printf("after the snapshot was put back and replaced: resident %.0f MB (peak %.0f MB)\n",
                memoryMb("VmRSS"), memoryMb("VmHWM"));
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

TEST(WaylandWorkspace, TheFocusedWindowIsMappedToItsDesktopEntry) {
    TARNWICK_REQUIRE_WAYLAND();
    auto apps = tempDir() / "applications";
    std::filesystem::create_directories(apps);
    std::ofstream(apps / "tarnwick-test-editor.desktop") << "[Desktop Entry]\nType=Application\nName=Testing Editor\n"
                                                            "Exec=tarnwick-test-editor\nCategories=TerminalEmulator;\n";
    auto workspace = WaylandWorkspace::create(waylandDisplay(), "tarnwick",
                                              std::make_shared<DesktopEntries>(std::vector{apps}));
    ASSERT_TRUE(workspace);
    Editor first("", "First Window");
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(waitFocused(*workspace, "First Window"));
    auto firstApp = workspace->frontmostApplication();
    ASSERT_TRUE(firstApp);
    EXPECT_EQ(firstApp->bundleIdentifier, "tarnwick-test-editor");
    EXPECT_EQ(firstApp->name, "Testing Editor");
    auto focused = workspace->focusedProcess();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->pid, 0) << "Wayland does not say";
    EXPECT_TRUE(focused->terminal) << "its entry says it is a terminal";

    Editor second("", "Second Window");
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(waitFocused(*workspace, "Second Window"));
    EXPECT_FALSE(workspace->isActive(*firstApp));
    auto running = workspace->runningApplications();
    EXPECT_EQ(running, std::vector<std::string>{"Testing Editor"}) << "one name per application";

    workspace->activate(*firstApp);
    EXPECT_TRUE(waitFor([&] { return workspace->isActive(*firstApp); }));
}

TEST(WaylandWorkspace, ItsOwnWindowIsRecognizedByAppId) {
    TARNWICK_REQUIRE_WAYLAND();
    // The editor stands in for this program by carrying the app_id we are told is ours.
    auto workspace = WaylandWorkspace::create(waylandDisplay(), "tarnwick-test-editor",
                                              std::make_shared<DesktopEntries>(std::vector<std::filesystem::path>{}));
    ASSERT_TRUE(workspace);
    Editor editor("", "Own Window");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(waitFor([&] {
        auto w = workspace->activeWindow();
        return w && w->title == "Own Window";
    }));
    auto app = workspace->frontmostApplication();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleIdentifier, "tarnwick-test-editor");
    EXPECT_EQ(app->name, "Tarnwick");
    EXPECT_TRUE(workspace->runningApplications().empty());
}

TEST(WaylandInsertion, PasteIntoTheEditorPutsTheUsersClipboardBack) {
    TARNWICK_REQUIRE_WAYLAND();
    auto clipboard = WaylandClipboard::create(waylandDisplay());
    auto keys = WaylandKeystrokes::create(waylandDisplay());
    auto workspace = WaylandWorkspace::create(waylandDisplay());
    ASSERT_TRUE(clipboard && keys && workspace);
    ClipOwner owner(foreignContents);
    ASSERT_TRUE(owner.ready());
    Editor editor("Before: ", "Paste Target");
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(waitFocused(*workspace, "Paste Target"));

    // Time only moves when the test says: the restore comes once the editor has the text, so
    // a slow machine cannot make it race the editor's read.
    ManualQueue queue;
    auto accessibility = std::make_shared<AtspiAccessibility>(queue, [&] { return workspace->focusedProcess(); });
    auto inserter = ClipboardInserter::create(queue, clipboard, keys, accessibility);
    bool finished = false;
    auto start = std::chrono::steady_clock::now();
    inserter->paste("dictated words", [&] { finished = true; });
    queue.advance(InserterTiming{}.beforeChord);
    ASSERT_TRUE(waitFor([&] { return editor.contents() == "Before: dictated words"; })) << editor.contents();
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("paste: %.1f ms from the start of the paste to the text in the editor\n", took);
    queue.advance(InserterTiming{}.beforeRestore);
    ASSERT_TRUE(finished);

    for (auto& [type, bytes] : foreignContents) EXPECT_EQ(pasted(type), bytes) << type;
    auto types = offeredTypes();
    EXPECT_EQ(std::find(types.begin(), types.end(), transientMarkerType), types.end());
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
    AtspiAccessibility accessibility(queue, [&] { return workspace->focusedProcess(); }, Seconds(5));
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

TEST(WaylandInsertion, WithoutAccessibilityTheSelectionIsCopiedAndTheClipboardPutBack) {
    TARNWICK_REQUIRE_WAYLAND();
    auto clipboard = WaylandClipboard::create(waylandDisplay());
    auto keys = WaylandKeystrokes::create(waylandDisplay());
    auto workspace = WaylandWorkspace::create(waylandDisplay());
    ASSERT_TRUE(clipboard && keys && workspace);
    ClipOwner owner(foreignContents);
    ASSERT_TRUE(owner.ready());
    Editor editor("copy these words", "Copy Source", {"--select", "5", "16"});
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(waitFocused(*workspace, "Copy Source"));

    ManualQueue queue;
    auto inserter = ClipboardInserter::create(queue, clipboard, keys, std::make_shared<NoAccessibility>());
    uint64_t before = clipboard->changeCount();
    std::optional<std::string> selected;
    bool answered = false;
    inserter->selectedText([&](std::optional<std::string> text) {
        selected = std::move(text);
        answered = true;
    });
    // Ctrl+C has gone out; the next look at the clipboard comes once the editor has copied.
    ASSERT_TRUE(waitFor([&] { return clipboard->changeCount() != before; }));
    queue.advance(InserterTiming{}.pollInterval);
    ASSERT_TRUE(answered);
    EXPECT_EQ(selected, "these words");
    for (auto& [type, bytes] : foreignContents) EXPECT_EQ(pasted(type), bytes) << type;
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
        wl_global_create(display_, &wl_seat_interface, 1, nullptr, [](wl_client* client, void*, uint32_t version, uint32_t id) {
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

namespace {

// A terminal emulator on the compositor running a shell command, which gets the file it writes
// to as $OUT and creates $READY once it runs; killed when dropped.
class WaylandTerminal {
public:
    WaylandTerminal(const std::string& program, const std::string& command) {
        static int count = 0;
        out_ = tempDir() / ("terminal-" + std::to_string(++count) + ".out");
        ready_ = tempDir() / ("terminal-" + std::to_string(count) + ".ready");
        std::filesystem::remove(out_);
        std::filesystem::remove(ready_);
        auto env = waylandEnv();
        env["OUT"] = out_.string();
        env["READY"] = ready_.string();
        process_ = std::make_unique<Process>(std::vector<std::string>{program, "-e", "sh", "-c", command}, env);
    }
    bool waitReady(WaylandWorkspace& workspace, const std::string& appId) {
        return waitFor([&] {
            auto w = workspace.activeWindow();
            return std::filesystem::exists(ready_) && w && w->appId == appId;
        });
    }
    std::string output() const {
        std::ifstream in(out_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::unique_ptr<Process> process_;
    std::filesystem::path out_, ready_;
};

}  // namespace

// foot's row of the paste table, on the compositor: the text arrives whole (no control
// character), the user's clipboard comes back, and with no way to watch the keyboard here the
// exact-words swap erases nothing.
TEST(WaylandTerminals, FootGetsTheTextAndTheSwapErasesNothingItCantVouchFor) {
    TARNWICK_REQUIRE_WAYLAND();
    if (!run("sh -c 'command -v foot'")) GTEST_SKIP() << "foot is not installed";
    auto clipboard = WaylandClipboard::create(waylandDisplay());
    auto keys = WaylandKeystrokes::create(waylandDisplay());
    auto workspace = WaylandWorkspace::create(waylandDisplay());
    ASSERT_TRUE(clipboard && keys && workspace);
    ASSERT_TRUE(copy("--type text/plain \"the user's copy\""));
    WaylandTerminal terminal("/usr/bin/foot", "stty raw -echo; : >\"$READY\"; exec cat >\"$OUT\"");
    ASSERT_TRUE(terminal.waitReady(*workspace, "foot"));

    ManualQueue queue;
    auto accessibility = std::make_shared<AtspiAccessibility>(queue, [&] { return workspace->focusedProcess(); });
    ASSERT_TRUE(accessibility->focusedIsTerminal());
    auto inserter = ClipboardInserter::create(queue, clipboard, keys, accessibility);
    bool finished = false;
    const std::string text = "git commit -m 'Fix the build' \u00FCber";
    inserter->paste(text, [&] { finished = true; });
    queue.advance(InserterTiming{}.beforeChord);
    EXPECT_TRUE(waitFor([&] { return terminal.output() == text; }, 10s)) << terminal.output();
    queue.advance(InserterTiming{}.beforeRestore);
    ASSERT_TRUE(finished);
    EXPECT_EQ(terminal.output().find('\x16'), std::string::npos);
    EXPECT_EQ(inserter->lastPaste().pasteWith, "");
    EXPECT_EQ(pasted("text/plain"), "the user's copy");

    auto refusal = inserter->undoPaste(text);
    ASSERT_TRUE(refusal.has_value());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(terminal.output(), text) << "no BackSpace reached the terminal";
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
                    ready.string() + "; exec timeout 20 head -c " + std::to_string(text.size()) + " >" +
                    out.string() + "'\""));
    ASSERT_TRUE(waitFor([&] {
        auto w = workspace->activeWindow();
        return std::filesystem::exists(ready) && w && !w->appId.empty() && findTerminal({w->appId});
    })) << "app id: " << (workspace->activeWindow() ? workspace->activeWindow()->appId : "none");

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
