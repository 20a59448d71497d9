#pragma once
// What the windows need from the rest of the program, injected by the desktop program so the
// views build and test without the account client, the X11 adapters or the engine.
#include "platform/MainQueue.h"
#include "platform/Notifications.h"
#include "platform/Signal.h"
#include "shortcuts/Trigger.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class ModelSettings;
class InputPreferences;
namespace speech {
class InputDevices;
}
struct SpeechModelActions;  // windows/SpeechSection.h

// The sign-in session as the account section sees it. Every call is made on the main thread
// and every completion must arrive there.
class AccountActions {
public:
    virtual ~AccountActions() = default;
    // Whether a session token is stored (signed in). Asked on every redraw.
    virtual bool signedIn() = 0;
    virtual std::optional<std::string> email() = 0;
    virtual std::optional<std::string> name() = 0;
    // `done` gets nothing on success, else the message to show.
    virtual void signIn(const std::string& email, const std::string& password,
                        std::function<void(std::optional<std::string> error)> done) = 0;
    // `done` runs when the refresh is over, whatever happened.
    virtual void refresh(std::function<void()> done) = 0;
    virtual void signOut() = 0;
    // Called after the email, the name or the sign-in state changed.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;
    // Opens a page of the server ("signup", "login") in the browser.
    virtual void openPage(const std::string& path) = 0;
};

// Whether the program starts when the user logs in.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual bool isEnabled() = 0;
    // False when the change could not be made; the toggle then shows what really holds.
    virtual bool setEnabled(bool enabled) = 0;
};

// What the desktop session does differently from a full X11 desktop, in the user's words, for
// Settings. Empty: nothing to say.
struct DesktopNotes {
    // Where the shortcuts come from when Tarnwick can't grab keys itself, and how to set them
    // up; asked on every redraw (the desktop may report changed keys).
    std::function<std::string()> shortcuts;
    // False when the shortcut pickers can't take effect (keys are bound in the desktop instead).
    bool pickersWork = true;
    // The focused application can't be known: every app gets the default style.
    std::string styles;
    // Nothing can type for the user: results are left on the clipboard.
    std::string typing;
    // Adds Tarnwick's shortcuts to the desktop's own key bindings when the user asks for it
    // (a button in Settings with this text); returns a problem to show, or an empty string.
    // Optional.
    std::string addShortcutsLabel;
    std::function<std::string()> addShortcuts;
    // Why the floating control stays hidden on this desktop (it would take the keyboard focus
    // from the app being dictated into); empty where it can be shown.
    std::string floatingControl;
    // How typing into other apps works here, when it works, and why not when it doesn't, in
    // place of the permission texts (a desktop with no permission to grant, such as X11).
    std::string typingWorks;
    std::string typingFails;
};

struct WindowServices {
    // Timers (permission polling). Required.
    MainQueue* queue = nullptr;
    // Where "recordingShortcut" is posted. Optional.
    NotificationCenter* notifications = nullptr;
    // Whether the program may type into other applications (no prompt). Optional: trusted.
    std::function<bool()> isTrusted;
    // Names of the running regular applications, as the writing-style lookup names them.
    std::function<std::vector<std::string>()> runningApps;
    // Whether a shortcut could be registered system-wide. Optional: always.
    std::function<bool(const Trigger&)> canRegister;
    // The default dictation shortcut launch had to give up because another program holds it
    // (a replacement was chosen). Optional: none.
    std::function<std::optional<Trigger>()> replacedShortcut;
    Autostart* autostart = nullptr;
    AccountActions* account = nullptr;
    // The microphone choice in Settings; shown only when both are given.
    speech::InputDevices* inputDevices = nullptr;
    InputPreferences* inputPreferences = nullptr;
    // The on-device recognizer's name, for the privacy texts. Optional: "PocketSphinx".
    std::function<std::string()> speechEngineName;
    // The Welcome window's sign-in step opens Settings.
    std::function<void()> openSettings;
    // The desktop's accessibility switch, which Qt applications read when they start: asked with
    // nothing, it answers the current value; with a value, it sets it first. `done` gets the
    // value, or nothing when the desktop has none. Optional: no such toggle in Settings.
    std::function<void(std::optional<bool> set, std::function<void(std::optional<bool>)> done)> appAccessibility;
    // Settings → Privacy's "Open History…" (the way there without a tray). Optional: no button.
    std::function<void()> openHistory;
    // Who polishes and edits (the "AI" tab). Optional: no tab.
    ModelSettings* models = nullptr;
    // The Speech section (recognizer, Whisper models). Optional: no section.
    SpeechModelActions* speech = nullptr;
    DesktopNotes desktop;
};

}  // namespace tarnwick
