#pragma once
// Helpers for the tests that drive the real X server: a MainQueue on the Qt event loop,
// waiting while the loop runs, external commands, the test editor, a clipboard owner and
// terminals.
#include "ClipboardSamples.h"
#include "insertion/x11/X11Workspace.h"
#include "platform/MainQueue.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarnwick::desktop {

using namespace tarnwick::samples;

class QtQueue : public MainQueue {
public:
    void post(std::function<void()> fn) override { QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection); }
    TimerHandle after(Seconds delay, std::function<void()> fn) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long>(delay.count() * 1000)), qApp,
                           [cancelled, fn = std::move(fn)] {
                               if (!*cancelled) fn();
                           });
        return TimerHandle(cancelled);
    }
    TimePoint now() const override { return Clock::now(); }
};

// Environment variables a test changes for the programs it starts, put back as they were by
// restore() (and at the latest when it goes).
class ScopedEnvironment {
public:
    ~ScopedEnvironment() { restore(); }
    void set(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void restore() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        saved_.clear();
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh home, configuration and data folder under `root` for one run of the program: welcomed
// already (no Welcome window takes the focus from the editor) and without sounds; and beside
// them phrases.gram, a grammar of exactly `phrases`, so the recognizer hears what was spoken.
void prepareProgramFolders(const std::filesystem::path& root, const std::vector<std::string>& phrases);

// Runs the event loop until `done` holds or `limit` passes.
bool spinUntil(const std::function<bool()>& done, double limit = 5.0);
void spin(double seconds);
// Runs a shell command while the event loop keeps running (the command may need our
// clipboard answers). Returns its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command, double limit = 5.0);

// Whether the X11 tests can run here; skips the test (or fails it, inside the test services
// without an X server) otherwise.
#define TARNWICK_REQUIRE_X11()                                                             \
    do {                                                                                   \
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs test services"; \
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_X11") && qApp) << "no X server";            \
    } while (0)

std::filesystem::path binDir();
std::filesystem::path tempDir();

// The test editor, started with the given text; gone when destroyed.
class Editor {
public:
    explicit Editor(const std::string& text = "", int selectFrom = -1, int selectTo = -1,
                    const std::string& title = "Test Editor", const std::string& windowClass = "");
    ~Editor();
    bool ready() const { return ready_; }
    qint64 pid() const { return process_.processId(); }
    std::string contents() const;
    // Waits until the editor's window is the active one.
    bool waitActive(double limit = 5.0);

private:
    QProcess process_;
    std::filesystem::path out_;
    bool ready_ = false;
};

// A program owning the X clipboard with the given types (tarnwick-test-clipowner).
class ClipOwner {
public:
    // Takes the clipboard at once, or only when take() is called. With `whenAllAsked` it
    // answers nothing until it has been asked for every type.
    explicit ClipOwner(const std::vector<std::pair<std::string, std::string>>& offers, bool later = false,
                       bool whenAllAsked = false) {
        QStringList args;
        if (later) args << "--on-input";
        if (whenAllAsked) args << "--when-all-asked";
        int n = 0;
        for (auto& [type, bytes] : offers) {
            if (bytes == "-" || isMadeUp(bytes)) {  // never answered, or N bytes made up
                args << QString::fromStdString(type + "=" + bytes);
                continue;
            }
            auto file = tempDir() / ("offer-" + std::to_string(getpid()) + "-" + std::to_string(++n));
            std::ofstream(file, std::ios::binary) << bytes;
            args << QString::fromStdString(type + "=" + file.string());
        }
        process_.start(QString::fromStdString((binDir() / "tarnwick-test-clipowner").string()), args);
        if (later) process_.waitForStarted(5000);
        else take();
    }
    bool take() {
        process_.write("go\n");
        ready_ = spinUntil([&] { return process_.canReadLine() && process_.readLine().startsWith("ready"); });
        return ready_;
    }
    ~ClipOwner() {
        process_.kill();
        process_.waitForFinished(2000);
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

inline std::optional<std::string> clipboardAs(const std::string& type) {
    return run("xclip -o -selection clipboard -t '" + type + "'");
}

inline std::vector<std::string> clipboardTargets() {
    std::vector<std::string> out;
    std::istringstream lines(run("xclip -o -selection clipboard -t TARGETS").value_or(""));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool installed(const std::string& program) { return run("sh -c 'command -v " + program + "'").has_value(); }

// A terminal emulator running a shell command; gone when destroyed. The command is given the
// file it writes to as $OUT and says it is ready by creating $READY.
class Terminal {
public:
    Terminal(const std::string& program, const std::string& command) {
        static int count = 0;
        auto stem = tempDir() / ("terminal-" + std::to_string(getpid()) + "-" + std::to_string(++count));
        out_ = stem.string() + ".out";
        ready_ = stem.string() + ".ready";
        std::filesystem::remove(out_);
        std::filesystem::remove(ready_);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("OUT", QString::fromStdString(out_.string()));
        env.insert("READY", QString::fromStdString(ready_.string()));
        process_.setProcessEnvironment(env);
        process_.start(QString::fromStdString(program), {"-e", "sh", "-c", QString::fromStdString(command)});
    }
    ~Terminal() {
        process_.kill();
        process_.waitForFinished(3000);
    }
    // Waits until its shell runs and its window is the active one.
    bool waitReady(X11Workspace& workspace, const std::string& windowClass) {
        bool ready = spinUntil(
            [&] {
                auto active = workspace.activeWindow();
                return std::filesystem::exists(ready_) && active && active->wmClass == windowClass;
            },
            10);
        // The window manager makes it active a moment before it has the keyboard focus.
        spin(0.5);
        return ready;
    }
    std::string output() const { return fileText(out_); }

private:
    QProcess process_;
    std::filesystem::path out_, ready_;
};

// What the terminal hands its program byte for byte (no line editing, no echo).
inline const char* rawReader = "stty raw -echo; : >\"$READY\"; exec cat >\"$OUT\"";
// One line, edited by the terminal's line discipline (BackSpace erases), written on Return.
inline const char* lineReader = "stty -echo; : >\"$READY\"; IFS= read -r line; printf %s \"$line\" >\"$OUT\"";

}  // namespace tarnwick::desktop
