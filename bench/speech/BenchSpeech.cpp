// Figures for speech input: model load time, resident memory with the model loaded, real-time
// factor of the whole path (conversion + recognition), and how long `stop` takes to deliver the
// final text after dictations of 10, 60 and 120 seconds. Human speech from pocketsphinx-testdata.
#include "platform/ManualQueue.h"
#include "speech/LiveTranscriber.h"
#include "speech/PocketSphinxRecognizer.h"

#include <sndfile.h>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::speech;
using Clock = std::chrono::steady_clock;

namespace {

const char* clipFolder = "/usr/share/pocketsphinx/test/data/librivox";
const char* clipNames[] = {"0870", "0880", "0890", "0920", "0930"};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Processor time of the whole program, all threads: on a busy machine wall time overstates.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long residentKB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Human speech, 16 kHz mono, the clips one after another with half a second between them.
std::vector<float> humanSpeech() {
    std::vector<float> all;
    for (const char* name : clipNames) {
        std::string path = std::string(clipFolder) + "/sense_and_sensibility_01_austen_64kb-" + name + ".wav";
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f || info.channels != 1 || info.samplerate != 16000) {
            std::fprintf(stderr, "bench-speech: can't read %s (install pocketsphinx-testdata)\n", path.c_str());
            std::exit(1);
        }
        std::vector<float> clip(static_cast<size_t>(info.frames));
        sf_readf_float(f, clip.data(), info.frames);
        sf_close(f);
        all.insert(all.end(), clip.begin(), clip.end());
        all.insert(all.end(), 8000, 0.0f);
    }
    return all;
}

// A microphone played by the benchmark: 48 kHz stereo float, 2048-frame buffers.
class PlayedSource : public AudioSource {
public:
    Expected<Device> open() override { return Device{"", format}; }
    Status start(BufferHandler onBuffer, EndHandler) override {
        std::lock_guard lock(mutex);
        handler = std::move(onBuffer);
        return std::nullopt;
    }
    void stop() override {
        std::lock_guard lock(mutex);
        handler = nullptr;
    }
    void play(const AudioBuffer& b) {
        std::lock_guard lock(mutex);
        if (handler) handler(b);
    }
    const AudioFormat format{48000, 2, SampleType::float32};
    std::mutex mutex;
    BufferHandler handler;
};

// `seconds` of microphone buffers made from the speech, repeated as needed.
std::vector<AudioBuffer> dictation(const std::vector<float>& speech16k, double seconds, const AudioFormat& mic) {
    auto up = AudioConverter::make({16000, 1, SampleType::float32}, mic);
    std::vector<AudioBuffer> buffers;
    const size_t total = static_cast<size_t>(seconds * 16000);
    AudioBuffer in;
    in.format = {16000, 1, SampleType::float32};
    AudioBuffer pending;
    pending.format = mic;
    for (size_t at = 0; at < total; at += 683) {
        in.floats.clear();
        for (size_t i = at; i < std::min(total, at + 683); ++i) in.floats.push_back(speech16k[i % speech16k.size()]);
        auto out = up->convert(in);
        if (!out) continue;
        pending.floats.insert(pending.floats.end(), out->floats.begin(), out->floats.end());
        const auto bufferLength = std::ptrdiff_t{2048} * mic.channels;
        while (std::ssize(pending.floats) >= bufferLength) {
            AudioBuffer b;
            b.format = mic;
            b.floats.assign(pending.floats.begin(), pending.floats.begin() + bufferLength);
            pending.floats.erase(pending.floats.begin(), pending.floats.begin() + bufferLength);
            buffers.push_back(std::move(b));
        }
    }
    return buffers;
}

template <typename T, typename Op>
T await(ManualQueue& queue, Op op) {
    std::optional<T> result;
    op([&](T v) { result = std::move(v); });
    while (!queue.waitUntil([&] { return result.has_value(); }, Seconds(60))) {
    }
    return std::move(*result);
}

}  // namespace

int main() {
    const long baseKB = residentKB();
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    auto t0 = Clock::now();
    const double c0 = cpuSeconds();
    if (auto error = recognizer->load()) {
        std::fprintf(stderr, "bench-speech: Speech model: %s\n", error->description().c_str());
        return 1;
    }
    const double load = since(t0), loadCpu = cpuSeconds() - c0;
    const long loadedKB = residentKB();
    std::printf("speech: model load                       %8.3f s (processor time %.3f s)\n", load, loadCpu);
    std::printf("speech: resident memory, model loaded     %8.1f MB (program without it: %.1f MB)\n", loadedKB / 1024.0,
                baseKB / 1024.0);

    ManualQueue queue;
    auto source = std::make_shared<PlayedSource>();
    LiveTranscriber transcriber(queue, source, recognizer, std::nullopt);
    await<Status>(queue, [&](auto done) { transcriber.prepare(done); });
    const auto audio = humanSpeech();

    // Real-time factor: all of the speech handed over at once, timed until the final text.
    {
        auto buffers = dictation(audio, audio.size() / 16000.0, source->format);
        await<Status>(queue, [&](auto done) { transcriber.start({}, done); });
        auto t = Clock::now();
        const double c = cpuSeconds();
        for (const auto& b : buffers) source->play(b);
        std::string text = await<std::string>(queue, [&](auto done) { transcriber.stop(done); });
        const double took = since(t), cpu = cpuSeconds() - c, length = audio.size() / 16000.0;
        std::printf("speech: real-time factor                  %8.3f wall, %.3f processor (%.1f s of speech, %zu words)\n",
                    took / length, cpu / length, length, static_cast<size_t>(std::count(text.begin(), text.end(), ' ') + 1));
    }

    // Stop to final text: the microphone delivers no faster than the decoder keeps up, as in a
    // real dictation; the clock runs from `stop` until the final text arrives.
    for (double seconds : {10.0, 60.0, 120.0}) {
        auto buffers = dictation(audio, seconds, source->format);
        await<Status>(queue, [&](auto done) { transcriber.start({}, done); });
        for (const auto& b : buffers) {
            source->play(b);
            while (transcriber.queuedAudio() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (transcriber.queuedAudio() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto t = Clock::now();
        const double c = cpuSeconds();
        std::string text = await<std::string>(queue, [&](auto done) { transcriber.stop(done); });
        const double took = since(t), cpu = cpuSeconds() - c;
        std::printf("speech: stop to final text after %3.0f s    %8.1f ms wall, %.1f ms processor (%zu characters)\n",
                    seconds, took * 1000, cpu * 1000, text.size());
    }
    std::printf("speech: resident memory after dictations  %8.1f MB\n", residentKB() / 1024.0);
    return 0;
}
