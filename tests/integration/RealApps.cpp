#include "integration/RealApps.h"

#include "integration/Desktop.h"

#include <QStandardPaths>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::desktop {

const std::vector<AppSpec>& realApps() {
    static const std::vector<AppSpec> apps = {
        {"Mousepad", "mousepad", {}, "Mousepad", "mousepad", 40},
        {"FocusWriter", "focuswriter", {}, "FocusWriter", "FocusWriter", 40,
         "its text is shown to accessibility tools once the desktop's switch is on, but the program's search "
         "does not find its focused editor yet"},
        {"LibreOfficeWriter", "soffice", {"--writer", "--norestore", "--nologo"}, "libreoffice-writer", "soffice", 90,
         "after typing into a fresh document its text is no longer found by the independent reader: the "
         "row's setup needs finishing"},
    };
    return apps;
}

bool RealApp::installed(const AppSpec& spec) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(spec.program)).isEmpty();
}

RealApp::RealApp(const AppSpec& spec, const QProcessEnvironment& env) : spec_(spec) {
    QStringList args;
    for (auto& a : spec.arguments) args << QString::fromStdString(a);
    process_.setProcessEnvironment(env);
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
    auto mainWindow = [&]() -> std::string {
        auto ids = run("xdotool search --onlyvisible --class '^" + cls + "$'");
        if (!ids) return "";
        // The newest one.
        auto id = *ids;
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id.substr(id.find_last_of('\n') == std::string::npos ? 0 : id.find_last_of('\n') + 1);
    };
    if (!spinUntil([&] { return !mainWindow().empty(); }, spec_.startLimit)) return false;
    // Whatever the application opens over its window on a first start (a tip of the day) goes.
    for (int i = 0; i < 10; ++i) {
        auto id = mainWindow();
        auto active = run("xdotool getactivewindow");
        if (active && std::stol("0" + *active) == std::stol("0" + id)) return true;
        auto name = run("xdotool getactivewindow getwindowname").value_or("");
        if (name.rfind("Tip of the Day", 0) == 0) run("xdotool key Escape");
        run("xdotool windowactivate --sync " + id, 3);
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
