#pragma once
// Writes a Whisper model in whisper.cpp's ggml file format (header, hyper-parameters, mel
// filters, vocabulary, tensors) with random weights, so tests and benchmarks can run the real
// library without downloading a model. Its text is meaningless; its cost is real.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct WhisperModelShape {
    int32_t vocabulary = 51864;  // English-only models
    int32_t audioContext = 1500;
    int32_t audioState = 32;
    int32_t audioHeads = 2;
    int32_t audioLayers = 2;
    int32_t textContext = 448;
    int32_t textState = 32;
    int32_t textHeads = 2;
    int32_t textLayers = 2;
    int32_t mels = 80;
    bool halfPrecision = true;  // 16-bit weights, as the published models have
    bool tensors = true;        // false: an empty model (the loader allows it), cheap to write

    static WhisperModelShape tinyEn();
    static WhisperModelShape baseEn();
};

// `tokens`: what the file's vocabulary holds after the three tokens the decoder looks up
// (" ", " -", " '"); empty: the 256 single bytes and numbered filler words.
void writeWhisperModel(const std::filesystem::path& file, const WhisperModelShape& shape,
                       const std::vector<std::string>& tokens = {}, uint32_t seed = 1);

}  // namespace tarnwick::testing
