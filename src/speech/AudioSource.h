#pragma once
// Where a session's audio comes from: the sound server's default input, or a file.
#include "platform/Expected.h"
#include "speech/Audio.h"

#include <functional>
#include <string>

namespace tarnwick::speech {

class AudioSource {
public:
    // Called on the capture thread for every buffer; must return quickly.
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    // Called on the capture thread once when capture ends by itself: nothing for the normal end
    // of a file, an error when the device went away or the server failed.
    using EndHandler = std::function<void(Status)>;

    struct Device {
        std::string name;    // stable identifier of the input (calibration is kept per device)
        AudioFormat format;  // its native format, as buffers will arrive
    };

    virtual ~AudioSource() = default;
    // Finds the input and its native format. Errors are user-facing TarnwickErrors.
    virtual Expected<Device> open() = 0;
    // Starts delivering buffers of the device `open` found. Replaces any capture still running.
    virtual Status start(BufferHandler onBuffer, EndHandler onEnd) = 0;
    // Ends capture. When it returns no handler runs any more. Safe to call when not capturing.
    virtual void stop() = 0;
    // Said when the audio's format can't be converted for the recognizer.
    virtual std::string formatError() const { return "Can't read this microphone's audio format."; }
};

}  // namespace tarnwick::speech
