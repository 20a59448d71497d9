#pragma once
// The recognizer the user chose (see SpeechChoice.h). A Whisper model that fails to load hands
// over to PocketSphinx with a notice instead of leaving the user without dictation.
#include "speech/FallbackRecognizer.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/SpeechChoice.h"

#include <memory>

namespace tarnwick::speech {

struct ChosenRecognizer {
    std::shared_ptr<Recognizer> recognizer;
    // Set when Whisper was chosen: tells after loading whether PocketSphinx took over, and why.
    std::shared_ptr<FallbackRecognizer> fallback;
    std::shared_ptr<PocketSphinxRecognizer> pocketSphinx;  // for calibration from a file
};

ChosenRecognizer makeRecognizer(const SpeechChoice& choice, PocketSphinxRecognizer::Options options = {});

}  // namespace tarnwick::speech
