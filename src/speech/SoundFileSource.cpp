#include "speech/SoundFileSource.h"

#include <sndfile.h>

#include <chrono>
#include <vector>

namespace tarnwick::speech {

namespace {
constexpr size_t framesPerBuffer = 2048;

TarnwickError unreadable(const std::filesystem::path& file, SNDFILE* f) {
    std::string why = sf_strerror(f);
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    return TarnwickError{"Can't read " + file.string() + ": " + why + "."};
}
}  // namespace

SoundFileSource::SoundFileSource(std::filesystem::path file) : file_(std::move(file)) {}

SoundFileSource::~SoundFileSource() { stop(); }

Expected<AudioSource::Device> SoundFileSource::open() {
    SF_INFO info{};
    SNDFILE* f = sf_open(file_.c_str(), SFM_READ, &info);
    if (!f) return unreadable(file_, nullptr);
    sf_close(f);
    if (info.samplerate <= 0 || info.channels <= 0) return TarnwickError{"Can't read this recording's audio format."};
    seconds_ = static_cast<double>(info.frames) / info.samplerate;
    // No device name: a file teaches the recognizer nothing about a microphone.
    return Device{
        "", AudioFormat{static_cast<double>(info.samplerate), static_cast<unsigned>(info.channels), SampleType::float32}};
}

Status SoundFileSource::start(BufferHandler onBuffer, EndHandler onEnd) {
    stop();
    SF_INFO info{};
    SNDFILE* f = sf_open(file_.c_str(), SFM_READ, &info);
    if (!f) return unreadable(file_, nullptr);
    stopping_ = false;
    finished_ = false;
    thread_ = std::thread([this, f, info, onBuffer = std::move(onBuffer), onEnd = std::move(onEnd)] {
        AudioBuffer buffer;
        buffer.format =
            AudioFormat{static_cast<double>(info.samplerate), static_cast<unsigned>(info.channels), SampleType::float32};
        std::vector<float> block(framesPerBuffer * static_cast<size_t>(info.channels));
        Status status;
        while (!stopping_) {
            // Behind the decoder: only so much waits for it at any time.
            while (backlog_ && !stopping_ && backlog_() > most_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (stopping_) break;
            sf_count_t got = sf_readf_float(f, block.data(), static_cast<sf_count_t>(framesPerBuffer));
            if (got <= 0) {
                if (sf_error(f) != SF_ERR_NO_ERROR) status = unreadable(file_, f);
                break;
            }
            buffer.floats.assign(block.begin(), block.begin() + got * info.channels);
            onBuffer(buffer);
        }
        sf_close(f);
        if (!stopping_) onEnd(status);
        finished_ = true;
    });
    return std::nullopt;
}

std::vector<int16_t> SoundFileSource::opening(double seconds, const AudioFormat& format) const {
    std::vector<int16_t> out;
    SF_INFO info{};
    SNDFILE* f = sf_open(file_.c_str(), SFM_READ, &info);
    if (!f) return out;
    AudioBuffer buffer;
    buffer.format = {static_cast<double>(info.samplerate), static_cast<unsigned>(info.channels), SampleType::float32};
    auto converter = AudioConverter::make(buffer.format, format);
    const auto wanted = static_cast<sf_count_t>(seconds * info.samplerate);
    std::vector<float> block(framesPerBuffer * static_cast<size_t>(info.channels));
    for (sf_count_t read = 0; converter && read < wanted;) {
        sf_count_t got = sf_readf_float(f, block.data(), static_cast<sf_count_t>(framesPerBuffer));
        if (got <= 0) break;
        read += got;
        buffer.floats.assign(block.begin(), block.begin() + got * info.channels);
        if (auto c = converter->convert(buffer)) out.insert(out.end(), c->ints.begin(), c->ints.end());
    }
    sf_close(f);
    return out;
}

void SoundFileSource::paceBy(std::function<size_t()> backlog, size_t most) {
    backlog_ = std::move(backlog);
    most_ = most;
}

void SoundFileSource::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarnwick::speech
