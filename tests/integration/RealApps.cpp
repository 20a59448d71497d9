#include "integration/RealApps.h"

#include "integration/Desktop.h"

#include <QStandardPaths>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace tarnwick::desktop {

const std::vector<AppSpec>& realApps() {
    static const std::vector<AppSpec> apps = {
        {"Mousepad", "mousepad", {}, "Mousepad", "mousepad", 40},
        {"FocusWriter", "focuswriter", {}, "FocusWriter", "FocusWriter", 40},
        {"LibreOfficeWriter", "soffice", {"--writer", "--norestore", "--nologo"}, "libreoffice-writer", "soffice", 90},
    };
    return apps;
}

bool RealApp::installed(const AppSpec& spec) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(spec.program)).isEmpty();
}

RealApp::RealApp(const AppSpec& spec, const QProcessEnvironment& env) : spec_(spec) {
    QStringList args;
    for (auto& a : spec.arguments) args << QString::fromStdString(a);
    // Its settings, documents to restore and caches start empty every time, whatever an earlier
    // run (or an earlier row) left behind.
    static int started = 0;
    auto state = tempDir() / (std::string(spec.row) + "-" + std::to_string(++started));
    QProcessEnvironment fresh = env;
    for (const char* kind : {"config", "data", "cache"}) {
        auto dir = state / kind;
        std::filesystem::create_directories(dir);
        fresh.insert(QString("XDG_%1_HOME").arg(QString(kind).toUpper()), QString::fromStdString(dir.string()));
    }
    // Programs that keep to one instance find it through a socket in the temporary folder,
    // which is the whole machine's: another test desktop's instance would take our start.
    auto temporary = state / "tmp";
    std::filesystem::create_directories(temporary);
    fresh.insert("TMPDIR", QString::fromStdString(temporary.string()));
    process_.setProcessEnvironment(fresh);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    // A process group of its own: an office suite starts helpers, and all of them go at the end.
    process_.setChildProcessModifier([] { ::setsid(); });
    process_.start(QString::fromUtf8(spec.program), args);
    process_.waitForStarted(5000);
    started_ = process_.processId();
}

RealApp::~RealApp() {
    // Its group, named by the pid it started with (once it has ended, QProcess says 0, and
    // signalling group 0 would hit the test itself).
    const pid_t group = pid_t(started_);
    if (group > 1) {
        ::kill(-group, SIGTERM);
        process_.waitForFinished(3000);
        ::kill(-group, SIGKILL);  // helpers that outlived the launcher
    }
    process_.waitForFinished(2000);
    spin(0.3);
}

bool RealApp::activateX11() {
    std::string cls = spec_.windowClass;
    // Its visible windows, newest last. A window that goes away while the search runs makes
    // xdotool fail (BadWindow, e.g. a start-up screen closing): what it found still counts.
    auto windows = [&]() -> std::vector<long> {
        std::vector<long> ids;
        auto out = run("sh -c \"xdotool search --onlyvisible --class '^" + cls + "$' 2>/dev/null; true\"");
        std::istringstream lines(out.value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) ids.push_back(std::stol(line));
        return ids;
    };
    if (!spinUntil([&] { return !windows().empty(); }, spec_.startLimit)) {
        if (process_.state() == QProcess::NotRunning)
            std::fprintf(stderr, "%s ended before showing a window (exit %d)\n", spec_.program, process_.exitCode());
        return false;
    }
    // Whatever the application opens over its window on a first start (a tip of the day) goes;
    // each of its windows is tried in turn, newest first, until one of them is the active one.
    for (int i = 0; i < 10; ++i) {
        auto name = run("xdotool getactivewindow getwindowname").value_or("");
        if (name.rfind("Tip of the Day", 0) == 0) {
            run("xdotool key Escape");
            spin(0.5);
            continue;
        }
        auto ids = windows();
        auto active = std::stol("0" + run("xdotool getactivewindow").value_or(""));
        if (std::find(ids.begin(), ids.end(), active) != ids.end()) return true;
        if (!ids.empty()) run("xdotool windowactivate --sync " + std::to_string(ids[ids.size() - 1 - i % ids.size()]), 3);
        spin(0.5);
    }
    return false;
}

bool RealApp::waitReadable(double limit) {
    return spinUntil([&] { return text().has_value(); }, limit);
}

std::optional<std::string> RealApp::text() const {
    return run(std::string("/usr/bin/python3 ") + TARNWICK_TESTS_DIR + "/integration/apptext.py '" + spec_.atspiName + "'",
               15);
}

}  // namespace tarnwick::desktop
