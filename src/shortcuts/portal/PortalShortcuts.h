#pragma once
// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for
// Wayland desktops where no program may grab keys itself. Our combinations go to the portal as
// preferred triggers; the desktop decides, may ask the user, and lets them change the keys in
// its own settings, so the keys in force are the ones it reports back. Activated and
// Deactivated signals become presses and releases on the main queue. Modifier keys held on
// their own cannot be portal shortcuts. When the desktop ends the session, or its portal
// restarts and takes the session with it, the same shortcuts are bound again on a thread of
// their own: the main queue never waits for the portal to come back.
#include "platform/MainQueue.h"
#include "shortcuts/Hotkeys.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

// Which of our shortcuts the user holds down. Keys the user holds would join a chord we type
// (Ctrl+Z sent while Ctrl+Alt+Z is down arrives as Ctrl+Alt+Z, the copy sent while Alt+Shift+Space
// is down arrives as Ctrl+Alt+Shift+C), and the portal says nothing about other keys, so our
// keystrokes wait for the shortcut to be let go, and let go of its modifiers themselves first.
class HeldShortcuts {
public:
    virtual ~HeldShortcuts() = default;
    // Nothing held; a shortcut that types at once (paste-last, exact-words), let go within
    // moments; or one held while the user speaks (dictation, edit), for as long as that takes.
    enum class Held { none, typing, speaking };
    virtual Held held() const = 0;
    // Returns once none is held, or after `limit` (a desktop that never reports the release is
    // then taken to have let go).
    virtual void waitUntilReleased(std::chrono::milliseconds limit) = 0;
    // The modifiers of the shortcuts let go of within `lately`. The desktop reports a shortcut
    // let go when the first of its keys comes up; the others may still be down a moment longer.
    virtual Modifiers releasedLately(std::chrono::milliseconds lately) const = 0;
};

class PortalShortcuts : public HotkeySource, public HeldShortcuts, public std::enable_shared_from_this<PortalShortcuts> {
public:
    // `answerLimit` bounds each wait for the portal's answer; binding may show the user a dialog.
    // Null when there is no session bus or the portal offers no global shortcuts.
    static std::shared_ptr<PortalShortcuts> create(MainQueue& queue,
                                                   std::chrono::milliseconds answerLimit = std::chrono::seconds(60));
    // Whether the portal offers global shortcuts, without starting a session.
    static bool available();
    ~PortalShortcuts() override;

    std::vector<uint32_t> grab(const std::vector<KeyCombo>& combos) override;
    bool watchModifiers(bool on) override;
    Held held() const override;
    void waitUntilReleased(std::chrono::milliseconds limit) override;
    Modifiers releasedLately(std::chrono::milliseconds lately) const override;

    // The keys in force as the desktop describes them ("Ctrl+Alt+V"), by action (the raw value
    // of `Hotkeys::Action`), after a bind and whenever the user changes them. Main queue.
    std::function<void(const std::map<uint32_t, std::string>& triggers)> onTriggers;
    std::map<uint32_t, std::string> triggers() const;
    // Why the shortcuts are not in force (the user declined, the desktop failed or did not
    // answer), for Settings and the menu to show; empty when they are.
    std::string problem() const;

    struct State;

private:
    PortalShortcuts() = default;
    std::shared_ptr<State> state_;
};

}  // namespace tarnwick
