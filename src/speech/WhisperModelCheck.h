#pragma once
// Whether a file is a whole Whisper model in whisper.cpp's ggml format, read before the
// library sees it: the library takes a file cut short before its weights for an empty test
// model (and then writes nonsense), and stops the whole program on 32-bit weights.
#include "platform/Expected.h"

#include <filesystem>
#include <string>

namespace tarnwick::speech {

struct WhisperModelInfo {
    int32_t vocabulary = 0;
    int32_t audioLayers = 0;
    int32_t textState = 0;
    bool multilingual = false;
};

// An error reads well after "The Whisper model FILE ".
Expected<WhisperModelInfo> checkWhisperModel(const std::filesystem::path& file);

// What the user can do about a model that fails: download a catalogue model again, or choose
// another file for one of their own.
std::string whisperModelRemedy(const std::filesystem::path& file);

}  // namespace tarnwick::speech
