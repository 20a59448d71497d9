#include "speech/LiveTranscriber.h"

#include "platform/Trim.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tarnwick::speech {

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// About a second of 16 kHz audio per recognizer call when the decoder has fallen behind.
constexpr size_t maxBatchSamples = 16000;
}  // namespace

std::string joinSegments(const std::string& before, const std::string& after) {
    if (before.empty()) return after;
    if (after.empty()) return before;
    if (isSpace(before.back()) || isSpace(after.front())) return before + after;
    // A mark said after a pause closes the words before it.
    if (std::string_view(",.:;?!)").find(after.front()) != std::string_view::npos) return before + after;
    return before + " " + after;
}

std::string trimmed(const std::string& text) { return std::string(trim(text)); }

LiveTranscriber::LiveTranscriber(MainQueue& queue, std::shared_ptr<AudioSource> source,
                                 std::shared_ptr<Recognizer> recognizer, std::optional<CalibrationStore> calibration)
    : queue_(queue), source_(std::move(source)), recognizer_(std::move(recognizer)), calibration_(std::move(calibration)) {
    decoder_ = recognizer_;
    worker_ = std::thread([this] { run(); });
}

LiveTranscriber::~LiveTranscriber() {
    source_->stop();
    {
        std::lock_guard lock(jobsMutex_);
        quit_ = true;
    }
    recognizer_->interrupt();
    if (auto previous = previous_.lock()) previous->interrupt();
    jobsChanged_.notify_all();
    worker_.join();
}

void LiveTranscriber::prepare(std::function<void(Status)> done) {
    if (ready_) {
        queue_.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    push(Prepare{recognizer_, std::move(done)});
}

void LiveTranscriber::start(std::vector<std::string> vocabulary, std::function<void(Status)> done) {
    if (ready_) {
        startPrepared(std::move(vocabulary), std::move(done));
        return;
    }
    std::weak_ptr<int> alive = alive_;
    prepare([this, alive, vocabulary = std::move(vocabulary), done = std::move(done)](Status status) mutable {
        if (alive.expired()) return;
        if (status) {
            done(std::move(status));
            return;
        }
        startPrepared(std::move(vocabulary), std::move(done));
    });
}

void LiveTranscriber::replaceRecognizer(std::shared_ptr<Recognizer> loaded) {
    if (!loaded) return;
    pending_ = std::move(loaded);
    if (session_ == 0) installPending();
}

void LiveTranscriber::installPending() {
    if (!pending_) return;
    previous_ = recognizer_;
    recognizer_ = std::move(pending_);
    format_ = recognizer_->format();
    if (std::string locale = recognizer_->locale(); !locale.empty()) locale_ = locale;
    ready_ = format_.has_value();
    // Queued behind whatever the last session still has to do on the recognizer it began with.
    push(Replace{recognizer_});
}

void LiveTranscriber::fail(std::function<void(Status)>& done, TarnwickError error) {
    queue_.post([done = std::move(done), error = std::move(error)] { done(error); });
}

void LiveTranscriber::startPrepared(std::vector<std::string> vocabulary, std::function<void(Status)> done) {
    installPending();  // held back by a session that never ended (its start failed)
    if (!format_) return fail(done, TarnwickError{"No speech audio format available."});
    const uint64_t id = ++lastSession_;
    session_ = id;
    {
        std::lock_guard lock(textMutex_);
        finalText_.clear();
        volatileText_.clear();
        captureError_.reset();
        textSession_ = id;
    }
    // A capture left running by an earlier session that failed to start is replaced.
    source_->stop();
    auto device = source_->open();
    if (!device) return fail(done, device.error());
    std::shared_ptr<AudioConverter> converter = AudioConverter::make(device.value().format, *format_);
    if (!converter) return fail(done, TarnwickError{source_->formatError()});
    device_ = device.value().name;

    {
        std::lock_guard lock(jobsMutex_);
        queuedRate_ = format_->sampleRate * format_->channels;
    }
    const auto giveWaySamples = static_cast<size_t>(format_->sampleRate * format_->channels * giveWaySeconds);
    // Told from the capture thread; the recognizer is not kept alive by the capture.
    std::weak_ptr<Recognizer> decoding = recognizer_;

    push(Begin{id, std::move(vocabulary), device_});

    // Runs on the capture thread: the level first, on the native buffer, then the converted
    // audio into the decoder's queue. Nothing here waits for the recognizer.
    auto onBuffer = [this, id, converter, giveWaySamples, decoding](const AudioBuffer& buffer) {
        if (onLevel_) onLevel_(level(buffer));
        auto converted = converter->convert(buffer);
        if (!converted) return;
        // Audio piling up behind a tentative decode: the sentences in it come first.
        if (push(Audio{id, std::move(converted->ints)}) >= giveWaySamples)
            if (auto recognizer = decoding.lock()) recognizer->giveWay();
    };
    auto onEnd = [this, id](Status status) {
        if (status) {
            std::lock_guard lock(textMutex_);
            if (textSession_ == id) captureError_ = status;
        }
        push(EndOfInput{id});
        if (!status) return;
        // Told at once, on the main thread, while the session is still the running one.
        std::weak_ptr<int> alive = alive_;
        queue_.post([this, alive, id, error = *status] {
            if (alive.expired() || session_ != id) return;
            if (onInterrupted_) onInterrupted_(error);
        });
    };
    if (auto error = source_->start(onBuffer, onEnd)) return fail(done, *error);
    queue_.post([done = std::move(done)] { done(std::nullopt); });
}

void LiveTranscriber::stop(std::function<void(std::string)> done) {
    source_->stop();
    const uint64_t id = session_;
    session_ = 0;
    if (id == 0) {
        std::string text;
        {
            std::lock_guard lock(textMutex_);
            text = joinSegments(finalText_, volatileText_);
        }
        queue_.post([done = std::move(done), text = trimmed(text)] { done(text); });
        return;
    }
    push(Finish{id, std::move(done)});
    recognizer_->hurry();  // tentative text is no use any more: the user waits for the final
    installPending();
}

void LiveTranscriber::cancel() {
    source_->stop();
    const uint64_t id = session_;
    session_ = 0;
    {
        std::lock_guard lock(textMutex_);
        textSession_ = 0;  // whatever the decoder still reports for it is dropped
    }
    if (id) {
        recognizer_->interrupt();  // a long decode of this session stops early
        push(Abort{id});
    }
    installPending();
}

std::optional<TarnwickError> LiveTranscriber::captureError() const {
    std::lock_guard lock(textMutex_);
    return captureError_;
}

size_t LiveTranscriber::queuedAudio() const {
    std::lock_guard lock(jobsMutex_);
    return queuedAudio_;
}

double LiveTranscriber::queuedSeconds() const {
    std::lock_guard lock(jobsMutex_);
    return static_cast<double>(queuedSamples_) / queuedRate_;
}

size_t LiveTranscriber::push(Job job) {
    size_t waiting;
    {
        std::lock_guard lock(jobsMutex_);
        if (auto* audio = std::get_if<Audio>(&job)) {
            ++queuedAudio_;
            queuedSamples_ += audio->samples.size();
        }
        waiting = queuedSamples_;
        jobs_.push_back(std::move(job));
    }
    jobsChanged_.notify_one();
    return waiting;
}

void LiveTranscriber::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobsMutex_);
            jobsChanged_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Catch up in larger steps when audio has piled up.
            if (auto* audio = std::get_if<Audio>(&job)) {
                while (!jobs_.empty() && std::holds_alternative<Audio>(jobs_.front()) &&
                       std::get<Audio>(jobs_.front()).session == audio->session && audio->samples.size() < maxBatchSamples) {
                    auto& next = std::get<Audio>(jobs_.front()).samples;
                    audio->samples.insert(audio->samples.end(), next.begin(), next.end());
                    jobs_.pop_front();
                    --queuedAudio_;
                }
                // Taken up: what is in hand no longer waits.
                queuedSamples_ -= std::min(queuedSamples_, audio->samples.size());
            }
        }
        std::visit([this](auto& kind) { handle(kind); }, job);
        if (std::holds_alternative<Audio>(job)) {
            std::lock_guard lock(jobsMutex_);
            --queuedAudio_;  // only once decoded: 0 means the decoder has caught up
        }
    }
    if (decoding_) decoder_->abort();
}

void LiveTranscriber::apply(uint64_t session, const std::string& text, bool isFinal) {
    std::string live;
    {
        std::lock_guard lock(textMutex_);
        if (textSession_ != session) return;  // cancelled
        if (isFinal) {
            finalText_ = joinSegments(finalText_, text);
            volatileText_.clear();
        } else {
            volatileText_ = text;
        }
        live = joinSegments(finalText_, volatileText_);
    }
    if (onText_) onText_(live);
}

Recognizer::Emit LiveTranscriber::emitFor(uint64_t session) {
    return [this, session](const std::string& text, bool isFinal) { apply(session, text, isFinal); };
}

void LiveTranscriber::handle(Prepare& job) {
    std::weak_ptr<int> alive = alive_;
    Status status = decoder_->load();
    std::optional<AudioFormat> format;
    std::string locale;
    if (!status) {
        format = decoder_->format();
        locale = decoder_->locale();
    }
    queue_.post([this, alive, status, format, locale, loaded = std::move(job.recognizer), done = std::move(job.done)] {
        if (alive.expired()) return;
        if (loaded != recognizer_) {
            // Replaced meanwhile by one that came loaded: that one is ready.
            if (done) done(ready_ ? Status() : status);
            return;
        }
        if (!status) {
            ready_ = true;
            format_ = format;
            if (!locale.empty()) locale_ = locale;
        }
        if (done) done(status);
    });
}

void LiveTranscriber::handle(Begin& job) {
    if (decoding_) decoder_->abort();
    decoding_ = job.session;
    if (calibration_ && !job.device.empty()) {
        if (auto values = calibration_->load(job.device)) decoder_->setCalibration(*values);
    }
    decodingDevice_ = job.device;
    decoder_->begin(job.vocabulary);
}

void LiveTranscriber::handle(Audio& job) {
    const uint64_t id = job.session;
    if (decoding_ != id) return;
    {
        std::lock_guard lock(textMutex_);
        if (textSession_ != id) return;
    }
    const auto emit = emitFor(id);
    decoder_->process(job.samples.data(), job.samples.size(), emit);
    bool nothingWaits;
    {
        std::lock_guard lock(jobsMutex_);
        nothingWaits = jobs_.empty();
    }
    // Caught up with the microphone: time for tentative text.
    if (nothingWaits) decoder_->idle(emit);
}

void LiveTranscriber::handle(EndOfInput& job) {
    if (decoding_ == job.session) decoder_->finish(emitFor(job.session));
}

void LiveTranscriber::handle(Finish& job) {
    const uint64_t id = job.session;
    std::weak_ptr<int> alive = alive_;
    if (decoding_ == id) {
        decoder_->finish(emitFor(id));
        if (calibration_ && !decodingDevice_.empty()) calibration_->save(decodingDevice_, decoder_->calibration());
        decoding_ = 0;
    }
    std::string text;
    {
        std::lock_guard lock(textMutex_);
        if (textSession_ == id) textSession_ = 0;
        text = trimmed(joinSegments(finalText_, volatileText_));
    }
    queue_.post([alive, text = std::move(text), done = std::move(job.done)] {
        if (alive.expired()) return;
        if (done) done(text);
    });
}

void LiveTranscriber::handle(Abort& job) {
    if (decoding_ == job.session) {
        decoder_->abort();
        decoding_ = 0;
    }
}

void LiveTranscriber::handle(Replace& job) {
    if (decoding_) {
        decoder_->abort();
        decoding_ = 0;
    }
    decoder_ = std::move(job.recognizer);  // the one before is freed here, off the main thread
}

}  // namespace tarnwick::speech
