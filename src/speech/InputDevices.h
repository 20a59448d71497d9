#pragma once
// The sound server's inputs as the microphone choice in Settings sees them, with a live level
// to try one. Implemented on PulseAudio (PulseAudioDevices); faked in the window tests.
#include "platform/Signal.h"

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::speech {

struct InputDevice {
    std::string name;         // the source's stable name, what the preference stores
    std::string description;  // what the user reads ("Built-in Audio Analog Stereo")
    bool operator==(const InputDevice&) const = default;
};

class InputDevices {
public:
    virtual ~InputDevices() = default;
    // The inputs offered now, in the server's order: microphones and line inputs, not the
    // monitors of outputs (unless one is the system default).
    virtual std::vector<InputDevice> list() = 0;
    // `changed` runs on the main thread whenever an input comes, goes, or the default changes.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;
    // Shows the level (0 … 1, on the main thread) of the input `name` ("" the system default)
    // until stopMeter or the next startMeter.
    virtual void startMeter(const std::string& name, std::function<void(float)> level) = 0;
    virtual void stopMeter() = 0;
};

}  // namespace tarnwick::speech
