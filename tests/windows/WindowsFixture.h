/*
 * Declares the base class of the window tests and the fakes it holds. A fake answers from plain
 * fields that a test sets, and logs requests in other fields that the test checks afterwards.
 * setUser() and plug() change a fake's state and then signal its observers, as a real change
 * would. Notifications go through the fixture's manual queue, so a test calls drain() before it
 * looks at `posted` or `recording`.
 */
#pragma once
// Shared set-up for the window tests: one QApplication per process, a real Store over a private
// home, a manual queue, and fakes of everything the windows are given.
#include "fakes/Fakes.h"
#include "platform/ManualQueue.h"
#include "platform/Notifications.h"
#include "speech/InputDevices.h"
#include "store/Defaults.h"
#include "store/Store.h"
#include "windows/WindowServices.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <memory>

namespace tarnwick::testing {

// Creates the application once, on the offscreen platform unless `platform` names another.
QApplication& qtApp(const char* platform = "offscreen");

class FakeAccount : public AccountActions {
public:
    struct SignInCall {
        std::string email, password;
        std::function<void(std::optional<std::string>)> done;
    };
    bool signedIn() override { return hasToken; }
    std::optional<std::string> email() override { return email_; }
    std::optional<std::string> name() override { return name_; }
    void signIn(const std::string& email, const std::string& password,
                std::function<void(std::optional<std::string>)> done) override {
        // The callback is stored, not called, and the signed-in state stays as it was. The test
        // ends the sign-in itself by calling `done` on the recorded entry, so it can also check
        // the window while the request is pending.
        signIns.push_back({email, password, std::move(done)});
    }
    void refresh(std::function<void()> done) override {
        ++refreshes;
        // Runs before `done`, so a test can call setUser() here and the caller's completion
        // already finds the new account state.
        if (onRefresh) onRefresh();
        if (done) done();
    }
    void signOut() override {
        ++signOuts;
        setUser(false, std::nullopt, std::nullopt);
    }
    Subscription observe(std::function<void()> changed) override { return changedSignal.connect(std::move(changed)); }
    void openPage(const std::string& path) override { pages.push_back(path); }

    // All three fields are assigned before the signal goes out, because observers may read them
    // back from inside their callback.
    void setUser(bool token, std::optional<std::string> email, std::optional<std::string> name) {
        hasToken = token;
        email_ = std::move(email);
        name_ = std::move(name);
        changedSignal.emit();
    }

    bool hasToken = false;
    std::optional<std::string> email_, name_;
    std::vector<SignInCall> signIns;
    int refreshes = 0, signOuts = 0;
    std::function<void()> onRefresh;
    std::vector<std::string> pages;
    Signal<> changedSignal;
};

class FakeAutostart : public Autostart {
public:
    bool isEnabled() override { return enabled; }
    bool setEnabled(bool value) override {
        // Logged before the failure check, so refused requests count too. With `enabled` false and
        // `fails` true, setEnabled(true) returns false, `requests` holds one true and isEnabled()
        // still answers false.
        requests.push_back(value);
        if (fails) return false;
        enabled = value;
        return true;
    }
    bool enabled = false;
    bool fails = false;
    std::vector<bool> requests;
};

class FakeInputDevices : public speech::InputDevices {
public:
    std::vector<speech::InputDevice> list() override { return devices; }
    Subscription observe(std::function<void()> changed) override { return changedSignal.connect(std::move(changed)); }
    void startMeter(const std::string& name, std::function<void(float)> level) override {
        // One log keeps starts and stops in order: metering "A" and then stopping leaves "A",
        // "(stopped)".
        metered.push_back(name);
        // Kept so that the test can play the microphone, for example with show(0.5f). It is empty
        // before a start and after a stop, and calling an empty std::function throws.
        show = std::move(level);
    }
    void stopMeter() override {
        metered.push_back("(stopped)");
        show = nullptr;
    }
    // Takes the complete new list, not an addition: a device left out of `now` is unplugged.
    void plug(std::vector<speech::InputDevice> now) {
        devices = std::move(now);
        changedSignal.emit();
    }

    std::vector<speech::InputDevice> devices;
    std::vector<std::string> metered;
    std::function<void(float)> show;
    Signal<> changedSignal;
};

class WindowsTest : public ::testing::Test {
protected:
    WindowsTest();
    ~WindowsTest() override;

    WindowServices services();
    // Runs what the store and the views posted (notifications).
    void drain() { queue.drain(); }
    HistoryItem addHistory(std::string app, std::string raw, std::string cleaned,
                           std::optional<std::string> command = std::nullopt, double ageSeconds = 60);

    // The order of these members matters. They are constructed from the top down, and
    // `notifications` needs `queue`; they are destroyed from the bottom up, so the store goes
    // before the settings, notification center and home it was built with.
    TempHome home;
    ManualQueue queue;
    NotificationCenter notifications{queue};
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Store> store;
    FakeAccount account;
    FakeAutostart autostart;
    bool trusted = false;
    int settingsOpened = 0;
    std::vector<std::string> runningApps;
    std::function<bool(const Trigger&)> canRegister;
    std::optional<Trigger> replacedShortcut;
    DesktopNotes desktopNotes;                   // a full X11 desktop unless a test says otherwise
    std::vector<std::string> posted;             // notification names, in order
    // One entry per posting; an entry without a value means that the notification carried no
    // object.
    std::vector<std::optional<bool>> recording;  // "recordingShortcut" objects
    std::vector<Subscription> observers;
};

}  // namespace tarnwick::testing
