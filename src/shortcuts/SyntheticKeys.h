#pragma once
// Key events the program itself synthesizes on keys the user is holding: a modifier let go so
// it does not join our chord, and pressed again afterwards. The hotkey monitor drops them, so
// our own release of a held hold key never counts as the user letting go. Main thread only.
#include "platform/MainQueue.h"
#include "shortcuts/Trigger.h"

#include <cstdint>
#include <deque>

namespace tarnwick {

class SyntheticKeys {
public:
    // An expectation not seen within this time is dropped: the event never came back to us
    // (nobody was watching that key), and a later real event must not be mistaken for it.
    static constexpr Seconds lifetime{2.0};

    explicit SyntheticKeys(MainQueue& queue) : queue_(queue) {}

    // We are about to send this change of a modifier key.
    void expect(ModifierKey key, bool down);
    // True when the event is one we sent, which is then forgotten; false for the user's.
    bool consume(ModifierKey key, bool down);

private:
    struct Expected {
        ModifierKey key;
        bool down;
        TimePoint at;
    };
    void forgetOld();
    MainQueue& queue_;
    std::deque<Expected> expected_;
};

}  // namespace tarnwick
