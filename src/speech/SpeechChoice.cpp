#include "speech/SpeechChoice.h"

#include "speech/ModelCatalogue.h"

#include <cstdlib>

namespace tarnwick::speech {

SpeechChoice SpeechChoice::fromPreferences(const Defaults& defaults) {
    SpeechChoice choice;
    if (auto e = defaults.string("speechEngine"); e && (*e == engine::whisper || *e == engine::pocketSphinx))
        choice.engine = *e;
    if (auto m = defaults.string("whisperModel"); m && !m->empty()) choice.whisperModel = *m;
    return choice;
}

void SpeechChoice::save(Defaults& defaults) const {
    defaults.setString("speechEngine", engine);
    defaults.setString("whisperModel", whisperModel);
}

std::filesystem::path whisperModelFile(const std::string& nameOrPath) {
    if (const WhisperModel* m = findWhisperModel(nameOrPath)) return whisperModelPath(*m);
    if (nameOrPath.rfind("~/", 0) == 0) {
        if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / nameOrPath.substr(2);
    }
    return nameOrPath;
}

}  // namespace tarnwick::speech
