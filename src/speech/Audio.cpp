#include "speech/Audio.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace tarnwick::speech {

float level(const AudioBuffer& buffer) {
    if (buffer.format.type != SampleType::float32) return 0;
    const size_t frames = buffer.frames();
    if (frames == 0) return 0;
    const unsigned stride = buffer.format.channels;
    float sum = 0;
    for (size_t i = 0; i < frames; ++i) {
        float s = buffer.floats[i * stride];
        sum += s * s;
    }
    float rms = std::sqrt(sum / static_cast<float>(frames));
    rms = std::max(rms, 0.000001f);
    float db = 20.0f * std::log10(rms);
    return std::clamp((db + 55.0f) / 50.0f, 0.0f, 1.0f);
}

uint32_t convertedCapacity(double sourceRate, double targetRate, size_t frames) {
    double exact = targetRate / sourceRate * static_cast<double>(frames);
    return static_cast<uint32_t>(exact) + 32;
}

namespace {
// libsamplerate accepts ratios within 1/256 … 256.
constexpr double maxRatio = 256;

bool usable(const AudioFormat& f) {
    return f.channels > 0 && f.channels <= 64 && std::isfinite(f.sampleRate) && f.sampleRate >= 1;
}
}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat& from, const AudioFormat& to) {
    if (!usable(from) || !usable(to)) return nullptr;
    double ratio = to.sampleRate / from.sampleRate;
    if (ratio > maxRatio || ratio < 1 / maxRatio) return nullptr;
    std::unique_ptr<AudioConverter> c(new AudioConverter(from, to));
    if (from.sampleRate != to.sampleRate) {
        int error = 0;
        c->state_ = src_new(SRC_SINC_FASTEST, 1, &error);
        if (!c->state_) return nullptr;
    }
    return c;
}

AudioConverter::AudioConverter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {}

AudioConverter::~AudioConverter() {
    if (state_) src_delete(static_cast<SRC_STATE*>(state_));
}

std::optional<AudioBuffer> AudioConverter::convert(const AudioBuffer& buffer) {
    if (buffer.format == to_) return buffer;
    if (buffer.format != from_) return std::nullopt;
    const size_t frames = buffer.frames();
    if (frames == 0) return std::nullopt;
    ++conversions_;

    // Down-mix to one channel: the recognizer hears every channel of the microphone.
    mono_.resize(frames);
    const unsigned ch = from_.channels;
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (unsigned c = 0; c < ch; ++c) {
            size_t k = i * ch + c;
            sum += from_.type == SampleType::float32 ? buffer.floats[k] : buffer.ints[k] / 32768.0f;
        }
        mono_[i] = sum / static_cast<float>(ch);
    }

    const uint32_t capacity = convertedCapacity(from_.sampleRate, to_.sampleRate, frames);
    const float* out = mono_.data();
    size_t produced = frames;
    if (state_) {
        resampled_.resize(capacity);
        SRC_DATA data{};
        data.src_ratio = to_.sampleRate / from_.sampleRate;
        data.end_of_input = 0;  // never: the resampler keeps its history for the next buffer
        produced = 0;
        size_t used = 0;
        // The resampler may hand back less than it could; ask again until the input is used up.
        for (int round = 0; round < 8 && used < frames && produced < capacity; ++round) {
            data.data_in = mono_.data() + used;
            data.input_frames = static_cast<long>(frames - used);
            data.data_out = resampled_.data() + produced;
            data.output_frames = static_cast<long>(capacity - produced);
            if (src_process(static_cast<SRC_STATE*>(state_), &data) != 0) return std::nullopt;
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
            used += static_cast<size_t>(data.input_frames_used);
            produced += static_cast<size_t>(data.output_frames_gen);
        }
        out = resampled_.data();
    }
    if (produced == 0) return std::nullopt;

    AudioBuffer result;
    result.format = to_;
    const unsigned outCh = to_.channels;
    if (to_.type == SampleType::float32) {
        result.floats.resize(produced * outCh);
        for (size_t i = 0; i < produced; ++i)
            for (unsigned c = 0; c < outCh; ++c) result.floats[i * outCh + c] = out[i];
    } else {
        result.ints.resize(produced * outCh);
        for (size_t i = 0; i < produced; ++i) {
            float v = std::clamp(out[i], -1.0f, 1.0f) * 32767.0f;
            auto s = static_cast<int16_t>(std::lround(v));
            for (unsigned c = 0; c < outCh; ++c) result.ints[i * outCh + c] = s;
        }
    }
    return result;
}

}  // namespace tarnwick::speech
