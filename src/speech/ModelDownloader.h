#pragma once
// Downloads a catalogue model with libcurl into a temporary file beside its final place,
// resuming a download that was cut (HTTP Range), and renames it into place only once its
// checksum matches: nothing half-written or wrong is ever found where a model is looked for.
#include "platform/Expected.h"
#include "speech/ModelCatalogue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick::speech {

struct ModelDownload {
    // Bytes of the file so far (resumed ones included) and in all; total is 0 when unknown.
    // Called on the downloading thread.
    std::function<void(int64_t received, int64_t total)> progress;
    // Set from any thread to stop; the partial file is deleted.
    const std::atomic<bool>* cancel = nullptr;
    std::filesystem::path folder = whisperModelDir();
    std::string url;  // empty: whisperModelUrl(model)
    // A transfer slower than this many bytes a second over the whole window counts as cut (what
    // arrived stays for the next try to resume).
    long slowestRate = 4096;
    std::chrono::seconds slowWindow{60};
};

// The most a download of `model` may bring: its catalogue size and a margin, or a bound as
// large as the largest Whisper model when the size is not known. A longer file is not the model.
int64_t downloadLimit(const WhisperModel& model);

// Blocks until the model is in place or the download failed; errors are whole sentences.
Status downloadModel(const WhisperModel& model, const ModelDownload& download = {});

// The temporary file of a download of `model` into `folder`.
std::filesystem::path partialPath(const WhisperModel& model, const std::filesystem::path& folder);

// Deletes the model and any partial download of it. Fails only when a file stays.
Status removeModel(const WhisperModel& model, const std::filesystem::path& folder = whisperModelDir());

// Lower-case hex digest of a file ("sha256" or "sha1"); empty when it can't be read.
std::string fileDigest(const std::filesystem::path& file, const std::string& algorithm);

}  // namespace tarnwick::speech
