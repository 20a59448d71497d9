#include "speech/WhisperRecognizer.h"

#include "speech/LibraryLog.h"
#include "speech/SpeechModel.h"
#include "speech/WhisperModelCheck.h"
#include "speech/WhisperText.h"

#include <ggml-backend.h>
#include <malloc.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace tarnwick::speech {

namespace {
LibraryLog libraryLog;

void logCallback(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || !text) return;
    libraryLog.record(text);
}

void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(logCallback, nullptr); });
}

// A whisper.cpp built for every x86-64 processor (the installed one) has its CPU code in modules,
// one per instruction set, in lib/tarnwick beside the program's bin/ or libexec/: ggml loads the
// best one this processor runs. A build for this machine alone has it built in.
std::string loadCpuModules() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return;
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        folder = (program.parent_path().parent_path() / "lib" / "tarnwick").string();
        ggml_backend_load_all_from_path(folder.c_str());
    });
    if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return {};
    return "whisper.cpp's processor support was not found in " + folder + "; install Tarnwick again.";
}

int64_t residentNow() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

int cores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

constexpr int sampleRate = 16000;
// The encoder sees 50 frames a second; whisper.cpp wants a second of audio at least.
constexpr double framesPerSecond = 50.0;
constexpr size_t minSamples = sampleRate + sampleRate / 10;
// The prompt keeps the end of the text so far; the model reads at most half its context.
constexpr size_t promptTextChars = 600;

struct DecodeContext {
    const std::atomic<bool>* interrupted;
    const std::atomic<bool>* hurried;    // only for a tentative decode
    const std::atomic<bool>* givingWay;  // only for a tentative decode
    int maxTokens;
    whisper_token eot;
    int vocabulary;
};

bool abortRequested(void* data) {
    auto* d = static_cast<DecodeContext*>(data);
    return d->interrupted->load() || (d->hurried && d->hurried->load()) || (d->givingWay && d->givingWay->load());
}

bool encoderMayBegin(whisper_context*, whisper_state*, void* data) { return !abortRequested(data); }

// Past the token budget only the end of text is left to choose.
void boundTokens(whisper_context*, whisper_state*, const whisper_token_data*, int nTokens, float* logits, void* data) {
    auto* d = static_cast<DecodeContext*>(data);
    if (nTokens < d->maxTokens) return;
    for (int i = 0; i < d->vocabulary; ++i)
        if (i != d->eot) logits[i] = -std::numeric_limits<float>::infinity();
}
}  // namespace

WhisperRecognizer::WhisperRecognizer(Options options) : options_(std::move(options)), segmenter_(options_.segmenter) {}

WhisperRecognizer::~WhisperRecognizer() {
    freeTentativeState();
    if (ctx_) {
        whisper_free(ctx_);
        // The model's smaller buffers came from the heap; hand the freed pages back to the
        // system, or the program stays as large as it was with the model loaded.
        malloc_trim(0);
    }
}

Status WhisperRecognizer::load() {
    if (ctx_) return std::nullopt;
    silenceLibraryLog();
    std::error_code ec;
    if (options_.model.empty()) return TarnwickError{"no Whisper model is chosen."};
    if (!std::filesystem::is_regular_file(options_.model, ec))
        return TarnwickError{"the Whisper model " + options_.model.string() + " doesn't exist."};
    if (auto checked = checkWhisperModel(options_.model); !checked)
        return TarnwickError{"the Whisper model " + options_.model.string() + " " + checked.error().description()};
    if (std::string missing = loadCpuModules(); !missing.empty()) return TarnwickError{missing};
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    libraryLog.take();
    const int64_t before = residentNow();
    whisper_context* ctx = whisper_init_from_file_with_params(options_.model.c_str(), params);
    if (!ctx) {
        std::string why = libraryLog.take();
        return TarnwickError{"the Whisper model " + options_.model.string() + " couldn't be loaded" +
                             (why.empty() ? "." : " (" + why + ").") + " " + whisperModelRemedy(options_.model)};
    }
    residentBytes_ = std::max<int64_t>(0, residentNow() - before);
    ctx_ = ctx;
    if (whisper_is_multilingual(ctx_)) {
        std::string language = options_.language.value_or("");
        if (language.empty()) {
            auto tag = userLocale();
            language = tag ? tag->substr(0, tag->find('-')) : "en";
        }
        language_ = whisper_lang_id(language.c_str()) >= 0 ? language : "en";
    } else {
        language_ = "en";
    }
    auto tag = userLocale();
    locale_ = tag && tag->rfind(language_, 0) == 0 ? *tag : (language_ == "en" ? "en-US" : language_);
    return std::nullopt;
}

std::string WhisperRecognizer::locale() const { return locale_; }

std::optional<AudioFormat> WhisperRecognizer::format() const {
    if (!ctx_) return std::nullopt;
    return AudioFormat{static_cast<double>(sampleRate), 1, SampleType::int16};
}

std::string WhisperRecognizer::modelType() const { return ctx_ ? whisper_model_type_readable(ctx_) : ""; }

void WhisperRecognizer::begin(const std::vector<std::string>& vocabulary) {
    interrupted_ = false;
    hurried_ = false;
    givingWay_ = false;
    segmenter_.reset();
    sessionText_.clear();
    tentativeStart_.reset();
    tentativeShown_ = false;
    // The user's words, spelled as they want them, steer the model toward those spellings.
    vocabularyPrompt_.clear();
    for (const auto& word : vocabulary) {
        if (word.empty()) continue;
        vocabularyPrompt_ += vocabularyPrompt_.empty() ? word : ", " + word;
    }
    if (!vocabularyPrompt_.empty()) vocabularyPrompt_ += ".";
}

std::string WhisperRecognizer::prompt() const {
    std::string text = sessionText_;
    if (text.size() > promptTextChars) {
        size_t cut = text.find(' ', text.size() - promptTextChars);
        text = cut == std::string::npos ? text.substr(text.size() - promptTextChars) : text.substr(cut);
    }
    if (vocabularyPrompt_.empty()) return text;
    return text.empty() ? vocabularyPrompt_ : vocabularyPrompt_ + text;
}

void WhisperRecognizer::process(const int16_t* samples, size_t count, const Emit& emit) {
    if (!ctx_) return;
    const int threads = options_.threadsWhileSpeaking > 0 ? options_.threadsWhileSpeaking : std::max(1, cores() - 1);
    for (const auto& segment : segmenter_.push(samples, count)) decodeClosed(segment, threads, emit);
    // The stretch shown tentatively has closed without giving text, or was too little to decode.
    if (tentativeStart_ && (!segmenter_.inSpeech() || segmenter_.openStart() != *tentativeStart_)) dropTentative(emit);
}

void WhisperRecognizer::idle(const Emit& emit) {
    if (!ctx_ || options_.tentativeEverySeconds <= 0 || !segmenter_.inSpeech() || hurried_ || interrupted_) return;
    // Never on silence: only a stretch with words in it, and only once more of them came.
    const double voiced = segmenter_.openVoicedSeconds();
    if (voiced < segmenter_.options().minSpeechSeconds) return;
    const auto& open = segmenter_.openSamples();
    const auto step = static_cast<size_t>(options_.tentativeEverySeconds * sampleRate);
    const bool sameStretch = tentativeStart_ && *tentativeStart_ == segmenter_.openStart();
    const size_t before = sameStretch ? tentativeSamples_ : 0;
    if (open.size() < before + step || (sameStretch && voiced <= tentativeVoiced_)) return;
    tentativeStart_ = segmenter_.openStart();
    tentativeSamples_ = open.size();
    tentativeVoiced_ = voiced;
    // The longer the stretch, the longer its decode: past the budget it would hold up the
    // sentences that close meanwhile, so the stretch waits for its final text instead.
    const double openSeconds = static_cast<double>(std::max(open.size(), minSamples)) / sampleRate;
    if (tentativeCost_ > 0 && tentativeCost_ * openSeconds > options_.tentativeBudgetSeconds) {
        ++stats_.skipped;
        return;
    }
    givingWay_ = false;
    const int threads = options_.threadsWhileSpeaking > 0 ? options_.threadsWhileSpeaking : std::max(1, cores() - 1);
    if (decode(open, threads, true, emit)) tentativeShown_ = true;
}

void WhisperRecognizer::finish(const Emit& emit) {
    if (!ctx_) return;
    const int threads = options_.threadsAtEnd > 0 ? options_.threadsAtEnd : cores();
    if (auto last = segmenter_.flush()) decodeClosed(*last, threads, emit);
    dropTentative(emit);
    segmenter_.reset();
    freeTentativeState();
}

void WhisperRecognizer::abort() {
    segmenter_.reset();
    tentativeStart_.reset();
    tentativeShown_ = false;
    freeTentativeState();
}

void WhisperRecognizer::freeTentativeState() {
    // Its buffers are as large as the model's own: not kept between recordings.
    if (tentativeState_) whisper_free_state(std::exchange(tentativeState_, nullptr));
}

void WhisperRecognizer::interrupt() { interrupted_ = true; }

void WhisperRecognizer::hurry() { hurried_ = true; }

void WhisperRecognizer::giveWay() { givingWay_ = true; }

void WhisperRecognizer::decodeClosed(const SpeechSegmenter::Segment& segment, int threads, const Emit& emit) {
    const bool replacesTentative = tentativeStart_ && *tentativeStart_ == segment.startSample;
    const bool said = decode(segment.samples, threads, false, emit);
    if (!replacesTentative) return;
    tentativeStart_.reset();
    if (said) tentativeShown_ = false;  // the final text took its place
    else dropTentative(emit);
}

void WhisperRecognizer::dropTentative(const Emit& emit) {
    tentativeStart_.reset();
    if (!std::exchange(tentativeShown_, false)) return;
    emit("", false);
}

bool WhisperRecognizer::decode(const std::vector<float>& samples, int threads, bool tentative, const Emit& emit) {
    std::vector<float> audio = samples;
    if (audio.size() < minSamples) audio.resize(minSamples, 0.0f);
    const double seconds = static_cast<double>(audio.size()) / sampleRate;

    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads;
    params.no_context = true;  // the text so far comes in through the prompt below
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_special = params.print_progress = params.print_realtime = params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.temperature = 0.0f;
    // No retries at higher temperatures: each costs a whole decode while the user waits, and
    // the token bound already stops runaway repetition.
    params.temperature_inc = 0.0f;
    params.language = language_.c_str();
    // The stretch plus a little room, never less than the model handles well.
    const int fullContext = whisper_model_n_audio_ctx(ctx_);
    params.audio_ctx = std::min(
        fullContext, std::max(options_.minAudioContext, static_cast<int>(std::ceil(seconds * framesPerSecond)) + 16));
    const std::string initialPrompt = prompt();
    params.initial_prompt = initialPrompt.empty() ? nullptr : initialPrompt.c_str();

    DecodeContext context{&interrupted_,
                          tentative ? &hurried_ : nullptr,
                          tentative ? &givingWay_ : nullptr,
                          static_cast<int>(std::ceil(std::max(1.0, seconds) * options_.maxTokensPerSecond)) + 4,
                          whisper_token_eot(ctx_),
                          whisper_n_vocab(ctx_)};
    params.abort_callback = abortRequested;
    params.abort_callback_user_data = &context;
    params.encoder_begin_callback = encoderMayBegin;
    params.encoder_begin_callback_user_data = &context;
    params.logits_filter_callback = boundTokens;
    params.logits_filter_callback_user_data = &context;

    if (tentative) {
        ++stats_.tentative;
    } else {
        stats_.lastAudioContext = params.audio_ctx;
        stats_.lastSeconds = seconds;
        stats_.lastThreads = threads;
        stats_.lastPrompt = initialPrompt;
        ++stats_.decoded;
    }
    if (tentative && !tentativeState_ && !(tentativeState_ = whisper_init_state(ctx_))) return false;
    whisper_state* state = tentative ? tentativeState_ : nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const int result = state ? whisper_full_with_state(ctx_, state, params, audio.data(), static_cast<int>(audio.size()))
                             : whisper_full(ctx_, params, audio.data(), static_cast<int>(audio.size()));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stats_.decodeSeconds += took;
    if (interrupted_) {
        ++stats_.aborted;
        return false;
    }
    if (tentative && hurried_) {
        ++stats_.hurried;
        return false;
    }
    if (tentative && givingWay_) {
        ++stats_.gaveWay;
        // It took at least this long: later ones of this length are not tried.
        tentativeCost_ = std::max(tentativeCost_, took / seconds);
        return false;
    }
    if (tentative) tentativeCost_ = tentativeCost_ > 0 ? 0.5 * tentativeCost_ + 0.5 * took / seconds : took / seconds;
    if (result != 0) return false;  // nothing usable came of it; the next stretch goes on

    std::string text;
    const int n = state ? whisper_full_n_segments_from_state(state) : whisper_full_n_segments(ctx_);
    for (int i = 0; i < n; ++i) {
        const char* piece =
            state ? whisper_full_get_segment_text_from_state(state, i) : whisper_full_get_segment_text(ctx_, i);
        if (piece) text += piece;
    }
    std::string spoken = spokenText(text);
    if (spoken.empty()) {
        if (!tentative) ++stats_.silent;
        return false;
    }
    // Whisper starts a stretch with the space that joins it to the one before.
    if (spoken.front() != ' ') spoken.insert(spoken.begin(), ' ');
    if (!tentative) sessionText_ += spoken;
    emit(spoken, !tentative);
    return true;
}

}  // namespace tarnwick::speech
