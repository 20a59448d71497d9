#include "speech/PocketSphinxRecognizer.h"

#include "speech/LibraryLog.h"
#include "speech/Phonemes.h"
#include "speech/PocketSphinxTrialLoad.h"
#include "speech/WrittenForm.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tarnwick::speech {

namespace {
LibraryLog libraryLog;

void logCallback(void*, err_lvl_t level, const char* format, ...) {
    if (level < ERR_ERROR || !format) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    libraryLog.record(line);
}

void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        err_set_logfp(nullptr);
        err_set_callback(logCallback, nullptr);
    });
}

// About 0.1 s: the pause detector is checked this often.
constexpr size_t stepSamples = 1600;
}  // namespace

struct PocketSphinxRecognizer::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

PocketSphinxRecognizer::PocketSphinxRecognizer() : PocketSphinxRecognizer(Options{}) {}
PocketSphinxRecognizer::PocketSphinxRecognizer(Options options) : options_(std::move(options)) {}
PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

Status PocketSphinxRecognizer::load() {
    if (d_) return std::nullopt;
    silenceLibraryLog();
    auto model = findModel(options_.modelRoot, options_.locale ? options_.locale : userLocale());
    if (!model) return model.error();
    const ModelFiles& m = model.value();
    std::error_code ec;
    if (options_.grammar && !std::filesystem::is_regular_file(*options_.grammar, ec))
        return TarnwickError{"the grammar " + options_.grammar->string() + " doesn't exist."};

    const std::string pause = std::to_string(options_.pauseFrames);
    auto d = std::make_unique<Decoder>();
    libraryLog.take();
    d->config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", m.acoustic.c_str(), "-dict", m.dictionary.c_str(),
                    options_.grammar ? "-jsgf" : "-lm",
                    options_.grammar ? options_.grammar->c_str() : m.languageModel.c_str(), "-vad_postspeech", pause.c_str(),
                    // Measured on human speech: a third less work for the same word error rate.
                    "-fwdflat", "no", "-pl_window", "5", "-maxhmmpf", "3000",
                    // Digital silence (a muted or idle input) otherwise confuses the pause detector; a fixed
                    // seed keeps the same recording giving the same text.
                    "-dither", "yes", "-seed", "1", nullptr);
    if (!d->config) return TarnwickError{"couldn't be loaded from " + m.acoustic.parent_path().string() + "."};
    if (auto why = trialLoad(d->config))
        return TarnwickError{"couldn't be loaded from " + m.acoustic.parent_path().string() + " (" + *why +
                             "). Reinstall the package pocketsphinx-en-us."};
    d->ps = ps_init(d->config);
    if (!d->ps) {
        std::string why = libraryLog.take();
        return TarnwickError{"couldn't be loaded from " + m.acoustic.parent_path().string() +
                             (why.empty() ? "." : " (" + why + ").") + " Reinstall the package pocketsphinx-en-us."};
    }
    d_ = std::move(d);
    model_ = m;
    return std::nullopt;
}

std::string PocketSphinxRecognizer::locale() const { return model_ ? model_->locale : "en-US"; }

std::optional<AudioFormat> PocketSphinxRecognizer::format() const {
    if (!d_) return std::nullopt;
    double rate = cmd_ln_float32_r(d_->config, "-samprate");
    if (rate <= 0) return std::nullopt;
    return AudioFormat{rate, 1, SampleType::int16};
}

void PocketSphinxRecognizer::begin(const std::vector<std::string>& vocabulary) {
    if (!d_) return;
    if (inUtterance_) abort();
    // An entry may be a phrase: every word of it is a hint of its own.
    std::vector<std::string> words;
    for (const auto& entry : vocabulary) {
        std::string word;
        for (size_t i = 0; i <= entry.size(); ++i) {
            if (i < entry.size() && !std::isspace(static_cast<unsigned char>(entry[i]))) {
                word += entry[i];
            } else if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        }
    }
    if (!words.empty()) addWords(words);
    inUtterance_ = ps_start_utt(d_->ps) == 0;
    heardSpeech_ = false;
    partial_.clear();
}

std::string PocketSphinxRecognizer::written(const std::string& words) const {
    return options_.writtenForm ? writtenForm(words) : words;
}

void PocketSphinxRecognizer::endUtterance(const Emit* emit) {
    if (!inUtterance_) return;
    ps_end_utt(d_->ps);
    inUtterance_ = false;
    if (emit && heardSpeech_) {
        const char* hyp = ps_get_hyp(d_->ps, nullptr);
        (*emit)(written(hyp ? hyp : ""), true);
    }
    heardSpeech_ = false;
    partial_.clear();
}

void PocketSphinxRecognizer::process(const int16_t* samples, size_t count, const Emit& emit) {
    if (!d_) return;
    for (size_t at = 0; at < count; at += stepSamples) {
        if (!inUtterance_) {
            inUtterance_ = ps_start_utt(d_->ps) == 0;
            if (!inUtterance_) return;
        }
        size_t n = std::min(stepSamples, count - at);
        ps_process_raw(d_->ps, samples + at, n, FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(d_->ps) != 0;
        if (inSpeech) heardSpeech_ = true;
        if (!heardSpeech_) continue;
        if (!inSpeech) {
            // A pause: what was said so far becomes final, and a new utterance begins.
            endUtterance(&emit);
            continue;
        }
        const char* hyp = ps_get_hyp(d_->ps, nullptr);
        std::string text = hyp ? hyp : "";
        if (text != partial_) {
            partial_ = text;
            emit(written(text), false);
        }
    }
}

void PocketSphinxRecognizer::finish(const Emit& emit) {
    if (d_) endUtterance(&emit);
}

void PocketSphinxRecognizer::abort() {
    if (d_) endUtterance(nullptr);
}

std::vector<float> PocketSphinxRecognizer::calibration() const {
    if (!d_) return {};
    feat_t* feat = ps_get_feat(d_->ps);
    if (!feat || !feat->cmn_struct) return {};
    std::vector<mfcc_t> values(static_cast<size_t>(feat->cmn_struct->veclen));
    cmn_live_get(feat->cmn_struct, values.data());
    return std::vector<float>(values.begin(), values.end());
}

void PocketSphinxRecognizer::setCalibration(const std::vector<float>& values) {
    if (!d_) return;
    feat_t* feat = ps_get_feat(d_->ps);
    if (!feat || !feat->cmn_struct || values.size() != static_cast<size_t>(feat->cmn_struct->veclen)) return;
    std::vector<mfcc_t> v(values.begin(), values.end());
    cmn_live_set(feat->cmn_struct, v.data());
}

void PocketSphinxRecognizer::calibrate(const int16_t* samples, size_t count) {
    if (!d_ || inUtterance_ || count == 0) return;
    // A front end of its own, so the decoder's state is untouched; it drops silence the same way.
    fe_t* fe = fe_init_auto_r(d_->config);
    if (!fe) return;
    const int width = fe_get_output_size(fe);
    constexpr int32 block = 256;
    auto** cep = static_cast<mfcc_t**>(ckd_calloc_2d(block, static_cast<size_t>(width), sizeof(mfcc_t)));
    std::vector<double> sum(static_cast<size_t>(width), 0.0);
    long frames = 0;
    auto add = [&](const mfcc_t* frame) {
        for (int i = 0; i < width; ++i) sum[static_cast<size_t>(i)] += frame[i];
        ++frames;
    };
    fe_start_utt(fe);
    const int16* at = samples;
    size_t left = count;
    while (left > 0) {
        int32 n = block;
        const int16* before = at;
        if (fe_process_frames(fe, &at, &left, cep, &n, nullptr) < 0) break;
        for (int32 i = 0; i < n; ++i) add(cep[i]);
        if (n == 0 && at == before) break;
    }
    std::vector<mfcc_t> last(static_cast<size_t>(width));
    int32 n = 0;
    fe_end_utt(fe, last.data(), &n);
    if (n > 0) add(last.data());
    ckd_free_2d(cep);
    fe_free(fe);
    if (frames < 100) return;  // less than a second of speech says too little
    std::vector<float> mean(static_cast<size_t>(width));
    for (size_t i = 0; i < mean.size(); ++i) mean[i] = static_cast<float>(sum[i] / static_cast<double>(frames));
    setCalibration(mean);
}

size_t PocketSphinxRecognizer::addWords(const std::vector<std::string>& words) {
    if (!d_) return 0;
    size_t known = 0;
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> spelled;
    for (const auto& raw : words) {
        std::string word;
        for (char c : raw) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Punctuation around a word is not part of it.
        while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.back()))) word.pop_back();
        while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.front()))) word.erase(0, 1);
        if (word.empty() || !seen.insert(word).second) continue;
        if (added_.count(word)) {
            ++known;
            continue;
        }
        if (char* phones = ps_lookup_word(d_->ps, word.c_str())) {
            ckd_free(phones);
            added_.insert(word);
            ++known;
            continue;
        }
        if (auto phones = pronounce(word)) spelled.emplace_back(word, *phones);
    }
    // Rebuilding the search is the slow part: once, with the last word.
    for (size_t i = 0; i < spelled.size(); ++i) {
        const bool last = i + 1 == spelled.size();
        if (ps_add_word(d_->ps, spelled[i].first.c_str(), spelled[i].second.c_str(), last ? TRUE : FALSE) < 0) continue;
        added_.insert(spelled[i].first);
        ++known;
    }
    return known;
}

}  // namespace tarnwick::speech
