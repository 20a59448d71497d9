#pragma once
// A state of the floating control for the tests: a phase with its message, in a style; the
// rest as a fresh state has it.
#include "pill/PillState.h"

#include <string>
#include <utility>

namespace tarnwick::testing {

inline PillState pillState(PillState::Phase phase, std::string message = {}, PillStyle style = PillStyle::button) {
    PillState s;
    s.phase = phase;
    s.message = std::move(message);
    s.pillStyle = style;
    return s;
}

}  // namespace tarnwick::testing
