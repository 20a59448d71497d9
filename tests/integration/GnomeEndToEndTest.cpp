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
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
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

// The applications of the end-to-end rows: a GTK 3 and a Qt 6 editor, both Wayland-native.
struct GnomeEditor {
    const char* name;  // the row's name
    const char* program;
    const char* platform;   // QT_QPA_PLATFORM for it ("" for none)
    const char* atspi;      // its name on the accessibility bus
    const char* inHistory;  // the application name the history shows
};
const GnomeEditor editors[] = {
    {"Mousepad", "mousepad", "", "mousepad", "Mousepad"},
    {"FocusWriter", "focuswriter", "wayland", "focuswriter", "FocusWriter"},
};

// The user's keyboard and pointer: a session of mutter's own remote-desktop service, whose events
// mutter handles as a real device's (gnome/mutter_input.py). A headless mutter has no keyboard on
// its seat until such a device exists, and GTK and Qt report a window active (and its field
// focused) to accessibility only while it has the keyboard, as on a desktop with a real one.
class UserDevices {
public:
    bool start() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", {QString(TARNWICK_SOURCE_DIR) + "/tests/integration/gnome/mutter_input.py"});
        return reply("ready", 30);
    }
    ~UserDevices() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(2000);
    }
    // "tap Control_L+a", "down space", "corner", "move 10 20", "click".
    bool send(const std::string& line) {
        process_.write((line + "\n").c_str());
        return reply("ok", 10);
    }
    // The pointer to a point of the screen, from its top-left corner.
    bool pointAt(int x, int y) { return send("corner") && send("move " + std::to_string(x) + " " + std::to_string(y)); }

private:
    bool reply(const char* expected, double limit) {
        bool got = false;
        spinUntil(
            [&] {
                while (process_.canReadLine()) {
                    auto line = process_.readLine().trimmed();
                    if (line == expected) got = true;
                    else std::cerr << "mutter_input: " << line.toStdString() << "\n";
                }
                return got || process_.state() == QProcess::NotRunning;
            },
            limit);
        return got;
    }
    QProcess process_;
};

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
        // Mousepad keeps its session in that database too, and an editor a test ended would be
        // offered back ("the previous session did not end normally") in a dialog over the next.
        run("gsettings set org.xfce.mousepad.preferences.file session-restore never");
        run("gsettings reset org.xfce.mousepad.state.application session");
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

    // The editor on Wayland with "hello there" in it, its own folders, its window active.
    void startEditor(const GnomeEditor& e, const QStringList& extraEnvironment = {}) {
        fs::create_directories(root / "editor-tmp");
        std::ofstream(root / "note.txt") << "hello there";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", QString::fromStdString((root / "editor-tmp").string()));
        if (*e.platform) env.insert("QT_QPA_PLATFORM", e.platform);
        for (const QString& pair : extraEnvironment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        editor.setProcessEnvironment(env);
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor.start(e.program, {QString::fromStdString((root / "note.txt").string())});
        ASSERT_TRUE(editor.waitForStarted(5000));
    }

    void startProgram() {
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QString::fromStdString((binDir() / "tarnwick").string()), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        ASSERT_TRUE(waitPhase("idle", 45)) << "the program did not get ready: " << status().dump();
    }

    // Closes one of our windows, if it is shown (within a moment), as the user would: with Alt+F4 (it has the focus).
    void closeWindow(UserDevices& user, const std::string& title) {
        const std::string shown = "xwininfo -name " + quoted(title) + " 2>/dev/null | grep -q IsViewable";
        if (!spinUntil([&] { return run(shown).has_value(); }, 3)) return;
        spin(0.5);
        EXPECT_TRUE(user.send("tap Alt_L+F4"));
        EXPECT_TRUE(spinUntil([&] { return !run(shown); }, 5)) << title << " did not close";
    }

    // What the user does once: Settings → "Add Tarnwick's shortcuts to GNOME". Gives the
    // commands GNOME then runs for dictate, edit and paste-last.
    struct Commands {
        std::string dictate, edit, pasteLast;
    };
    // Settings is closed as the user would, with Alt+F4, and GNOME gives the focus back.
    Commands addShortcuts(UserDevices& user) {
        Commands c;
        closeWindow(user, "Welcome to Tarnwick");
        EXPECT_TRUE(cli("--settings", "tarnwick"));
        EXPECT_TRUE(
            spinUntil([&] { return run("xwininfo -name 'Tarnwick Settings' | grep -q IsViewable").has_value(); }, 10));
        spin(1.0);
        EXPECT_TRUE(atspi("press tarnwick \"Add Tarnwick's shortcuts to GNOME\""));
        EXPECT_TRUE(spinUntil([&] { return !(c.dictate = boundCommand("tarnwick-dictate")).empty(); }, 5));
        c.edit = boundCommand("tarnwick-edit");
        c.pasteLast = boundCommand("tarnwick-paste-last");
        spin(0.5);
        closeWindow(user, "Tarnwick Settings");
        spin(0.5);
        return c;
    }

    // Another client owns the clipboard with text and an image; checks they are back unchanged.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(300, '\x7f') + std::string("\0\1\2", 3);
    void ownClipboard() {
        std::ofstream(root / "copied.txt") << "what the user had copied";
        std::ofstream(root / "copied.png", std::ios::binary) << png;
        owner.start(QString::fromStdString((binDir() / "tarnwick-test-clipowner").string()),
                    {QString::fromStdString("UTF8_STRING=" + (root / "copied.txt").string()),
                     QString::fromStdString("text/plain;charset=utf-8=" + (root / "copied.txt").string()),
                     QString::fromStdString("image/png=" + (root / "copied.png").string())});
        ASSERT_TRUE(spinUntil([&] { return owner.canReadLine() && owner.readLine().startsWith("ready"); }, 10));
    }
    std::string clipboard(const std::string& type) {
        return run("xclip -o -selection clipboard -t " + quoted(type)).value_or("<nothing>");
    }
    void clipboardIsTheUsers() {
        EXPECT_TRUE(spinUntil([&] { return clipboard("UTF8_STRING") == "what the user had copied"; }, 5))
            << clipboard("UTF8_STRING");
        EXPECT_EQ(clipboard("image/png"), png) << "the image came back changed";
    }

    // The remote-desktop portal's question, answered through its accessibility when it comes.
    void answerTheDesktop() {
        answerer.setProcessChannelMode(QProcess::ForwardedChannels);
        answerer.start("/usr/bin/python3", {QString(TARNWICK_SOURCE_DIR) + "/tests/integration/gnome/atspi_tool.py",
                                            "answer-dialog", "portal", "Share,Allow", "120"});
    }

    // The name of the application whose window is active, as its accessibility says.
    std::string activeApp() { return atspi("active").value_or("<none>\n"); }
    bool isActive(const std::string& app) {
        return QString::fromStdString(activeApp()).trimmed().compare(QString::fromStdString(app), Qt::CaseInsensitive) == 0;
    }

    // A picture of one of our windows (an XWayland window: mutter composes the screen itself
    // and a headless one offers it only as a PipeWire stream), in build/screenshots.
    void shot(const std::string& window, const std::string& name) {
        fs::path shots = fs::path(TARNWICK_BUILD_DIR) / "screenshots";
        fs::create_directories(shots);
        EXPECT_TRUE(run("import -window \"$(xdotool search --onlyvisible --name " + quoted(window) + " | head -n1)\" " +
                            (shots / name).string(),
                        15))
            << name;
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
    // No keyboard is on the seat of this headless mutter before the portal makes one for the
    // paste, so no window was active when the dictation began and the history may name no
    // application here; GnomeDictation keeps the user's keyboard on the seat and checks the name.
    std::cout << "[ note ] GNOME: history names the application as '" << saved[0].value("app", "") << "'\n";

    spin(0.6);
    ASSERT_TRUE(press(pasteLast));
    EXPECT_TRUE(spinUntil([&] { return editorText("mousepad") == first + " " + polished; }, 10)) << editorText("mousepad");
    EXPECT_TRUE(spinUntil([&] { return clipboard("UTF8_STRING") == "what the user had copied"; }, 5));
    EXPECT_EQ(clipboard("image/png"), png);
    cli("signout");
}

void PrintTo(const GnomeEditor& editor, std::ostream* out) { *out << editor.name; }

class GnomeDictation : public GnomeSession, public ::testing::WithParamInterface<GnomeEditor> {};

// The whole way through on GNOME 43 with the real portal, in a GTK 3 and a Qt 6 editor: the
// user selects the text and says an edit, then dictates at the end, then pastes the last
// dictation again, each by the command GNOME runs for the shortcut. The selection is read
// through the editor's accessibility, the keys go through the remote-desktop portal (asked once),
// the history names the editor, and the user's clipboard (text and an image owned by another
// client) is back byte for byte after each paste.
TEST_P(GnomeDictation, ByTheCommandGnomeRunsIntoAWaylandEditorWithTheClipboardBack) {
    const GnomeEditor& e = GetParam();
    if (!installed(e.program)) GTEST_SKIP() << e.program << " is not installed";
    ASSERT_TRUE(cli("signin test@example.com", "tarnwick-cli", "secret-pass")) << "sign-in through the CLI failed";
    UserDevices user;
    ASSERT_TRUE(user.start()) << "no remote-desktop session of mutter's for the test's keyboard";
    ownClipboard();
    startEditor(e);
    ASSERT_TRUE(spinUntil([&] { return editorText(e.atspi) == "hello there"; }, 30)) << editorText(e.atspi);
    ASSERT_TRUE(spinUntil([&] { return isActive(e.atspi); }, 10)) << activeApp();
    EXPECT_FALSE(run(std::string("xdotool search --class ") + e.program)) << e.name << " runs through XWayland";

    startProgram();
    auto commands = addShortcuts(user);
    ASSERT_FALSE(commands.dictate.empty());
    ASSERT_TRUE(spinUntil([&] { return isActive(e.atspi); }, 10))
        << "the editor's window is not active again: " << atspi("windows").value_or("");
    answerTheDesktop();

    // A voice edit of the selection: the first press starts listening, the second stops.
    ASSERT_TRUE(user.send("tap Control_L+a"));
    spin(0.3);
    auto editPressed = Clock::now();
    ASSERT_TRUE(press(commands.edit));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    auto editListening = Clock::now();
    say(1);
    ASSERT_TRUE(press(commands.edit));
    EXPECT_TRUE(spinUntil([&] { return editorText(e.atspi) == "HELLO THERE"; }, 120))
        << editorText(e.atspi) << " / " << status().dump();
    clipboardIsTheUsers();

    // A dictation at the end; the space before it is the user's (the caret tests cover the
    // space Tarnwick adds by itself).
    ASSERT_TRUE(user.send("tap Control_L+End"));
    ASSERT_TRUE(user.send("tap space"));
    spin(0.5);
    auto pressed = Clock::now();
    ASSERT_TRUE(press(commands.dictate));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    auto listening = Clock::now();
    say(0);
    auto released = Clock::now();
    ASSERT_TRUE(press(commands.dictate));
    const std::string polished = std::string("Polished: ") + phrases[0];
    const std::string first = "HELLO THERE " + polished;
    EXPECT_TRUE(spinUntil([&] { return editorText(e.atspi) == first; }, 30)) << editorText(e.atspi);
    auto typed = Clock::now();
    std::cout << "[ figures ] GNOME 43, real portal, " << e.name << ": the command GNOME runs -> listening "
              << ms(editListening - editPressed) << " ms (edit), " << ms(listening - pressed)
              << " ms (dictate); second press -> text in the editor (accessibility polled) " << ms(typed - released)
              << " ms\n";
    clipboardIsTheUsers();

    auto saved = history(2);
    ASSERT_EQ(saved.size(), 2u) << saved.dump();
    EXPECT_EQ(saved[0]["cleaned"], polished);
    EXPECT_EQ(saved[0]["app"], e.inHistory);
    EXPECT_EQ(saved[1]["command"], phrases[1]);
    EXPECT_EQ(saved[1]["app"], e.inHistory);

    // Paste-last.
    spin(1.5);
    ASSERT_TRUE(user.send("tap space"));
    spin(0.5);
    ASSERT_TRUE(press(commands.pasteLast));
    EXPECT_TRUE(spinUntil([&] { return editorText(e.atspi) == first + " " + polished; }, 10)) << editorText(e.atspi);
    clipboardIsTheUsers();
    EXPECT_TRUE(isActive(e.atspi)) << "the focus moved away from the editor: " << activeApp();
    cli("signout");
}

// An editor whose text accessibility can't read (GTK's accessibility bridge left out, as in an
// application that has none): the voice edit copies the selection with the copy keys through the
// remote-desktop portal, reads it from the clipboard, and gives the user's clipboard back.
TEST_F(GnomeSession, AVoiceEditCopiesTheSelectionWhereAccessibilityCannotReadIt) {
    if (!installed("mousepad")) GTEST_SKIP() << "mousepad is not installed";
    ASSERT_TRUE(cli("signin test@example.com", "tarnwick-cli", "secret-pass")) << "sign-in through the CLI failed";
    UserDevices user;
    ASSERT_TRUE(user.start()) << "no remote-desktop session of mutter's for the test's keyboard";
    ownClipboard();
    startEditor(editors[0], {"NO_AT_BRIDGE=1"});
    spin(3);
    ASSERT_FALSE(isActive("mousepad")) << "mousepad speaks accessibility after all";
    startProgram();
    auto commands = addShortcuts(user);
    ASSERT_FALSE(commands.edit.empty());
    answerTheDesktop();
    spin(1);

    ASSERT_TRUE(user.send("tap Control_L+a"));
    spin(0.3);
    ASSERT_TRUE(press(commands.edit));
    ASSERT_TRUE(waitPhase("listening")) << status().dump();
    say(1);
    ASSERT_TRUE(press(commands.edit));
    ASSERT_TRUE(waitPhase("done", 120)) << status().dump();
    clipboardIsTheUsers();
    auto saved = history(1);
    ASSERT_EQ(saved.size(), 1u) << saved.dump();
    EXPECT_EQ(saved[0]["command"], phrases[1]);
    EXPECT_EQ(saved[0]["cleaned"], "HELLO THERE") << "the selection was not read: " << saved.dump();

    // What the editor holds now, copied by the user.
    ASSERT_TRUE(user.send("tap Control_L+a"));
    ASSERT_TRUE(user.send("tap Control_L+c"));
    EXPECT_TRUE(spinUntil([&] { return clipboard("UTF8_STRING") == "HELLO THERE"; }, 5)) << clipboard("UTF8_STRING");
    cli("signout");
}

// The floating control on mutter, which has no layer shell: shown, and clicked by the user, it
// starts and stops a dictation without ever taking the keyboard from the editor (the user's
// keys still land there, its window stays the active one), and the text arrives at the cursor.
// Pictures of it and of Settings → General go to build/screenshots.
TEST_F(GnomeSession, TheFloatingControlNeverTakesTheFocusFromTheEditor) {
    if (!installed("mousepad")) GTEST_SKIP() << "mousepad is not installed";
    ASSERT_TRUE(cli("signin test@example.com", "tarnwick-cli", "secret-pass")) << "sign-in through the CLI failed";
    UserDevices user;
    ASSERT_TRUE(user.start()) << "no remote-desktop session of mutter's for the test's keyboard";
    startEditor(editors[0]);
    ASSERT_TRUE(spinUntil([&] { return editorText("mousepad") == "hello there"; }, 30)) << editorText("mousepad");
    ASSERT_TRUE(spinUntil([&] { return isActive("mousepad"); }, 10)) << activeApp();
    startProgram();
    closeWindow(user, "Welcome to Tarnwick");

    // Where the control is: an XWayland window, placed in screen coordinates.
    QRect control;
    auto locate = [&] {
        auto info = run("xwininfo -id \"$(xdotool search --onlyvisible --name '^Tarnwick$' | head -n1)\"");
        if (!info || info->find("IsViewable") == std::string::npos) return false;
        auto value = [&](const std::string& key) {
            auto at = info->find(key);
            return at == std::string::npos ? -1 : std::atoi(info->c_str() + at + key.size());
        };
        control = QRect(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:"));
        return control.width() > 0 && control.height() > 0;
    };
    ASSERT_TRUE(spinUntil(locate, 10)) << "the floating control is not shown";
    EXPECT_TRUE(isActive("mousepad")) << "showing the control took the focus: " << activeApp();
    shot("^Tarnwick$", "gnome-floating-control-idle.png");

    answerTheDesktop();
    auto pressed = Clock::now();
    ASSERT_TRUE(user.pointAt(control.center().x(), control.center().y()));
    ASSERT_TRUE(user.send("click"));
    ASSERT_TRUE(waitPhase("listening")) << "the click did not reach the control: " << status().dump();
    std::cout << "[ figures ] GNOME 43: click on the floating control -> listening " << ms(Clock::now() - pressed)
              << " ms\n";
    spin(0.5);
    EXPECT_TRUE(isActive("mousepad")) << "the click took the focus: " << activeApp();
    ASSERT_TRUE(user.send("tap Control_L+End"));
    ASSERT_TRUE(user.send("tap space"));
    EXPECT_TRUE(spinUntil([&] { return editorText("mousepad") == "hello there "; }, 5))
        << "the user's key went elsewhere: " << editorText("mousepad");
    say(2);
    shot("^Tarnwick$", "gnome-floating-control-listening.png");

    // The stop button (the red one, found in the picture of the control as it is now, grown
    // with the words heard) ends the dictation.
    ASSERT_TRUE(locate());
    QImage picture(QString::fromStdString(
        (fs::path(TARNWICK_BUILD_DIR) / "screenshots/gnome-floating-control-listening.png").string()));
    QPoint sum;
    int red = 0;
    for (int py = 0; py < picture.height(); ++py)
        for (int px = 0; px < picture.width(); ++px) {
            QColor c = picture.pixelColor(px, py);
            if (c.red() > 200 && c.green() < 110 && c.blue() < 110) {
                sum += QPoint(px, py);
                ++red;
            }
        }
    ASSERT_GT(red, 20) << "no stop button in the picture of the control";
    ASSERT_TRUE(user.pointAt(control.x() + sum.x() / red, control.y() + sum.y() / red));
    ASSERT_TRUE(user.send("click"));
    EXPECT_TRUE(spinUntil([&] { return editorText("mousepad") == std::string("hello there Polished: ") + phrases[2]; }, 30))
        << editorText("mousepad") << " / " << status().dump();
    EXPECT_TRUE(isActive("mousepad")) << "the focus moved away from the editor: " << activeApp();

    ASSERT_TRUE(cli("--settings", "tarnwick"));
    ASSERT_TRUE(spinUntil([&] { return run("xwininfo -name 'Tarnwick Settings' | grep -q IsViewable").has_value(); }, 10));
    spin(1.5);
    shot("^Tarnwick Settings$", "gnome-settings-general.png");
    cli("signout");
}

INSTANTIATE_TEST_SUITE_P(WaylandEditors, GnomeDictation, ::testing::ValuesIn(editors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::desktop
