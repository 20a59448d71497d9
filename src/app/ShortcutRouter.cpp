#include "app/ShortcutRouter.h"

namespace tarnwick::shortcutRouting {

using Action = Hotkeys::Action;

void press(Engine& engine, Action action, bool isHold) {
    switch (action) {
        case Action::dictate:
        case Action::command: {
            Mode mode = action == Action::dictate ? Mode::dictate : Mode::command;
            if (isHold) engine.holdStart(mode);
            else engine.press(mode);
            break;
        }
        case Action::pasteLast: engine.pasteLast(); break;
        case Action::exactWords: engine.swapToExactWords(); break;
    }
}

void release(Engine& engine, Action action, bool isHold) {
    if (action != Action::dictate && action != Action::command) return;
    if (!engine.phase().is(Phase::Kind::listening)) return;
    // Strictly longer than the threshold: a release at exactly 0.45 s is still a tap.
    if (isHold || engine.sincePressed() > tapThreshold) engine.stop();
}

}  // namespace tarnwick::shortcutRouting
