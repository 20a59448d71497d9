#include "app/FirstShortcut.h"

namespace tarnwick::firstShortcut {

std::optional<Outcome> registerAtLaunch(Hotkeys& hotkeys, Store& store) {
    const Trigger dictate = store.dictateTrigger();
    const Trigger edit = store.editTrigger();
    hotkeys.registerTriggers(dictate, edit);
    if (hotkeys.isRegistered(Hotkeys::Action::dictate) || dictate != Trigger::defaultDictate()) return std::nullopt;

    Outcome outcome{dictate, std::nullopt};
    for (const Trigger& preset : Trigger::offered(Trigger::dictatePresets())) {
        if (preset == dictate || preset == edit) continue;
        hotkeys.registerTriggers(preset, edit);
        if (hotkeys.isRegistered(Hotkeys::Action::dictate)) {
            outcome.chosen = preset;
            store.setDictateTrigger(preset);  // re-registers the same on "hotkeyChanged"
            return outcome;
        }
    }
    // None works: the default stays, shown as a conflict where the user can choose.
    hotkeys.registerTriggers(dictate, edit);
    return outcome;
}

}  // namespace tarnwick::firstShortcut
