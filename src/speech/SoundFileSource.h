#pragma once
// A recording in a file (WAV, FLAC, OGG… anything libsndfile reads) played into a session as
// fast as the decoder takes it, in 2048-frame buffers, as if it came from a microphone.
#include "speech/AudioSource.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace tarnwick::speech {

class SoundFileSource : public AudioSource {
public:
    explicit SoundFileSource(std::filesystem::path file);
    ~SoundFileSource() override;

    Expected<Device> open() override;
    Status start(BufferHandler onBuffer, EndHandler onEnd) override;
    void stop() override;

    // Up to `seconds` from the start of the file in `format`, for calibrating on it.
    std::vector<int16_t> opening(double seconds, const AudioFormat& format) const;

    // The whole file has been delivered (or reading it failed).
    bool finished() const { return finished_; }
    double seconds() const { return seconds_; }

private:
    std::filesystem::path file_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    double seconds_ = 0;
};

}  // namespace tarnwick::speech
