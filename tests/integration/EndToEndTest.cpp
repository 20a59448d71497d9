// The whole program on a real desktop: Xvfb with a window manager and a tray, the sound
// server with a virtual microphone fed with synthesized speech, the keyring, the loopback
// server stand-in, and the test editor receiving the text.
#include "app/InstanceSocket.h"
#include "insertion/wayland/WaylandWorkspace.h"
#include "integration/Desktop.h"
#include "integration/RealApps.h"
#include "pill/PillMenu.h"
#include "pill/VirtualPointer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace tarnwick::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Spoken in the tests; the grammar makes recognition of synthesized speech exact.
const char* phrases[] = {
    "open the window in the living room",
    "make it upper case",
    "send a message to my sister",
    "turn off the kitchen lights",
};

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_X11();
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_PULSE")) << "no sound server";
        root = tempDir() / ("e2e-" + std::to_string(++runs));
        prepareProgramFolders(root, {std::begin(phrases), std::end(phrases)});

        server.start(QString::fromStdString((binDir() / "tarnwick-test-server").string()), {"--lifetime", "300"});
        ASSERT_TRUE(spinUntil([&] { return server.canReadLine(); }, 10)) << "the test server did not start";
        port = server.readLine().trimmed().toStdString();

        // The program, the command line and the server stand-in see the same private folders.
        setEnv("HOME", root / "home");
        setEnv("XDG_CONFIG_HOME", root / "config");
        setEnv("XDG_DATA_HOME", root / "data");
        setEnv("TARNWICK_SERVER", "http://127.0.0.1:" + port);
        setEnv("TARNWICK_SPEECH_GRAMMAR", root / "phrases.gram");
        cli("signout");  // whatever an earlier test left in the keyring
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            cli("--quit", "tarnwick");
            if (!app.waitForFinished(3000)) app.kill();
            app.waitForFinished(2000);
        }
        server.terminate();
        server.waitForFinished(2000);
        environment.restore();
    }

    void setEnv(const std::string& name, const std::string& value) { environment.set(name, value); }

    // One of our programs; its standard output. Standard input is `input`, never the terminal.
    std::optional<std::string> cli(const std::string& args, const std::string& program = "tarnwick-cli",
                                   const std::string& input = "") {
        std::string command = (binDir() / program).string() + " " + args;
        return run("printf %s " + shellQuoted(input) + " | " + command, 10);
    }

    json status() {
        auto out = cli("--status", "tarnwick");
        if (!out) return json::object();
        auto j = json::parse(*out, nullptr, false);
        return j.is_object() ? j : json::object();
    }

    bool waitPhase(const std::string& phase, double limit = 10) {
        return spinUntil([&] { return status().value("phase", "") == phase; }, limit);
    }

    void startProgram() {
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QString::fromStdString((binDir() / "tarnwick").string()), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        ASSERT_TRUE(waitPhase("idle", 45)) << "the program did not get ready: " << status().dump();
    }

    // Synthesized speech with half a second of silence around it.
    fs::path speech(int i) {
        fs::path raw = root / ("raw" + std::to_string(i) + ".wav"), padded = root / ("phrase" + std::to_string(i) + ".wav");
        EXPECT_TRUE(run("espeak-ng -v en-us+f2 -s 150 -w " + raw.string() + " " + shellQuoted(phrases[i])));
        EXPECT_TRUE(run("sox " + raw.string() + " " + padded.string() + " pad 0.5 0.5"));
        return padded;
    }

    void say(int i) {
        fs::path file = speech(i);
        ASSERT_TRUE(run("paplay " + file.string(), 20));
        spin(0.3);
    }

    // The window manager does not always hand the focus to the first window of a fresh
    // desktop: ask for it.
    bool focus(Editor& editor) {
        if (editor.waitActive(2)) return true;
        run("xdotool search --name '^Test Editor$' windowactivate --sync");
        return editor.waitActive(3);
    }

    std::string clipboard() { return run("xclip -o -selection clipboard").value_or("<nothing>"); }

    // The history as the command line reads it; the program writes the file just after a run.
    json savedHistory() {
        json history = json::array();
        spinUntil([&] {
            history = json::parse(cli("history --json").value_or("[]"), nullptr, false);
            return history.is_array() && !history.empty();
        });
        return history;
    }

    inline static int runs = 0;
    fs::path root;
    QProcess server, app;
    std::string port;
    desktop::ScopedEnvironment environment;
};

TEST_F(EndToEnd, DictationIsCleanedPastedRecordedAndTheClipboardRestored) {
    Editor editor;
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(focus(editor));
    ASSERT_TRUE(run("printf %s 'what the user had copied' | xclip -selection clipboard -i >/dev/null 2>&1"));
    startProgram();
    ASSERT_TRUE(focus(editor));

    json menu = status()["menu"];
    EXPECT_EQ(menu, json({"Start dictating   Alt+Space", "Edit selection by voice   Alt+Shift+Space",
                          "Paste last again   Ctrl+Alt+V", "-", "Not signed in", "Sign in\u2026", "-", "History\u2026",
                          "Settings\u2026", "Hide floating button", "-", "Quit Tarnwick"}));

    // The open tray menu, for review: a right click on the status item in the tray host.
    fs::path shots = fs::path(TARNWICK_BUILD_DIR) / "screenshots";
    fs::create_directories(shots);
    if (run("xdotool search --classname '^panel$' getwindowgeometry --shell | head -5 > " + (root / "tray").string() +
            " && . " + (root / "tray").string() +
            " && xdotool mousemove $((X + WIDTH - 12)) $((Y + 12)) sleep 0.3 mousedown 3 sleep 0.2 mouseup 3")) {
        spin(0.8);
        run("import -window root " + (shots / "tray-menu.png").string());
        run("xdotool key Escape");
        spin(0.3);
        ASSERT_TRUE(focus(editor));
    }

    ASSERT_TRUE(run("xdotool key --clearmodifiers alt+space"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    // The tray menu follows the recording: its first item now stops it.
    EXPECT_TRUE(spinUntil([&] { return status()["menu"][0] == "Stop dictating   Alt+Space"; }, 3)) << status().dump();
    EXPECT_EQ(status()["tray"], "recording");
    run("import -window root " + (shots / "desktop-listening.png").string());
    say(0);
    ASSERT_TRUE(run("xdotool key --clearmodifiers alt+space"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    EXPECT_EQ(status()["message"], "Pasted \u00B7 Sign in for AI polish");

    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "Open the window in the living room."; }, 3))
        << editor.contents();
    EXPECT_TRUE(spinUntil([&] { return clipboard() == "what the user had copied"; }, 3)) << clipboard();

    auto history = savedHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["raw"], phrases[0]);
    EXPECT_EQ(history[0]["cleaned"], "Open the window in the living room.");
    EXPECT_FALSE(history[0].contains("command"));

    // Paste last again, then swap that paste for the exact words; each is spaced from the
    // sentence before the caret, as typing would be.
    ASSERT_TRUE(run("xdotool key --clearmodifiers ctrl+alt+v"));
    EXPECT_TRUE(spinUntil(
        [&] { return editor.contents() == "Open the window in the living room. Open the window in the living room."; }, 5))
        << editor.contents();
    spin(0.6);
    ASSERT_TRUE(run("xdotool key --clearmodifiers ctrl+alt+z"));
    EXPECT_TRUE(
        spinUntil([&] { return editor.contents() == std::string("Open the window in the living room. ") + phrases[0]; }, 5))
        << editor.contents();
    EXPECT_TRUE(spinUntil([&] { return clipboard() == "what the user had copied"; }, 3)) << clipboard();
}

TEST_F(EndToEnd, HeldShortcutEditsTheSelectionThroughTheServer) {
    auto signedIn = cli("signin test@example.com", "tarnwick-cli", "secret-pass");
    ASSERT_TRUE(signedIn) << "sign-in through the CLI failed";
    Editor editor("hello there", 0, 11);
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(focus(editor));
    startProgram();
    ASSERT_TRUE(focus(editor));
    EXPECT_EQ(status()["menu"][4], "test@example.com");

    // Held well past the tap threshold: push-to-talk, the release stops.
    ASSERT_TRUE(run("xdotool keydown alt+shift+space"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(1);
    ASSERT_TRUE(run("xdotool keyup space keyup shift keyup alt"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "HELLO THERE"; }, 3)) << editor.contents();

    auto history = savedHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["raw"], "hello there");
    EXPECT_EQ(history[0]["command"], phrases[1]);
    EXPECT_EQ(history[0]["cleaned"], "HELLO THERE");
    cli("signout");
}

// Key bindings of a compositor drive the program through the `tarnwick` command: held past the
// tap threshold, the release stops (push-to-talk); toggle starts and stops; paste-last pastes.
TEST_F(EndToEnd, ShortcutCommandsFromTheDesktopsKeyBindings) {
    Editor editor;
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(focus(editor));
    startProgram();
    ASSERT_TRUE(focus(editor));

    // How soon a key binding starts a recording: the command run directly (no shell), the
    // phase read straight from the socket.
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    QProcess press;
    press.start(QString::fromStdString((binDir() / "tarnwick").string()), {"--press", "dictate"});
    ASSERT_TRUE(press.waitForFinished(5000));
    ASSERT_EQ(press.exitCode(), 0) << press.readAllStandardError().toStdString();
    auto answered = Clock::now();
    int polls = 0;
    for (; polls < 10000; ++polls) {  // at most ~10 s
        auto state = json::parse(instanceSocket::send("status").value_or("{}"), nullptr, false);
        if (state.is_object() && state.value("phase", "") == "listening") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_LT(polls, 10000) << status().dump();
    auto listening = Clock::now();
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::cout << "[ figures ] tarnwick --press dictate: command done after " << ms(answered - started) << " ms ("
              << (polls == 0 ? "already listening then"
                             : "listening " + std::to_string(ms(listening - answered)) + " ms later")
              << ")\n";
    say(3);
    ASSERT_TRUE(cli("--release dictate", "tarnwick"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "Turn off the kitchen lights."; }, 3)) << editor.contents();

    ASSERT_TRUE(cli("--toggle dictate", "tarnwick"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(2);
    ASSERT_TRUE(cli("--toggle dictate", "tarnwick"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    EXPECT_TRUE(
        spinUntil([&] { return editor.contents() == "Turn off the kitchen lights. Send a message to my sister."; }, 3))
        << editor.contents();

    spin(0.6);
    ASSERT_TRUE(cli("--press paste-last", "tarnwick"));
    EXPECT_TRUE(spinUntil(
        [&] {
            return editor.contents() ==
                   "Turn off the kitchen lights. Send a message to my sister. Send a message to my sister.";
        },
        5))
        << editor.contents();
    EXPECT_EQ(savedHistory().size(), 2u);
}

// The session's end (SIGTERM) runs the normal shutdown, which waits for a pending history write.
TEST_F(EndToEnd, TheEndOfTheSessionQuitsThroughTheNormalShutdown) {
    startProgram();
    ASSERT_EQ(::kill(pid_t(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// A GTK application open before the program starts: its accessibility answers while the
// program reads the text before the caret and the selection. The program keeps answering, the
// text lands spaced from the sentence before it, the user's clipboard comes back and the
// microphone is closed after a voice edit.
class EndToEndInGtk : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!RealApp::installed(realApps()[0])) GTEST_SKIP() << "mousepad is not installed";
        ASSERT_TRUE(cli("signin test@example.com", "tarnwick-cli", "secret-pass")) << "sign-in through the CLI failed";
    }
    void TearDown() override {
        cli("signout");
        EndToEnd::TearDown();
    }
    bool microphoneClosed() {
        return spinUntil([&] { return run("pactl list short source-outputs").value_or("x").empty(); }, 5);
    }
    // Dictates a phrase, then edits the whole text by voice; `keys` types for the test.
    void dictateThenEdit(RealApp& mousepad, const std::function<bool(const std::string&)>& keys,
                         const std::function<bool()>& copiedIsBack) {
        ASSERT_TRUE(cli("--toggle dictate", "tarnwick"));
        ASSERT_TRUE(waitPhase("listening")) << status().dump();
        say(0);
        ASSERT_TRUE(cli("--toggle dictate", "tarnwick"));
        ASSERT_TRUE(waitPhase("done", 15)) << "the program stopped answering: " << status().dump();
        const std::string dictated = std::string("Trial. Polished: ") + phrases[0];
        EXPECT_TRUE(spinUntil([&] { return mousepad.text() == dictated; }, 5)) << mousepad.text().value_or("<unreadable>");
        EXPECT_TRUE(spinUntil(copiedIsBack, 5)) << "the user's clipboard did not come back";

        spin(0.6);
        ASSERT_TRUE(keys("select all"));
        ASSERT_TRUE(cli("--press edit", "tarnwick"));
        ASSERT_TRUE(waitPhase("listening")) << status().dump();
        say(1);
        ASSERT_TRUE(cli("--release edit", "tarnwick"));
        std::string seen;  // every phase and message on the way, for the failure's message
        ASSERT_TRUE(spinUntil(
            [&] {
                auto now = status();
                std::string step = now.value("phase", "") + " \"" + now.value("message", "") + "\"";
                if (seen.size() < step.size() || seen.compare(seen.size() - step.size(), step.size(), step) != 0)
                    seen += (seen.empty() ? "" : ", ") + step;
                return now.value("phase", "") == "done";
            },
            15))
            << "the program stopped answering: " << seen << "; the text: " << mousepad.text().value_or("<unreadable>");
        std::string upper = dictated;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(spinUntil([&] { return mousepad.text() == upper; }, 5)) << mousepad.text().value_or("<unreadable>");
        EXPECT_TRUE(microphoneClosed()) << run("pactl list short source-outputs").value_or("");
        EXPECT_TRUE(spinUntil(copiedIsBack, 5)) << "the user's clipboard did not come back";
        EXPECT_TRUE(cli("--status", "tarnwick")) << "the program stopped answering";
    }
};

TEST_F(EndToEndInGtk, OpenBeforeTheStartOnX11) {
    RealApp mousepad(realApps()[0]);
    ASSERT_TRUE(mousepad.activateX11());
    ASSERT_TRUE(mousepad.waitReadable(20));
    ASSERT_TRUE(run("xdotool type --delay 40 'Trial.'"));
    ASSERT_TRUE(spinUntil([&] { return mousepad.text() == "Trial."; }, 5));
    ASSERT_TRUE(run("printf %s 'what the user had copied' | xclip -selection clipboard -i >/dev/null 2>&1"));
    startProgram();
    ASSERT_TRUE(mousepad.activateX11());
    dictateThenEdit(
        mousepad, [&](const std::string&) { return run("xdotool key --clearmodifiers ctrl+a").has_value(); },
        [&] { return clipboard() == "what the user had copied"; });
}

TEST_F(EndToEndInGtk, OpenBeforeTheStartOnWayland) {
    const char* compositor = std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY");
    if (!std::getenv("TARNWICK_TEST_WAYLAND") || !compositor) GTEST_SKIP() << "no Wayland compositor";
    setEnv("WAYLAND_DISPLAY", compositor);
    setEnv("DISPLAY", "");
    setEnv("GDK_BACKEND", "wayland");
    std::ofstream(root / "copied.txt") << "what the user had copied";
    QProcess owner;
    owner.start(QString::fromStdString((binDir() / "tarnwick-test-wl-clipowner").string()),
                {QString::fromStdString("text/plain=" + (root / "copied.txt").string())});
    ASSERT_TRUE(spinUntil([&] { return owner.canReadLine() && owner.readLine().startsWith("ready"); }, 10));

    // GTK on Wayland asks the desktop portal for its settings while it starts, and shows itself to
    // accessibility only after that. The portal's first start on this compositor tries (and
    // fails) every desktop's backend, which took 10-30 s under load: started and answering
    // before mousepad, as in a running session.
    // (A desktop without the portal installed answers nothing here, and GTK does not wait for it.)
    run("sh -c 'dbus-send --session --print-reply --reply-timeout=60000 --dest=org.freedesktop.portal.Desktop "
        "/org/freedesktop/portal/desktop org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; true'",
        62);
    // The headless compositor's seat has no keyboard until a client makes one, and GTK gives a
    // window the focus (which accessibility reports) only when a keyboard enters it: a keyboard
    // stays on the seat for the whole test, as on a desktop with a real one. (Each `wtype` below
    // makes one of its own and takes it away again when it ends.)
    QProcess keyboard;
    keyboard.start("wtype", {"-s", "600000"});
    ASSERT_TRUE(keyboard.waitForStarted(5000)) << "wtype did not start";
    spin(0.5);
    RealApp mousepad(realApps()[0]);
    auto workspace = WaylandWorkspace::create(compositor);
    ASSERT_TRUE(workspace);
    auto focused = [&] {
        auto active = workspace->activeWindow();
        return active && active->appId.find("mousepad") != std::string::npos;
    };
    ASSERT_TRUE(spinUntil(focused, 15)) << "mousepad did not open on the compositor";
    ASSERT_TRUE(mousepad.waitReadable(40));
    ASSERT_TRUE(run("wtype -d 40 'Trial.'"));
    ASSERT_TRUE(spinUntil([&] { return mousepad.text() == "Trial."; }, 5)) << mousepad.text().value_or("<unreadable>");
    startProgram();
    ASSERT_TRUE(spinUntil(focused, 5)) << "the program took the focus";
    dictateThenEdit(
        // Ctrl+A from a second virtual keyboard reaches mousepad without its Ctrl (the 'a' alone,
        // or nothing) while another keyboard is on the seat: the test selects through
        // accessibility instead, which is what the program then reads.
        mousepad,
        [&](const std::string&) {
            return run(std::string("/usr/bin/python3 ") + TARNWICK_TESTS_DIR +
                       "/integration/apptext.py mousepad --select-all")
                .has_value();
        },
        [&] { return run("wl-paste --no-newline").value_or("") == "what the user had copied"; });
    owner.kill();
    owner.waitForFinished(2000);
    keyboard.kill();
    keyboard.waitForFinished(2000);
}

TEST_F(EndToEnd, YourOwnModelEditsAndPolishesWithoutATarnwickAccount) {
    // The key goes in on standard input, never as an argument.
    const std::string key = "test-model-key";
    auto chosen = cli("ai use --url http://127.0.0.1:" + port + "/v1 --model test-model --key", "tarnwick-cli", key + "\n");
    ASSERT_TRUE(chosen) << "choosing the model through the CLI failed";
    auto shown = cli("ai").value_or("");
    EXPECT_NE(shown.find("Provider: your own model"), std::string::npos) << shown;
    EXPECT_NE(shown.find("API key: stored in the keyring"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(key), std::string::npos);
    auto tested = cli("ai test").value_or("");
    EXPECT_NE(tested.find("Model: test-model"), std::string::npos) << tested;
    EXPECT_EQ(tested.find(key), std::string::npos);

    Editor editor("hello there", 0, 11);
    ASSERT_TRUE(editor.ready());
    ASSERT_TRUE(focus(editor));
    startProgram();
    ASSERT_TRUE(focus(editor));
    EXPECT_EQ(status()["menu"][4], "Not signed in");

    // A voice edit of the selection, with no Tarnwick account.
    ASSERT_TRUE(run("xdotool keydown alt+shift+space"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(1);
    ASSERT_TRUE(run("xdotool keyup space keyup shift keyup alt"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    EXPECT_EQ(status()["message"], "Replaced selection");
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "HELLO THERE"; }, 3)) << editor.contents();

    // A dictation polished by the model; the preamble and quotes it added are gone.
    spin(0.6);
    ASSERT_TRUE(run("xdotool key --clearmodifiers alt+space"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(0);
    ASSERT_TRUE(run("xdotool key --clearmodifiers alt+space"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    EXPECT_EQ(status()["message"], "Pasted \u00B7 polished by test-model");
    const std::string polished = std::string("Model: ") + phrases[0];
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "HELLO THERE " + polished; }, 3)) << editor.contents();

    json history;
    spinUntil([&] {
        history = json::parse(cli("history --json").value_or("[]"), nullptr, false);
        return history.is_array() && history.size() == 2;
    });
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["cleaned"], polished);
    EXPECT_EQ(history[1]["command"], phrases[1]);

    // The key is in the keyring only.
    std::ifstream in(root / "config/Tarnwick/defaults.json");
    std::string defaults((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(defaults.find("test-model"), std::string::npos);
    EXPECT_EQ(defaults.find(key), std::string::npos);
    cli("ai use --no-key");
    cli("ai use tarnwick");
}

// A minimized window is brought back by the tray's item or a second launch, not left hidden.
TEST_F(EndToEnd, MinimizedSettingsWindowComesBack) {
    startProgram();
    auto viewable = [&] {
        auto info = run("xwininfo -name 'Tarnwick Settings'");
        return info && info->find("IsViewable") != std::string::npos;
    };
    ASSERT_TRUE(cli("--settings", "tarnwick"));
    ASSERT_TRUE(spinUntil(viewable, 10));
    ASSERT_TRUE(run("xdotool search --name '^Tarnwick Settings$' windowminimize --sync", 10));
    ASSERT_TRUE(spinUntil([&] { return !viewable(); }, 5));
    ASSERT_TRUE(cli("--settings", "tarnwick"));
    EXPECT_TRUE(spinUntil(viewable, 10));
}

// Most window managers keep Alt+Space for their window menu: the first launch takes the next
// offered shortcut, the menu shows it, and it works.
TEST_F(EndToEnd, TakenDefaultShortcutGivesWayToOneThatWorks) {
    Display* windowManager = XOpenDisplay(nullptr);
    ASSERT_TRUE(windowManager);
    KeyCode space = XKeysymToKeycode(windowManager, XK_space);
    for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(windowManager, space, Mod1Mask | extra, DefaultRootWindow(windowManager), False, GrabModeAsync,
                 GrabModeAsync);
    XSync(windowManager, False);

    Editor editor;
    ASSERT_TRUE(editor.ready());
    startProgram();
    EXPECT_EQ(status()["menu"][0], "Start dictating   Ctrl+Alt+Space");
    ASSERT_TRUE(focus(editor));
    ASSERT_TRUE(run("xdotool key --clearmodifiers ctrl+alt+space"));
    EXPECT_TRUE(waitPhase("listening")) << status().dump();
    ASSERT_TRUE(run("xdotool key --clearmodifiers ctrl+alt+space"));
    EXPECT_TRUE(spinUntil([&] { return status().value("phase", "") != "listening"; }, 10)) << status().dump();
    XCloseDisplay(windowManager);
}

// The whole program in a Wayland session (headless sway, no X display for it): shortcuts through
// the tarnwick command, text typed through the virtual keyboard into a Wayland-native editor,
// the user's clipboard (text and an image, owned by another client) back byte for byte, the
// focused app from the compositor, a voice edit of the selection, paste-last and exact words.
// A compositor of the test's own (the shared one stays): started here, killed while the user
// dictates. The toolkit ends a Wayland program at once when its compositor goes away; the
// words heard so far must still reach the history, and the program says what happened.
TEST_F(EndToEnd, CompositorGoingAwayWhileDictatingKeepsTheWordsHeard) {
    if (!std::getenv("TARNWICK_TEST_WAYLAND")) GTEST_SKIP() << "no Wayland compositor on the test desktop";
    if (!run("which sway setpriv")) GTEST_SKIP() << "sway or setpriv is missing";
    // Under /tmp, which the compositor's user can pass through (the test's own folder is private).
    char pattern[] = "/tmp/tarnwick-sway-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "sway.conf") << "output HEADLESS-1 resolution 1280x800\nxwayland disable\n";
    std::string asUser;
    if (::getuid() == 0) {
        // sway refuses root: the unprivileged user the test desktop runs its own sway as.
        ASSERT_TRUE(run("getent passwd tarnwick-wl >/dev/null")) << "no user tarnwick-wl (scripts/test-services makes it)";
        ASSERT_TRUE(run("chown -R tarnwick-wl: " + dir.string()));
        asUser = "setpriv --reuid=tarnwick-wl --regid=tarnwick-wl --clear-groups ";
    }
    fs::permissions(dir, fs::perms::owner_all);
    QProcess sway;
    sway.setProcessChannelMode(QProcess::MergedChannels);
    sway.setStandardOutputFile(QString::fromStdString((root / "sway.log").string()));
    sway.start("sh", {"-c", QString::fromStdString(
                                "exec " + asUser + "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME=" +
                                dir.string() + " XDG_RUNTIME_DIR=" + dir.string() +
                                " WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c " +
                                (dir / "sway.conf").string())});
    ASSERT_TRUE(sway.waitForStarted(5000));
    fs::path socket;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.path().filename().string().rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock")
                    socket = entry.path();
            return !socket.empty();
        },
        15))
        << "sway did not start: " << run("cat " + (root / "sway.log").string()).value_or("");
    spin(0.5);

    const char* display = std::getenv("DISPLAY");
    const std::string x11 = display ? display : "";
    setEnv("WAYLAND_DISPLAY", socket.string());
    setEnv("DISPLAY", "");
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QString::fromStdString((binDir() / "tarnwick").string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitPhase("idle", 45)) << "the program did not get ready: " << status().dump();

    ASSERT_TRUE(cli("--toggle dictate", "tarnwick"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(0);
    std::string heard;
    ASSERT_TRUE(spinUntil(
        [&] {
            heard = status().value("liveText", "");
            return !heard.empty();
        },
        15))
        << "nothing heard: " << status().dump();
    // The speech is over: the words settle.
    for (int i = 0; i < 10; ++i) {
        spin(1);
        const std::string now = status().value("liveText", "");
        if (now == heard) break;
        heard = now;
    }
    ASSERT_EQ(status().value("phase", ""), "listening");

    // The compositor goes away mid-sentence.
    ::kill(pid_t(sway.processId()), SIGKILL);
    sway.waitForFinished(5000);
    ASSERT_TRUE(app.waitForFinished(15000)) << "the program outlived its compositor";
    const std::string said = app.readAll().toStdString();
    EXPECT_NE(said.find("The words heard so far are saved"), std::string::npos) << said;

    // The next start (back on X11 here) puts them in the history.
    setEnv("WAYLAND_DISPLAY", "");
    setEnv("DISPLAY", x11);
    startProgram();
    json history = savedHistory();
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0]["raw"], heard) << "the words heard before the compositor went away";
    EXPECT_EQ(history[0]["cleaned"], heard);
    fs::remove_all(dir);
}

TEST_F(EndToEnd, WaylandSessionWithTheCompositorsKeyBindings) {
    const char* compositor = std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY");
    if (!std::getenv("TARNWICK_TEST_WAYLAND") || !compositor) GTEST_SKIP() << "no Wayland compositor";
    setEnv("WAYLAND_DISPLAY", compositor);
    setEnv("DISPLAY", "");
    setEnv("QT_QPA_PLATFORM", "wayland");  // the editor; Tarnwick picks it by itself
    auto signedIn = cli("signin test@example.com", "tarnwick-cli", "secret-pass");
    ASSERT_TRUE(signedIn) << "sign-in through the CLI failed";

    // Another client owns the clipboard with two types.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, '\x7f') + std::string("\0\1\2", 3);
    std::ofstream(root / "copied.txt") << "what the user had copied";
    std::ofstream(root / "copied.png", std::ios::binary) << png;
    QProcess owner;
    owner.start(QString::fromStdString((binDir() / "tarnwick-test-wl-clipowner").string()),
                {QString::fromStdString("text/plain=" + (root / "copied.txt").string()),
                 QString::fromStdString("image/png=" + (root / "copied.png").string())});
    ASSERT_TRUE(spinUntil([&] { return owner.canReadLine() && owner.readLine().startsWith("ready"); }, 10));
    auto pasteType = [&](const std::string& type) {
        return run("wl-paste --no-newline --type " + shellQuoted(type)).value_or("<nothing>");
    };

    Editor editor("hello there", 0, 11);
    ASSERT_TRUE(editor.ready());
    auto workspace = WaylandWorkspace::create(compositor);
    ASSERT_TRUE(workspace);
    auto editorFocused = [&] {
        auto active = workspace->activeWindow();
        return active && active->appId == "tarnwick-test-editor";
    };
    ASSERT_TRUE(spinUntil(editorFocused, 10));
    startProgram();
    ASSERT_TRUE(spinUntil(editorFocused, 5)) << "the program took the focus";
    EXPECT_EQ(status()["menu"][0], "Start dictating") << "keys the desktop binds are not Tarnwick's to name";

    // Held past the tap threshold: push-to-talk edits the selection.
    ASSERT_TRUE(cli("--press edit", "tarnwick"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(1);
    ASSERT_TRUE(cli("--release edit", "tarnwick"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == "HELLO THERE"; }, 5)) << editor.contents();

    ASSERT_TRUE(cli("--toggle dictate", "tarnwick"));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(0);
    ASSERT_TRUE(cli("--toggle dictate", "tarnwick"));
    ASSERT_TRUE(waitPhase("done", 15)) << status().dump();
    // Signed in: the server stand-in polishes the dictation.
    const std::string polished = std::string("Polished: ") + phrases[0];
    const std::string first = "HELLO THERE " + polished;
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == first; }, 5)) << editor.contents();

    EXPECT_TRUE(spinUntil([&] { return pasteType("text/plain") == "what the user had copied"; }, 5))
        << run("wl-paste --list-types").value_or("<no types>");
    EXPECT_EQ(pasteType("image/png"), png) << "the image came back changed";
    auto history = savedHistory();
    spinUntil([&] {
        history = json::parse(cli("history --json").value_or("[]"), nullptr, false);
        return history.is_array() && history.size() == 2;
    });
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["cleaned"], polished);
    EXPECT_EQ(history[0]["app"], "tarnwick-test-editor");
    EXPECT_EQ(history[1]["command"], phrases[1]);

    spin(0.6);
    ASSERT_TRUE(cli("--press paste-last", "tarnwick"));
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == first + " " + polished; }, 5)) << editor.contents();
    spin(0.6);
    ASSERT_TRUE(cli("--press exact-words", "tarnwick"));
    EXPECT_TRUE(spinUntil([&] { return editor.contents() == first + " " + phrases[0]; }, 5)) << editor.contents();
    EXPECT_TRUE(spinUntil([&] { return pasteType("text/plain") == "what the user had copied"; }, 5));
    owner.kill();
    owner.waitForFinished(2000);
    cli("signout");
}

// The screen of the test compositor.
QImage waylandScreenshot(const fs::path& dir) {
    const fs::path file = dir / "screen.png";
    fs::remove(file);
    run("grim " + file.string());
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The floating control's microphone: the middle of its orange pixels near the bottom.
std::optional<QPoint> findMicrophone(const QImage& shot) {
    long sx = 0, sy = 0, n = 0;
    for (int y = std::max(0, shot.height() - 120); y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            if (qRed(c) > 220 && qGreen(c) > 70 && qGreen(c) < 150 && qBlue(c) < 90) sx += x, sy += y, ++n;
        }
    if (n < 20) return std::nullopt;
    return QPoint(int(sx / n), int(sy / n));
}

// The menu: the box of dark pixels above the control, over the light editor.
QRect findMenu(const QImage& shot, QPoint mic) {
    QRect box;
    for (int y = std::max(0, mic.y() - 320); y < mic.y() - 24; ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            if (qRed(c) < 70 && qGreen(c) < 70 && qBlue(c) < 70) box |= QRect(x, y, 1, 1);
        }
    return box.width() > 100 && box.height() > 100 ? box : QRect();
}

// The floating control's own menu on Wayland (a popup of its layer surface, as sway has no
// tray here): a right click shows it, a click elsewhere closes it with the editor still
// focused, and choosing History opens History.
TEST_F(EndToEnd, TheControlsMenuOnWaylandOpensHistory) {
    const char* compositor = std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY");
    if (!std::getenv("TARNWICK_TEST_WAYLAND") || !compositor) GTEST_SKIP() << "no Wayland compositor";
    if (!run("which grim swaymsg")) GTEST_SKIP() << "grim or swaymsg is missing";
    setEnv("WAYLAND_DISPLAY", compositor);
    setEnv("DISPLAY", "");
    setEnv("QT_QPA_PLATFORM", "wayland");  // the editor; Tarnwick picks it by itself
    setEnv("SWAYSOCK", std::getenv("TARNWICK_TEST_SWAYSOCK") ? std::getenv("TARNWICK_TEST_SWAYSOCK") : "");

    Editor editor("hello there");
    ASSERT_TRUE(editor.ready());
    auto workspace = WaylandWorkspace::create(compositor);
    ASSERT_TRUE(workspace);
    auto editorFocused = [&] {
        auto active = workspace->activeWindow();
        return active && active->appId == "tarnwick-test-editor";
    };
    ASSERT_TRUE(spinUntil(editorFocused, 10));
    startProgram();
    ASSERT_TRUE(spinUntil(editorFocused, 5)) << "the program took the focus";

    std::optional<QPoint> mic;
    ASSERT_TRUE(spinUntil([&] { return (mic = findMicrophone(waylandScreenshot(root))).has_value(); }, 10))
        << "the floating control is not on screen";
    testing::VirtualPointer pointer;
    ASSERT_TRUE(pointer.ready()) << "the compositor offers no virtual pointer";
    auto rightClick = [&] {
        pointer.moveTo(*mic);
        spin(0.3);
        pointer.button(true, testing::VirtualPointer::right);
        pointer.button(false, testing::VirtualPointer::right);
    };
    QRect menu;
    auto menuShown = [&] { return !(menu = findMenu(waylandScreenshot(root), *mic)).isNull(); };

    // A right click shows the menu; a click elsewhere closes it, and the editor keeps the keyboard.
    // (Right after the start the control may still be settling: the click is tried up to three times.)
    int clicks = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            if (clicks == 3) return menuShown();
            ++clicks;
            spin(0.5);
            mic = findMicrophone(waylandScreenshot(root)).value_or(*mic);
            rightClick();
            return spinUntil(menuShown, 3);
        },
        15))
        << "no menu after a right click on the control";
    if (clicks > 1) std::cerr << "the menu came after right click " << clicks << "\n";
    waylandScreenshot(root);
    fs::copy_file(root / "screen.png", fs::path(TARNWICK_BUILD_DIR) / "screenshots" / "e2e-wayland-menu.png",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(editorFocused()) << "the menu took the focus";
    pointer.moveTo({100, 200});
    pointer.button(true);
    pointer.button(false);
    EXPECT_TRUE(spinUntil([&] { return !menuShown(); }, 10)) << "a click elsewhere left the menu open";
    EXPECT_TRUE(editorFocused()) << "the editor lost the focus";

    // History, where the menu lists it (its rows as the status reports them).
    rightClick();
    ASSERT_TRUE(spinUntil(menuShown, 10));
    int y = PillMenu::padding;
    std::optional<int> historyY;
    const json state = status();
    for (const auto& item : state["menu"]) {
        const bool rule = item == "-";
        if (item == "History\u2026") historyY = y + PillMenu::rowHeight / 2;
        y += rule ? PillMenu::ruleHeight : PillMenu::rowHeight;
    }
    ASSERT_TRUE(historyY) << state.dump();
    pointer.moveTo(QPointF(menu.left() + 40, menu.top() + *historyY));
    spin(0.3);
    pointer.button(true);
    pointer.button(false);
    // History's window, shown by sway.
    std::function<bool(const json&)> historyShown = [&](const json& node) {
        if (node.value("name", json()).is_string() && node["name"] == "Tarnwick History" && node.value("visible", false))
            return true;
        for (const char* key : {"nodes", "floating_nodes"})
            if (node.contains(key))
                for (const auto& child : node[key])
                    if (historyShown(child)) return true;
        return false;
    };
    EXPECT_TRUE(spinUntil(
        [&] { return historyShown(json::parse(run("swaymsg -r -t get_tree").value_or("{}"), nullptr, false)); }, 10))
        << "History did not open";
    waylandScreenshot(root);
    fs::copy_file(root / "screen.png", fs::path(TARNWICK_BUILD_DIR) / "screenshots" / "e2e-wayland-history.png",
                  fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace tarnwick::desktop
