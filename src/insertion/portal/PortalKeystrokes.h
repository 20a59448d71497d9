#pragma once
// Synthesized keystrokes through the desktop portal (org.freedesktop.portal.RemoteDesktop),
// for Wayland desktops without a virtual-keyboard protocol. The desktop asks the user once,
// when the first keystroke is needed; the restore token it hands back lets later runs in
// without asking again. That token is a capability, so it lives in the keyring, never in a
// file. A refusal holds for the rest of the run: the user is not asked at every paste. When the
// desktop ends the session, or its portal restarts and takes the session with it, the next
// keystrokes wait (through whenReady) for a new one asked for on a thread of its own.
#include "insertion/InsertionServices.h"
#include "shortcuts/portal/PortalShortcuts.h"
#include "store/Keychain.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

class PortalKeystrokes : public Keystrokes {
public:
    // `keychain` holds the restore token between runs. `answerLimit` bounds each wait for the
    // portal, the user's answer to its question included. Null when there is no session bus or
    // the portal has no remote desktop interface.
    static std::shared_ptr<PortalKeystrokes> create(std::shared_ptr<Keychain> keychain,
                                                    std::chrono::milliseconds answerLimit = std::chrono::seconds(60));
    // Whether the portal offers remote keyboard access, without asking anything.
    static bool available();
    // The keychain item for the token: the user's keyring, under its own account.
    static std::shared_ptr<Keychain> restoreTokenKeychain();
    ~PortalKeystrokes() override;

    // Starts the portal session first when there is none, waiting for it (the user may be
    // asked): a caller that must not wait asks whenReady first. The modifiers of a shortcut let
    // go of a moment ago are let go of first. A session the desktop ended without our hearing
    // of it yet costs this chord (sent later it could land after the clipboard was put back):
    // it is reported through onProblem, and a new session is asked for in the background.
    void key(const Chord& chord) override;
    // Asks the desktop on a thread of its own when there is no session yet, and runs `then` on
    // that thread once the user has answered (at once when a session is there, or refused).
    // Every caller meanwhile waits for the same answer; the user is asked once. While one of
    // our shortcuts is held down, `then` waits for it to be let go, on a thread of its own.
    void whenReady(std::function<void(bool ready)> then) override;
    // Why keystrokes cannot be sent (declined, failed, no keyboard granted); empty otherwise.
    std::string problem() const;
    // The portal shortcuts in use: a chord waits until they are let go, `releaseLimit` at most
    // for paste-last and exact-words, `speakingLimit` for dictation and edit held while the user
    // speaks (the longest recording).
    std::weak_ptr<HeldShortcuts> heldShortcuts;
    std::chrono::milliseconds releaseLimit = std::chrono::seconds(2);
    std::chrono::milliseconds speakingLimit = std::chrono::minutes(15);
    // Called when a problem first arises, for the message after a run: on the thread that met
    // it (the asking thread of whenReady, else the caller's).
    std::function<void(const std::string& problem)> onProblem;

    struct State;

private:
    PortalKeystrokes() = default;
    std::shared_ptr<State> state_;
};

}  // namespace tarnwick
