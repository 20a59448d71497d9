#include "speech/SpeechEngine.h"

#include "speech/WhisperRecognizer.h"

namespace tarnwick::speech {

ChosenRecognizer makeRecognizer(const SpeechChoice& choice, PocketSphinxRecognizer::Options options) {
    ChosenRecognizer chosen;
    chosen.pocketSphinx = std::make_shared<PocketSphinxRecognizer>(std::move(options));
    if (choice.engine != engine::whisper) {
        chosen.recognizer = chosen.pocketSphinx;
        return chosen;
    }
    WhisperRecognizer::Options whisper;
    whisper.model = whisperModelFile(choice.whisperModel);
    chosen.fallback = std::make_shared<FallbackRecognizer>(std::make_shared<WhisperRecognizer>(whisper), chosen.pocketSphinx,
                                                           "PocketSphinx");
    chosen.recognizer = chosen.fallback;
    return chosen;
}

}  // namespace tarnwick::speech
