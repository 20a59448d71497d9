// The whole program on a headless GNOME (mutter with XWayland, its real desktop portal with the
// GNOME backend, on a session bus of its own; see scripts/test-desktop-gnome): the user adds
// Tarnwick's shortcuts to GNOME from Settings, GNOME runs the command each one names, the keys
// go through the real remote-desktop portal (its question answered through its accessibility, as
// a user's assistive tool would), and the text lands in Wayland-native applications, the user's
// clipboard back byte for byte.
#include "app/InstanceSocket.h"
#include "integration/Desktop.h"

#include <gio/gio.h>

#include <gtest/gtest.h>
#include <QProcess>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace tarnwick::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* phrases[] = {"open the window in the living room", "make it upper case", "send a message to my sister"};

std::string quoted(const std::string& s) { return "'" + s + "'"; }
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class GnomeSession : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_X11();
        if (!std::getenv("TARNWICK_TEST_GNOME"))
            GTEST_SKIP() << "no headless GNOME here (scripts/bootstrap installs mutter and xdg-desktop-portal-gnome)";
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_PULSE")) << "no sound server";
        root = tempDir() / ("gnome-" + std::to_string(++runs));
        prepareProgramFolders(root, {std::begin(phrases), std::end(phrases)});

        server.start(QString::fromStdString((binDir() / "tarnwick-test-server").string()), {"--lifetime", "300"});
        ASSERT_TRUE(spinUntil([&] { return server.canReadLine(); }, 10)) << "the test server did not start";
        port = server.readLine().trimmed().toStdString();

        // Everything from here on is a program of the GNOME session.
        setEnv("DBUS_SESSION_BUS_ADDRESS", std::getenv("TARNWICK_TEST_GNOME_DBUS"));
        setEnv("WAYLAND_DISPLAY", std::getenv("TARNWICK_TEST_GNOME_WAYLAND_DISPLAY"));
        setEnv("DISPLAY", std::getenv("TARNWICK_TEST_GNOME_DISPLAY"));
        setEnv("XAUTHORITY", std::getenv("TARNWICK_TEST_GNOME_XAUTHORITY"));
        setEnv("XDG_CURRENT_DESKTOP", "GNOME");
        setEnv("XDG_SESSION_TYPE", "wayland");
        setEnv("GDK_BACKEND", "wayland");
        setEnv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        setEnv("HOME", root / "home");
        setEnv("XDG_CONFIG_HOME", root / "config");
        setEnv("XDG_DATA_HOME", root / "data");
        setEnv("TARNWICK_SERVER", "http://127.0.0.1:" + port);
        setEnv("TARNWICK_SPEECH_GRAMMAR", root / "phrases.gram");
        // GNOME's settings service is started once, by the first test, and keeps writing where
        // it started: it is given the session's configuration folder, and every test (each a
        // process of its own) reads that database, emptied of Tarnwick's keys after each.
        const fs::path sessionConfig = fs::path(std::getenv("TARNWICK_TEST_GNOME_RUNTIME_DIR")).parent_path() / "config";
        fs::create_directories(sessionConfig / "dconf");
        fs::create_directories(root / "config");
        fs::create_directory_symlink(sessionConfig / "dconf", root / "config" / "dconf");
        run("dbus-update-activation-environment XDG_CONFIG_HOME=" + sessionConfig.string());
        cli("signout");
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            cli("--quit", "tarnwick");
            if (!app.waitForFinished(3000)) app.kill();
            app.waitForFinished(2000);
        }
        for (QProcess* p : {&editor, &owner, &answerer}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(2000)) p->kill();
            p->waitForFinished(1000);
        }
        server.terminate();
        server.waitForFinished(2000);
        for (const char* id : {"tarnwick-dictate", "tarnwick-edit", "tarnwick-paste-last", "tarnwick-exact-words"})
            run(std::string("gsettings reset-recursively org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
                            "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/") +
                id + "/");
        run("gsettings reset org.gnome.settings-daemon.plugins.media-keys custom-keybindings");
        environment.restore();
    }

    void setEnv(const std::string& name, const std::string& value) { environment.set(name, value); }

    std::optional<std::string> cli(const std::string& args, const std::string& program = "tarnwick-cli",
                                   const std::string& input = "") {
        return run("printf %s " + quoted(input) + " | " + (binDir() / program).string() + " " + args, 10);
    }

    json status() {
        auto j = json::parse(instanceSocket::send("status").value_or("{}"), nullptr, false);
        return j.is_object() ? j : json::object();
    }
    bool waitPhase(const std::string& phase, double limit = 10) {
        return spinUntil([&] { return status().value("phase", "") == phase; }, limit);
    }

    // The editor's text and selection, as its accessibility tells them.
    std::optional<std::string> atspi(const std::string& args, double limit = 10) {
        return run("/usr/bin/python3 " + std::string(TARNWICK_SOURCE_DIR) + "/tests/integration/gnome/atspi_tool.py " + args,
                   limit);
    }
    std::string editorText(const std::string& app) { return atspi("text " + app).value_or("<unreadable>"); }

    // A GNOME custom shortcut's command, as GNOME's settings hold it.
    std::string boundCommand(const std::string& id) {
        auto out =
            run("gsettings get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
                "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/" +
                id + "/ command");
        if (!out) return "";
        gchar* value = nullptr;
        std::string text = *out;
        while (!text.empty() && (text.back() == '\n')) text.pop_back();
        GVariant* v = g_variant_parse(G_VARIANT_TYPE_STRING, text.c_str(), nullptr, nullptr, nullptr);
        if (!v) return "";
        g_variant_get(v, "s", &value);
        std::string command = value;
        g_free(value);
        g_variant_unref(v);
        return command;
    }

    // Runs a command line as GNOME runs a custom shortcut's: split as a shell would, no shell.
    bool press(const std::string& command) {
        gchar** argv = nullptr;
        if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return false;
        QStringList args;
        for (gchar** a = argv + 1; *a; ++a) args << QString::fromUtf8(*a);
        QProcess p;
        p.start(QString::fromUtf8(argv[0]), args);
        g_strfreev(argv);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    void say(int i) {
        fs::path raw = root / ("raw" + std::to_string(i) + ".wav"), padded = root / ("phrase" + std::to_string(i) + ".wav");
        ASSERT_TRUE(run("espeak-ng -v en-us+f2 -s 150 -w " + raw.string() + " " + quoted(phrases[i])));
        ASSERT_TRUE(run("sox " + raw.string() + " " + padded.string() + " pad 0.5 0.5"));
        ASSERT_TRUE(run("paplay " + padded.string(), 20));
        spin(0.3);
    }

    json history(size_t count) {
        json h = json::array();
        spinUntil([&] {
            h = json::parse(cli("history --json").value_or("[]"), nullptr, false);
            return h.is_array() && h.size() >= count;
        });
        return h;
    }

    inline static int runs = 0;
    fs::path root;
    QProcess server, app, editor, owner, answerer;
    std::string port;
    desktop::ScopedEnvironment environment;
};

// What the user does once on GNOME 43 and what GNOME then runs: Settings adds the shortcuts, and
// GNOME's command starts and stops a recording (a shortcut toggles there).
TEST_F(GnomeSession, ShortcutsTarnwickAddsToGnomeStartAndStopADictation) {
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString::fromStdString((binDir() / "tarnwick").string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitPhase("idle", 45)) << "the program did not get ready: " << status().dump();
    EXPECT_EQ(status()["menu"][0], "Start dictating") << "keys GNOME binds are not Tarnwick's to name";

    EXPECT_EQ(boundCommand("tarnwick-dictate"), "") << "added before the user asked";
    ASSERT_TRUE(cli("--settings", "tarnwick"));
    ASSERT_TRUE(spinUntil([&] { return run("xwininfo -name 'Tarnwick Settings' | grep -q IsViewable").has_value(); }, 10));
    ASSERT_TRUE(atspi("press tarnwick \"Add Tarnwick's shortcuts to GNOME\""));
    std::string dictate;
    ASSERT_TRUE(spinUntil([&] { return !(dictate = boundCommand("tarnwick-dictate")).empty(); }, 5))
        << run("gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings").value_or("<failed>");
    const std::string program = quoted((binDir() / "tarnwick").string());
    EXPECT_EQ(dictate, program + " --toggle dictate");
    EXPECT_EQ(boundCommand("tarnwick-edit"), program + " --toggle edit");
    EXPECT_EQ(boundCommand("tarnwick-paste-last"), program + " --press paste-last");
    EXPECT_EQ(boundCommand("tarnwick-exact-words"), program + " --press exact-words");
    // GNOME's window menu keeps Alt+Space: dictation is bound to the next offered keys.
    EXPECT_EQ(run("gsettings get org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
                  "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tarnwick-dictate/ binding")
                  .value_or(""),
              "'<Control><Alt>space'\n");
    run("xdotool search --name '^Tarnwick Settings$' windowunmap");

    editor.start("mousepad", {});
    ASSERT_TRUE(editor.waitForStarted(5000));
    ASSERT_TRUE(spinUntil([&] { return atspi("text mousepad").has_value(); }, 20));
    auto pressed = Clock::now();
    ASSERT_TRUE(press(dictate));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    std::cout << "[ figures ] GNOME: the command GNOME binds -> listening: " << ms(Clock::now() - pressed) << " ms\n";
    say(2);
    ASSERT_TRUE(press(dictate));
    EXPECT_TRUE(spinUntil([&] { return status().value("phase", "listening") != "listening"; }, 10)) << status().dump();
}

// The whole way through: the keys through the remote-desktop portal once the user allows it
// (GNOME's dialog answered through its accessibility, the program answering all along), the text
// at the cursor of a GTK 3 editor on Wayland, the user's clipboard (text and an image owned by
// another client) back byte for byte after the paste and after paste-last.
TEST_F(GnomeSession, DictationThroughTheShortcutsTarnwickAddsToGnome) {
    ASSERT_TRUE(cli("signin test@example.com", "tarnwick-cli", "secret-pass")) << "sign-in through the CLI failed";

    // Another client owns the clipboard with text and an image.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, '\x7f') + std::string("\0\1\2", 3);
    std::ofstream(root / "copied.txt") << "what the user had copied";
    std::ofstream(root / "copied.png", std::ios::binary) << png;
    owner.start(QString::fromStdString((binDir() / "tarnwick-test-clipowner").string()),
                {QString::fromStdString("UTF8_STRING=" + (root / "copied.txt").string()),
                 QString::fromStdString("text/plain;charset=utf-8=" + (root / "copied.txt").string()),
                 QString::fromStdString("image/png=" + (root / "copied.png").string())});
    ASSERT_TRUE(spinUntil([&] { return owner.canReadLine() && owner.readLine().startsWith("ready"); }, 10));
    auto clipboard = [&](const std::string& type) {
        return run("xclip -o -selection clipboard -t " + quoted(type)).value_or("<nothing>");
    };

    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString::fromStdString((binDir() / "tarnwick").string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitPhase("idle", 45)) << "the program did not get ready: " << status().dump();

    // Settings says how shortcuts work here and offers to add them; nothing is added before.
    EXPECT_EQ(boundCommand("tarnwick-dictate"), "");
    ASSERT_TRUE(cli("--settings", "tarnwick"));
    ASSERT_TRUE(spinUntil([&] { return run("xwininfo -name 'Tarnwick Settings' | grep -q IsViewable").has_value(); }, 10));
    spin(1.0);
    ASSERT_TRUE(atspi("press tarnwick \"Add Tarnwick's shortcuts to GNOME\""));
    std::string dictate, edit, pasteLast;
    ASSERT_TRUE(spinUntil([&] { return !(dictate = boundCommand("tarnwick-dictate")).empty(); }, 5))
        << run("gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings").value_or("<failed>");
    edit = boundCommand("tarnwick-edit");
    pasteLast = boundCommand("tarnwick-paste-last");
    EXPECT_EQ(dictate, quoted((binDir() / "tarnwick").string()) + " --toggle dictate");
    EXPECT_EQ(edit, quoted((binDir() / "tarnwick").string()) + " --toggle edit");
    spin(0.5);
    run("xdotool search --name '^Tarnwick Settings$' windowunmap");
    spin(0.5);

    // A GTK 3 editor, on Wayland, takes the focus.
    editor.start("mousepad", {});
    ASSERT_TRUE(editor.waitForStarted(5000));
    ASSERT_TRUE(spinUntil([&] { return atspi("text mousepad").has_value(); }, 20));

    // The first keystroke asks the user through the portal; a user's assistive tool answers.
    answerer.setProcessChannelMode(QProcess::ForwardedChannels);
    answerer.start("/usr/bin/python3", {QString(TARNWICK_SOURCE_DIR) + "/tests/integration/gnome/atspi_tool.py",
                                        "answer-dialog", "portal", "Share,Allow", "90"});

    // A dictation at the cursor, polished by the server stand-in: GNOME runs the command on
    // each press.
    auto dictatePressed = Clock::now();
    ASSERT_TRUE(press(dictate));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    auto dictateListening = Clock::now();
    say(0);
    auto released = Clock::now();
    ASSERT_TRUE(press(dictate));
    // While the desktop's question is open the program keeps answering.
    int unanswered = 0, asked = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            ++asked;
            if (!status().contains("phase")) ++unanswered;
            return answerer.state() == QProcess::NotRunning;
        },
        90));
    EXPECT_EQ(answerer.exitCode(), 0) << "the portal asked nothing";
    EXPECT_EQ(unanswered, 0) << "of " << asked << " status requests while the desktop asked";
    auto answered = Clock::now();
    const std::string polished = std::string("Polished: ") + phrases[0];
    const std::string first = polished;
    ASSERT_TRUE(spinUntil([&] { return editorText("mousepad") == first; }, 30))
        << editorText("mousepad") << " / " << status().dump();
    auto typed = Clock::now();
    std::cout << "[ figures ] GNOME, command bound in GNOME -> listening: " << ms(dictateListening - dictatePressed)
              << " ms; second press -> desktop's question answered: " << ms(answered - released)
              << " ms; answer -> text in mousepad (AT-SPI polled): " << ms(typed - answered) << " ms\n";

    EXPECT_TRUE(spinUntil([&] { return clipboard("UTF8_STRING") == "what the user had copied"; }, 5))
        << clipboard("UTF8_STRING");
    EXPECT_EQ(clipboard("image/png"), png) << "the image came back changed";

    auto saved = history(1);
    ASSERT_GE(saved.size(), 1u);
    EXPECT_EQ(saved[0]["cleaned"], polished);
    // Open: the application is not named yet on GNOME (the focus from accessibility events
    // does not see mousepad's window here), so neither per-app styles nor the voice edit's
    // selection read work there; see README.
    std::cout << "[ note ] GNOME: history names the application as '" << saved[0].value("app", "") << "'\n";

    spin(0.6);
    ASSERT_TRUE(press(pasteLast));
    EXPECT_TRUE(spinUntil([&] { return editorText("mousepad") == first + " " + polished; }, 10)) << editorText("mousepad");
    EXPECT_TRUE(spinUntil([&] { return clipboard("UTF8_STRING") == "what the user had copied"; }, 5));
    EXPECT_EQ(clipboard("image/png"), png);
    cli("signout");
}

}  // namespace
}  // namespace tarnwick::desktop
