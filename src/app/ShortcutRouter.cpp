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

void run(Engine& engine, const ShortcutCommand& command) {
    Action action = Action::dictate;
    switch (command.action) {
        case ShortcutCommand::Action::dictate: action = Action::dictate; break;
        case ShortcutCommand::Action::edit: action = Action::command; break;
        case ShortcutCommand::Action::pasteLast: action = Action::pasteLast; break;
        case ShortcutCommand::Action::exactWords: action = Action::exactWords; break;
    }
    switch (command.kind) {
        case ShortcutCommand::Kind::press: press(engine, action, false); break;
        case ShortcutCommand::Kind::release: release(engine, action, false); break;
        // Start, or stop when listening, whatever the time since the last press.
        case ShortcutCommand::Kind::toggle: engine.press(action == Action::dictate ? Mode::dictate : Mode::command); break;
    }
}

}  // namespace tarnwick::shortcutRouting
