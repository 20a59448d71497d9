#pragma once
// Real applications users type into, as paste targets: GTK 3 (mousepad), Qt 6 (FocusWriter),
// LibreOffice Writer. Started in a fresh state, found on the desktop, their text read back
// through accessibility by an independent reader (tests/integration/apptext.py).
#include <QProcess>
#include <QProcessEnvironment>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::desktop {

struct AppSpec {
    const char* row;      // the test row's name
    const char* program;  // the command, looked up on PATH
    std::vector<std::string> arguments;
    const char* windowClass;     // on X11, for finding its window
    const char* atspiName;       // the application's name on the accessibility bus
    double startLimit;           // seconds until its window is there
    const char* open = nullptr;  // why the program can't read its caret text yet, if it can't
};

// A row prints as its name, in test lists and beside a failure, not as a dump of its bytes.
inline void PrintTo(const AppSpec& app, std::ostream* os) { *os << app.row; }

// The rows every real-application test runs over.
const std::vector<AppSpec>& realApps();

class RealApp {
public:
    // Starts the application with `env` on top of this process's environment. Skip the test
    // unless installed() holds.
    RealApp(const AppSpec& spec, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    ~RealApp();
    static bool installed(const AppSpec& spec);

    // On X11: waits until its main window is the active one (dismissing a first-start dialog).
    bool activateX11();
    // Whether the accessibility bus lists it with a focused text object yet.
    bool waitReadable(double limit);
    // The text of its focused text object, read through accessibility by the independent reader.
    std::optional<std::string> text() const;
    qint64 pid() const { return process_.processId(); }

private:
    const AppSpec& spec_;
    QProcess process_;
    qint64 started_ = 0;
};

}  // namespace tarnwick::desktop
