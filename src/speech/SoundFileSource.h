#pragma once
// A recording in a file (WAV, FLAC, OGG… anything libsndfile reads) played into a session as
// fast as the decoder takes it, in 2048-frame buffers, as if it came from a microphone.
#include "speech/AudioSource.h"

#include <atomic>
#include <filesystem>
#include <functional>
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

    std::string formatError() const override { return "Can't read this recording's audio format."; }

    // Reads on only while `backlog()` (what waits to be decoded, in buffers) is at most `most`:
    // a long file is streamed behind the decoder instead of read into memory ahead of it.
    // Set before start.
    void paceBy(std::function<size_t()> backlog, size_t most);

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
    std::function<size_t()> backlog_;
    size_t most_ = 0;
};

}  // namespace tarnwick::speech
