#pragma once
// Synthesized keystrokes through XTest; keys the layout lacks get a spare key code.
#include "insertion/InsertionServices.h"
#include "shortcuts/SyntheticKeys.h"
#include "shortcuts/x11/X11Hotkeys.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;

namespace tarnwick {

class X11Keystrokes : public Keystrokes {
public:
    // Null when there is no X server or it lacks XTest.
    static std::shared_ptr<X11Keystrokes> create();
    ~X11Keystrokes() override;
    void key(const Chord& chord) override;
    // The keys the user holds are let go of once, before the first key, and pressed again after
    // the last only when the user still holds them then: a key the user let go of meanwhile
    // (seen in the X server's raw key events) stays up.
    void keys(const std::vector<Chord>& burst) override;
    // Called after each key of a burst has gone out (tests let go of keys mid-burst there).
    void setAfterEachKey(std::function<void(size_t)> hook) { afterEachKey_ = std::move(hook); }

    // Who holds the keyboard while a shortcut is down, to let go of it around our chords.
    void setKeyboardGrab(std::weak_ptr<KeyboardGrab> grab) { grab_ = std::move(grab); }
    // Where to note the held modifiers we let go of and press again, so the hotkey monitor
    // does not take them for the user's.
    void setSyntheticKeys(std::shared_ptr<SyntheticKeys> keys) { synthetic_ = std::move(keys); }

private:
    explicit X11Keystrokes(Display* display);
    unsigned keycodeFor(unsigned long keysym);
    void expect(unsigned keycode, bool down);
    // Starts or stops receiving the raw key events of every keyboard.
    bool watchRawKeys(bool on);
    Display* display_;
    std::weak_ptr<KeyboardGrab> grab_;
    std::shared_ptr<SyntheticKeys> synthetic_;
    unsigned spare_ = 0;  // the key code we bound to a keysym the layout lacked
    int xiOpcode_ = -1;   // XInput2, for the raw key events; -1 without it
    std::function<void(size_t)> afterEachKey_;
};

}  // namespace tarnwick
