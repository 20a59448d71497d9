#include "speech/PulseAudioSource.h"

#include "speech/PulseLoop.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace tarnwick::speech {

namespace {
const TarnwickError noServer{"Can't reach the sound server. Is PulseAudio or PipeWire running?"};
const TarnwickError noMicrophone{"No microphone found."};
const TarnwickError badFormat{"Can't read this microphone's audio format."};
// Every wait on the server is bounded: a server that stops answering is an error, not a hang.
constexpr int waitSteps = 600;  // × 5 ms
}  // namespace

struct PulseAudioSource::Impl {
    std::optional<std::string> wanted;
    std::function<std::string()> choose;
    std::string fellBackFrom;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::optional<Device> device;

    // Touched on the client thread while it holds the loop's lock.
    BufferHandler onBuffer;
    EndHandler onEnd;
    std::vector<float> pending;
    bool stopping = false;
    bool ended = false;

    using Lock = pulse::LoopLock;

    template <typename Done>
    bool waitFor(Done done) {
        return pulse::waitUnlocked(loop, waitSteps, done);
    }

    void disconnect() {
        pulse::close(loop, context, [this] { dropStream(); });
    }

    // With the lock held.
    void dropStream() {
        if (!stream) return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        onBuffer = nullptr;
        onEnd = nullptr;
        pending.clear();
    }

    Status connect() {
        if (loop) {
            Lock lock(loop);
            if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return std::nullopt;
        }
        disconnect();
        loop = pa_threaded_mainloop_new();
        if (!loop || pa_threaded_mainloop_start(loop) < 0) return noServer;
        Lock lock(loop);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tarnwick");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tarnwick");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Tarnwick", props);
        pa_proplist_free(props);
        if (!context) return noServer;
        pa_context_set_state_callback(context, &Impl::contextChanged, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return noServer;
        bool ready = waitFor([&] {
            auto s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ready || pa_context_get_state(context) != PA_CONTEXT_READY) return noServer;
        return std::nullopt;
    }

    static void contextChanged(pa_context* c, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) impl->reportEnd("The sound server went away.");
    }

    static void streamChanged(pa_stream* s, void* self) {
        auto* impl = static_cast<Impl*>(self);
        auto state = pa_stream_get_state(s);
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
        // A server that dies takes its streams along: that is the server's failure, not the input's.
        const bool serverGone = impl->context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(impl->context));
        impl->reportEnd(serverGone ? "The sound server went away." : "The microphone went away.");
    }

    void reportEnd(const char* why) {
        if (stopping || ended || !onEnd) return;
        ended = true;
        onEnd(TarnwickError{why});
    }

    static void readable(pa_stream* s, size_t, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const unsigned channels = impl->device->format.channels;
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            size_t count = bytes / sizeof(float);
            if (data) {
                auto* f = static_cast<const float*>(data);
                impl->pending.insert(impl->pending.end(), f, f + count);
            } else {
                impl->pending.insert(impl->pending.end(), count, 0.0f);  // a hole: silence
            }
            pa_stream_drop(s);
        }
        const size_t chunk = framesPerBuffer * channels;
        size_t used = 0;
        while (impl->pending.size() - used >= chunk && impl->onBuffer && !impl->stopping) {
            AudioBuffer buffer;
            buffer.format = impl->device->format;
            buffer.floats.assign(impl->pending.begin() + static_cast<long>(used),
                                 impl->pending.begin() + static_cast<long>(used + chunk));
            used += chunk;
            impl->onBuffer(buffer);
        }
        impl->pending.erase(impl->pending.begin(), impl->pending.begin() + static_cast<long>(used));
    }
};

PulseAudioSource::PulseAudioSource(std::optional<std::string> source) : p_(std::make_unique<Impl>()) {
    p_->wanted = std::move(source);
}

PulseAudioSource::PulseAudioSource(std::function<std::string()> choose) : p_(std::make_unique<Impl>()) {
    p_->choose = std::move(choose);
}

PulseAudioSource::~PulseAudioSource() {
    stop();
    p_->disconnect();
}

Expected<AudioSource::Device> PulseAudioSource::open() {
    if (auto error = p_->connect()) return *error;
    Impl::Lock lock(p_->loop);

    struct Query {
        bool done = false;
        std::string name;
        std::optional<Device> device;
    };

    auto defaultName = [&]() -> Expected<std::string> {
        Query q;
        pa_operation* op = pa_context_get_server_info(
            p_->context,
            [](pa_context*, const pa_server_info* info, void* u) {
                auto* q = static_cast<Query*>(u);
                if (info && info->default_source_name) q->name = info->default_source_name;
                q->done = true;
            },
            &q);
        if (!op) return noServer;
        bool answered = p_->waitFor([&] { return q.done; });
        pa_operation_unref(op);
        if (!answered) return noServer;
        if (q.name.empty()) return noMicrophone;
        return q.name;
    };
    // Nothing when the server has no source of that name.
    auto lookup = [&](const std::string& name) -> Expected<std::optional<Device>> {
        Query q;
        pa_operation* op = pa_context_get_source_info_by_name(
            p_->context, name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* u) {
                auto* q = static_cast<Query*>(u);
                if (eol) {
                    q->done = true;
                    return;
                }
                if (info && !q->device) {
                    q->device =
                        Device{info->name ? info->name : "", AudioFormat{static_cast<double>(info->sample_spec.rate),
                                                                         info->sample_spec.channels, SampleType::float32}};
                }
            },
            &q);
        if (!op) return noServer;
        bool answered = p_->waitFor([&] { return q.done; });
        pa_operation_unref(op);
        if (!answered) return noServer;
        return q.device;
    };

    p_->fellBackFrom.clear();
    std::string name = p_->wanted ? *p_->wanted : (p_->choose ? p_->choose() : std::string());
    std::optional<Device> device;
    if (!name.empty()) {
        auto found = lookup(name);
        if (!found) return found.error();
        device = found.value();
        // A chosen microphone that is not connected: the system default stands in for it.
        if (!device && !p_->wanted) p_->fellBackFrom = name;
    }
    if (!device && (name.empty() || !p_->fellBackFrom.empty())) {
        auto fallback = defaultName();
        if (!fallback) return fallback.error();
        auto found = lookup(fallback.value());
        if (!found) return found.error();
        device = found.value();
    }
    if (!device) return noMicrophone;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(device->format.sampleRate),
                        static_cast<uint8_t>(device->format.channels)};
    if (!pa_sample_spec_valid(&spec)) return badFormat;
    p_->device = device;
    return *device;
}

std::string PulseAudioSource::fellBackFrom() const { return p_->fellBackFrom; }

Status PulseAudioSource::start(BufferHandler onBuffer, EndHandler onEnd) {
    if (p_->loop) {
        Impl::Lock lock(p_->loop);
        p_->stopping = true;
        p_->dropStream();
    }
    if (!p_->device || !p_->loop) {
        auto opened = open();
        if (!opened) return opened.error();
    }
    Impl::Lock lock(p_->loop);
    if (!p_->context || pa_context_get_state(p_->context) != PA_CONTEXT_READY) return noServer;
    const auto& format = p_->device->format;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(format.sampleRate),
                        static_cast<uint8_t>(format.channels)};
    pa_stream* stream = pa_stream_new(p_->context, "Dictation", &spec, nullptr);
    if (!stream) return badFormat;
    p_->stream = stream;
    p_->onBuffer = std::move(onBuffer);
    p_->onEnd = std::move(onEnd);
    p_->stopping = false;
    p_->ended = false;
    p_->pending.clear();
    pa_stream_set_state_callback(stream, &Impl::streamChanged, p_.get());
    pa_stream_set_read_callback(stream, &Impl::readable, p_.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = static_cast<uint32_t>(framesPerBuffer * format.channels * sizeof(float));
    // Never follow the stream to another input: when this microphone goes, capture ends.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream, p_->device->name.c_str(), &attr, flags) < 0) {
        p_->dropStream();
        return TarnwickError{"Can't open the microphone."};
    }
    bool settled = p_->waitFor([&] {
        auto s = pa_stream_get_state(stream);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        p_->dropStream();
        return TarnwickError{"Can't open the microphone."};
    }
    return std::nullopt;
}

void PulseAudioSource::stop() {
    if (!p_->loop) return;
    Impl::Lock lock(p_->loop);
    p_->stopping = true;
    p_->dropStream();
}

}  // namespace tarnwick::speech
