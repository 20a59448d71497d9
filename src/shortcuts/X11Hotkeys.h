#pragma once
// Global shortcuts on X11: key combinations grabbed on the root window (every NumLock and
// CapsLock variant), modifier keys watched through XInput2 raw events without any grab. Its
// own connection is served by a thread of its own; events reach the callbacks on the main
// queue.
#include "platform/MainQueue.h"
#include "shortcuts/Hotkeys.h"

#include <memory>

namespace tarnwick {

class X11Hotkeys : public HotkeySource, public std::enable_shared_from_this<X11Hotkeys> {
public:
    // Null when there is no X server.
    static std::shared_ptr<X11Hotkeys> create(MainQueue& queue);
    ~X11Hotkeys() override;

    std::vector<uint32_t> grab(const std::vector<KeyCombo>& combos) override;
    bool watchModifiers(bool on) override;

    struct State;

private:
    X11Hotkeys() = default;
    std::unique_ptr<State> state_;
};

}  // namespace tarnwick
