#pragma once
// The recognizer on PocketSphinx with Debian's US-English model. Utterances end at pauses in
// the speech, so each pause turns what was heard into final text and `finish` has little left.
#include "speech/Recognizer.h"
#include "speech/SpeechModel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tarnwick::speech {

class PocketSphinxRecognizer : public Recognizer {
public:
    struct Options {
        std::filesystem::path modelRoot = defaultModelRoot;
        std::optional<std::string> locale;  // nothing: the user's locale
        // A JSGF grammar to recognize instead of the language model (tests, commands).
        std::optional<std::filesystem::path> grammar;
        // 10 ms frames of silence that end an utterance.
        int pauseFrames = 30;
        // Digits, marks and "I" instead of the bare words the model spells (see WrittenForm.h).
        bool writtenForm = true;
    };

    PocketSphinxRecognizer();
    explicit PocketSphinxRecognizer(Options options);
    ~PocketSphinxRecognizer() override;

    Status load() override;
    std::string locale() const override;
    std::optional<AudioFormat> format() const override;
    void begin(const std::vector<std::string>& vocabulary) override;
    void process(const int16_t* samples, size_t count, const Emit& emit) override;
    void finish(const Emit& emit) override;
    void abort() override;
    std::vector<float> calibration() const override;
    void setCalibration(const std::vector<float>& values) override;

    // Adapts the calibration to a recording's sound before it is decoded: a file has no
    // microphone calibration to start from, and a fresh one costs the first sentences dearly.
    // Call between sessions only.
    void calibrate(const int16_t* samples, size_t count);

    // Makes the user's words known: words of the dictionary are recognized already, others get
    // a pronunciation from espeak-ng. Returns how many different words are known afterwards;
    // the others are skipped.
    size_t addWords(const std::vector<std::string>& words);
    bool addWord(const std::string& word) { return addWords({word}) == 1; }

private:
    void endUtterance(const Emit* emit);
    std::string written(const std::string& words) const;

    Options options_;
    std::optional<ModelFiles> model_;
    struct Decoder;
    std::unique_ptr<Decoder> d_;
    bool inUtterance_ = false;
    bool heardSpeech_ = false;
    std::string partial_;
    std::set<std::string> added_;
};

}  // namespace tarnwick::speech
