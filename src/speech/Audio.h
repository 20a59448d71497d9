#pragma once
// Audio buffers as the capture side delivers them, the level meter, and the converter to the
// recognizer's format. Pure computation: no sound server, no recognizer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::speech {

enum class SampleType { float32, int16 };

struct AudioFormat {
    double sampleRate = 0;
    unsigned channels = 0;
    SampleType type = SampleType::float32;
    bool operator==(const AudioFormat&) const = default;
};

// What the recognizer takes: 16 kHz mono 16-bit.
inline constexpr AudioFormat recognizerFormat{16000, 1, SampleType::int16};

// Interleaved samples in one format; only the vector matching `format.type` is used.
struct AudioBuffer {
    AudioFormat format;
    std::vector<float> floats;
    std::vector<int16_t> ints;

    size_t frames() const {
        if (format.channels == 0) return 0;
        return (format.type == SampleType::float32 ? floats.size() : ints.size()) / format.channels;
    }
};

// The meter of the floating control, 0…1: RMS of channel 0 in dB, -55 dB reads 0, -5 dB reads 1.
// A buffer without float samples or without frames reads 0.
float level(const AudioBuffer& buffer);

// Output frames to allocate for one converted buffer: target/source × frames, truncated, + 32.
uint32_t convertedCapacity(double sourceRate, double targetRate, size_t frames);

// Converts captured buffers to one target format for a whole session. The resampler keeps its
// history from buffer to buffer (the stream never ends), so consecutive buffers join seamlessly.
class AudioConverter {
public:
    // Nothing when this pair of formats cannot be converted.
    static std::unique_ptr<AudioConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // The buffer in the target format, or nothing (conversion failed or produced no frames).
    // A buffer already in the target format comes back unchanged.
    std::optional<AudioBuffer> convert(const AudioBuffer& buffer);

    const AudioFormat& from() const { return from_; }
    const AudioFormat& to() const { return to_; }
    // How many conversions actually ran (a passed-through buffer does not count).
    size_t conversions() const { return conversions_; }

private:
    AudioConverter(const AudioFormat& from, const AudioFormat& to);
    AudioFormat from_, to_;
    void* state_ = nullptr;  // the resampler, when the rates differ
    std::vector<float> mono_, resampled_;
    size_t conversions_ = 0;
};

}  // namespace tarnwick::speech
