#pragma once
// Helpers for the tests that drive the real X server: a MainQueue on the Qt event loop,
// waiting while the loop runs, external commands, and the test editor.
#include "platform/MainQueue.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::desktop {

class QtQueue : public MainQueue {
public:
    void post(std::function<void()> fn) override {
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    }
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
#define TARNWICK_REQUIRE_X11()                                                            \
    do {                                                                                  \
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs test services"; \
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_X11") && qApp) << "no X server";           \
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

}  // namespace tarnwick::desktop
