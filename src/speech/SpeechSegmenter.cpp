#include "speech/SpeechSegmenter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarnwick::speech {

namespace {
constexpr double frameSeconds = 0.02;

double levelDbfs(const float* samples, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(std::max<size_t>(n, 1)));
    return 20.0 * std::log10(std::max(rms, 1e-6));
}
}  // namespace

SpeechSegmenter::SpeechSegmenter() : SpeechSegmenter(Options{}) {}

SpeechSegmenter::SpeechSegmenter(Options options)
    : options_(options), frameSize_(static_cast<size_t>(std::max(1.0, options.sampleRate * frameSeconds))) {}

std::vector<SpeechSegmenter::Segment> SpeechSegmenter::push(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        pending_.push_back(static_cast<float>(samples[i]) / 32768.0f);
        if (pending_.size() == frameSize_) {
            frame(pending_.data());
            pending_.clear();
        }
    }
    return std::exchange(closed_, {});
}

void SpeechSegmenter::frame(const float* samples) {
    const double level = levelDbfs(samples, frameSize_);
    // The floor falls at once to a quieter frame and rises slowly (about 6 dB a second), so
    // speech does not lift it but a fan that starts does.
    if (!floorSet_ || level < floorDb_) {
        floorDb_ = level;
        floorSet_ = true;
    } else {
        floorDb_ += std::min(level - floorDb_, 6.0 * frameSeconds);
    }
    const bool voiced = level > std::max(floorDb_ + options_.aboveFloorDb, options_.minVoiceDbfs);
    const size_t rate = static_cast<size_t>(options_.sampleRate);
    position_ += static_cast<int64_t>(frameSize_);

    if (!open_) {
        lead_.insert(lead_.end(), samples, samples + frameSize_);
        const size_t keep = static_cast<size_t>(options_.leadSeconds * static_cast<double>(rate));
        if (lead_.size() > keep) lead_.erase(lead_.begin(), lead_.end() - static_cast<std::ptrdiff_t>(keep));
        if (!voiced) return;
        open_ = true;
        current_ = std::move(lead_);
        lead_.clear();
        currentStart_ = position_ - static_cast<int64_t>(current_.size());
        voicedFrames_ = 1;
        quietFrames_ = 0;
        return;
    }

    current_.insert(current_.end(), samples, samples + frameSize_);
    if (voiced) {
        ++voicedFrames_;
        quietFrames_ = 0;
    } else {
        ++quietFrames_;
    }
    const double quiet = static_cast<double>(quietFrames_) * frameSeconds;
    const double length = static_cast<double>(current_.size()) / static_cast<double>(rate);
    if (quiet >= options_.pauseSeconds || length >= options_.maxSeconds) {
        if (auto s = close()) closed_.push_back(std::move(*s));
    }
}

double SpeechSegmenter::openVoicedSeconds() const { return open_ ? static_cast<double>(voicedFrames_) * frameSeconds : 0.0; }

std::optional<SpeechSegmenter::Segment> SpeechSegmenter::close() {
    if (!open_) return std::nullopt;
    open_ = false;
    const double rate = options_.sampleRate;
    // The pause itself is not speech: keep only a short tail of it.
    const size_t tail = static_cast<size_t>(options_.tailSeconds * rate);
    const size_t quietSamples = quietFrames_ * frameSize_;
    if (quietSamples > tail) current_.resize(current_.size() - (quietSamples - tail));
    Segment s{std::move(current_), currentStart_, static_cast<double>(voicedFrames_) * frameSeconds};
    current_.clear();
    voicedFrames_ = quietFrames_ = 0;
    if (s.voicedSeconds < options_.minSpeechSeconds) return std::nullopt;
    return s;
}

std::optional<SpeechSegmenter::Segment> SpeechSegmenter::flush() {
    for (size_t i = pending_.size(); i > 0 && i < frameSize_; ++i) pending_.push_back(0.0f);
    if (!pending_.empty()) frame(pending_.data());
    pending_.clear();
    std::optional<Segment> last;
    if (!closed_.empty()) last = std::move(closed_.back());  // a frame of padding closed it
    closed_.clear();
    if (auto s = close()) last = std::move(s);
    return last;
}

void SpeechSegmenter::reset() {
    pending_.clear();
    lead_.clear();
    current_.clear();
    closed_.clear();
    open_ = false;
    position_ = currentStart_ = 0;
    voicedFrames_ = quietFrames_ = 0;
}

}  // namespace tarnwick::speech
