/*
 * Builds the state a window test starts from and links it to the windows under test. The
 * constructor creates the application before anything else, then the settings, the store and the
 * observers, and ends by emptying the queue and the `posted` log. services() connects the windows
 * to the fixture's members, and addHistory() fills the store with items of a chosen age.
 */
#include "WindowsFixture.h"

#include <QLocale>
#include <cstdlib>

namespace tarnwick::testing {

QApplication& qtApp(const char* platform) {
    // The initializer runs on the first call only, so a platform passed to a later call has no
    // effect.
    static QApplication* app = [platform] {
        // A platform already set in the environment wins over the argument. Qt reads the variable
        // while constructing the application, so it has to be set before that.
        if (platform && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", platform, 1);
        // QApplication keeps references to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "tarnwick-windows-test";
        static char* argv[] = {name, nullptr};
        // Kept for the whole process: Qt objects of static lifetime outlive main otherwise.
        return new QApplication(argc, argv);
    }();
    return *app;
}

WindowsTest::WindowsTest() {
    qtApp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    defaults = std::make_unique<Defaults>();
    store = std::make_unique<Store>(*defaults, notifications, home.dataDir());
    for (const char* name : {notification::hotkeyChanged, notification::pillChanged, notification::recordingShortcut})
        observers.push_back(notifications.observe(name, [this, name](std::optional<bool> object) {
            posted.push_back(name);
            if (std::string(name) == notification::recordingShortcut) recording.push_back(object);
        }));
    // Delivers what set-up posted before clearing the log; in the reverse order those names would
    // turn up in the test's own `posted`.
    drain();
    posted.clear();
}

// Runs what is still queued while the members it may use are alive.
WindowsTest::~WindowsTest() { drain(); }

WindowServices WindowsTest::services() {
    WindowServices s;
    s.queue = &queue;
    s.notifications = &notifications;
    // Read at call time through `this`, so a test can flip the field after its window exists.
    s.isTrusted = [this] { return trusted; };
    s.runningApps = [this] { return runningApps; };
    s.canRegister = [this](const Trigger& t) { return canRegister ? canRegister(t) : true; };
    s.replacedShortcut = [this] { return replacedShortcut; };
    s.autostart = &autostart;
    s.account = &account;
    s.openSettings = [this] { ++settingsOpened; };
    s.desktop = desktopNotes;
    return s;
}

HistoryItem WindowsTest::addHistory(std::string app, std::string raw, std::string cleaned,
                                    std::optional<std::string> command, double ageSeconds) {
    auto item = HistoryItem::make(std::move(app), std::move(raw), std::move(cleaned), std::move(command));
    // Dated before it is added: an age of 60 gives an item one minute old.
    item.date = currentDate() - std::chrono::duration<double>(ageSeconds);
    store->add(item);
    return item;
}

}  // namespace tarnwick::testing
