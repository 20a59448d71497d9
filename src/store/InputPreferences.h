#pragma once
// The microphone a recording uses, whether a recording ends by itself after a pause, and
// whether a paste is spaced from the text before the caret. Kept apart from the Store's own
// preferences: they belong to this platform's sound input and typing.
#include "platform/Signal.h"
#include "store/Defaults.h"

#include <array>
#include <string>

namespace tarnwick {

class InputPreferences {
public:
    // Preference keys. "microphone" holds a sound server source name; absent means the system
    // default. "autoStopAfterPause" holds seconds: 0 (off), 1, 2 or 3.
    static constexpr const char* microphoneKey = "microphone";
    static constexpr const char* autoStopKey = "autoStopAfterPause";
    static constexpr std::array<int, 4> autoStopChoices{0, 1, 2, 3};
    // "spaceBeforePaste" (boolean, absent: true): pasted text is spaced from the word before
    // the caret.
    static constexpr const char* spacingKey = "spaceBeforePaste";

    explicit InputPreferences(Defaults& defaults) : d_(defaults) {}

    // The chosen source's name, or "" for the system default.
    std::string microphone() const { return d_.string(microphoneKey).value_or(""); }
    // An empty name goes back to the system default (the key is removed).
    void setMicrophone(const std::string& name);
    // Seconds of pause that end a recording; 0 (off) for anything not offered.
    int autoStopSeconds() const;
    void setAutoStopSeconds(int seconds);

    bool spaceBeforePaste() const { return d_.boolean(spacingKey).value_or(true); }
    void setSpaceBeforePaste(bool on);

    // After any of these preferences was assigned, on the assigning thread.
    Signal<> changed;

private:
    Defaults& d_;
};

}  // namespace tarnwick
