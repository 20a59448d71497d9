#pragma once
// What a shortcut press or release does to the engine. A quick tap starts a recording that
// keeps listening until the next press; held longer than the tap threshold, the same shortcut
// is push-to-talk and its release stops. Hold keys always stop on release.
#include "engine/Engine.h"
#include "shortcuts/Hotkeys.h"

namespace tarnwick::shortcutRouting {

inline constexpr Seconds tapThreshold{0.45};

void press(Engine& engine, Hotkeys::Action action, bool isHold);
void release(Engine& engine, Hotkeys::Action action, bool isHold);

}  // namespace tarnwick::shortcutRouting
