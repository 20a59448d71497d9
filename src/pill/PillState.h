#pragma once
// What the floating control draws: a plain value the program fills from the engine and the
// store on every change. The views read nothing else, so they build and test on their own.
#include "shortcuts/Trigger.h"
#include "store/PillStyle.h"

#include <string>

namespace tarnwick {

struct PillState {
    enum class Phase { idle, preparing, listening, working, done, error };
    enum class Mode { dictate, command };

    Phase phase = Phase::idle;
    std::string message;  // the text of working, done and error; ignored otherwise
    Mode mode = Mode::dictate;
    std::string liveText;  // the transcript so far, while listening
    float level = 0;       // microphone level, 0 … 1

    // The last history item, for the "Exact words" button: offered unless the last item is
    // a voice edit (an item with a spoken instruction).
    bool hasLast = false;
    bool lastIsEdit = false;

    // From the store.
    PillStyle pillStyle = PillStyle::button;
    Trigger dictateTrigger = Trigger::defaultDictate();

    static bool hasMessage(Phase p) { return p == Phase::working || p == Phase::done || p == Phase::error; }
    // The phase with its message: what a change is animated on.
    bool samePhase(const PillState& o) const { return phase == o.phase && (!hasMessage(phase) || message == o.message); }
    bool offersExactWords() const { return !(hasLast && lastIsEdit); }
    bool operator==(const PillState&) const = default;
};

}  // namespace tarnwick
