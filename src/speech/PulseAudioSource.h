#pragma once
// The microphone through the sound server (PulseAudio, or PipeWire's PulseAudio server):
// the default input at its native rate and channel count, as 32-bit float, in 2048-frame
// buffers delivered on the sound server client's own thread.
#include "speech/AudioSource.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::speech {

class PulseAudioSource : public AudioSource {
public:
    // `source`: the name of one input; nothing follows the server's default input.
    explicit PulseAudioSource(std::optional<std::string> source = std::nullopt);
    // `choose` names the input to use, asked at every open ("" the server's default). A chosen
    // input that is not connected falls back to the default (see fellBackFrom).
    explicit PulseAudioSource(std::function<std::string()> choose);
    ~PulseAudioSource() override;

    Expected<Device> open() override;
    Status start(BufferHandler onBuffer, EndHandler onEnd) override;
    void stop() override;
    // After open: the chosen input's name when it was missing and the default was used instead.
    std::string fellBackFrom() const;

    static constexpr size_t framesPerBuffer = 2048;

private:
    struct Impl;
    std::unique_ptr<Impl> p_;
};

}  // namespace tarnwick::speech
