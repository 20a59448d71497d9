/*
 * Stores the input preferences in Defaults and emits changed after each assignment, so a listener
 * already reads the new value.
 */
#include "store/InputPreferences.h"

#include <algorithm>

namespace tarnwick {

void InputPreferences::setMicrophone(const std::string& name) {
    if (name.empty()) d_.remove(microphoneKey);
    else d_.setString(microphoneKey, name);
    changed.emit();
}

// Checks again on reading because the file can hold anything: a stored 7, or a non-integer, gives
// 0.
int InputPreferences::autoStopSeconds() const {
    auto stored = d_.integer(autoStopKey).value_or(0);
    bool offered = std::find(autoStopChoices.begin(), autoStopChoices.end(), stored) != autoStopChoices.end();
    return offered ? static_cast<int>(stored) : 0;
}

void InputPreferences::setAutoStopSeconds(int seconds) {
    bool offered = std::find(autoStopChoices.begin(), autoStopChoices.end(), seconds) != autoStopChoices.end();
    d_.setInteger(autoStopKey, offered ? seconds : 0);
    changed.emit();
}

void InputPreferences::setSpaceBeforePaste(bool on) {
    d_.setBoolean(spacingKey, on);
    changed.emit();
}

}  // namespace tarnwick
