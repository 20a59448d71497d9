#pragma once
// The Whisper models the user can download: compiled in, each with its official address and
// checksum, so a download can be verified before it is ever used as a model.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::speech {

struct WhisperModel {
    std::string name;  // "base.en": what the user types
    std::string file;  // "ggml-base.en.bin"
    // Checksums of the file, lower-case hex. SHA-256 is checked when known, else SHA-1 (the
    // digest whisper.cpp publishes for its models).
    std::string sha256;
    std::string sha1;
    int64_t bytes = 0;        // about, for the list and the disk space check
    int64_t memoryBytes = 0;  // resident while loaded, about
    bool multilingual = false;
    bool quantized = false;
    std::string note;  // accuracy and speed, for the user
};

// Every model of the catalogue, smallest first.
const std::vector<WhisperModel>& whisperModels();
const WhisperModel* findWhisperModel(std::string_view name);

// Where downloaded models live: $XDG_DATA_HOME/Tarnwick/models.
std::filesystem::path whisperModelDir();
std::filesystem::path whisperModelPath(const WhisperModel& model);
// Where a model is downloaded from: the official address, or the mirror named by
// TARNWICK_MODEL_MIRROR (a base address the file name is appended to).
std::string whisperModelUrl(const WhisperModel& model);
bool whisperModelInstalled(const WhisperModel& model);

// "142 MB"
std::string megabytes(int64_t bytes);

// The model to offer a user who has none, for their language and this computer, with the
// reason in a sentence. English speakers get base.en; others base, which knows their language.
// A small computer (one core, or less than 3 GB of memory) gets tiny.en in English: base.en
// needs about a core of its own to keep up with speech and 300 MB of memory.
struct ModelAdvice {
    const WhisperModel* model = nullptr;
    std::string reason;
};
ModelAdvice recommendedWhisperModel(std::string_view language, unsigned cores, int64_t memoryBytes);
// The same for the user's language ("en" from "en-GB") and this computer.
ModelAdvice recommendedWhisperModel();

}  // namespace tarnwick::speech
