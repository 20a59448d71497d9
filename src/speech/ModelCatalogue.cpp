/*
 * Answers questions about models from one fixed table: lookup by name, where a model's file lives
 * on disk and on the network, and which model suits a machine. The pointers handed out lead into
 * that table, which is built on first use and kept until the program exits, so callers never free
 * them. The recommendation without arguments only gathers language, cores and memory, then leaves
 * the choice to the one that takes them.
 */
#include "speech/ModelCatalogue.h"

#include "platform/Files.h"
#include "speech/SpeechModel.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tarnwick::speech {

namespace {
constexpr const char* officialBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
constexpr int64_t MiB = int64_t{1024} * 1024;
}  // namespace

const std::vector<WhisperModel>& whisperModels() {
    // SHA-256: the files' Git LFS object ids at the official address. SHA-1: as whisper.cpp lists
    // them with its sources (models/README.md of 1.9.1).
    static const std::vector<WhisperModel> models = {
        {"tiny.en", "ggml-tiny.en.bin", "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f",
         "c78c86eb1a8faa21b369bcd33207cc90d64ae9df", 75 * MiB, 180 * MiB, false, false,
         "English. Fastest, least accurate: for slow machines."},
        {"base.en", "ggml-base.en.bin", "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002",
         "137c40403d78fd54d454da0f9bd998f78703390c", 142 * MiB, 300 * MiB, false, false,
         "English. Accurate and quick: the one to start with."},
        {"base", "ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
         "465707469ff3a37a2b9b8d8f89f2f99de7299dac", 142 * MiB, 300 * MiB, true, false,
         "Many languages. As quick as base.en, a little less accurate in English."},
        {"small.en", "ggml-small.en.bin", "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d",
         "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022", 466 * MiB, 720 * MiB, false, false,
         "English. Most accurate here, about three times slower than base.en."},
        {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin",
         "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", "e050f7970618a659205450ad97eb95a18d69c9ee",
         547 * MiB, 1000 * MiB, true, true, "Many languages, quantized. Very accurate; needs a fast machine."},
    };
    return models;
}

// Matches the whole name, case included; nullptr when there is none. The recommendations below
// look up "tiny.en", "base.en" and "base", so renaming those entries would leave their advice
// without a model.
const WhisperModel* findWhisperModel(std::string_view name) {
    for (const auto& m : whisperModels())
        if (m.name == name) return &m;
    return nullptr;
}

std::filesystem::path whisperModelDir() { return files::dataDir() / "models"; }

std::filesystem::path whisperModelPath(const WhisperModel& model) { return whisperModelDir() / model.file; }

std::string whisperModelUrl(const WhisperModel& model) {
    std::string base = officialBase;
    // A variable set to nothing counts as unset. Slashes at the end are dropped next, so a base
    // with or without one gives the same address.
    if (const char* mirror = std::getenv("TARNWICK_MODEL_MIRROR"); mirror && *mirror) base = mirror;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + model.file;
}

bool whisperModelInstalled(const WhisperModel& model) {
    // With an error code, a missing folder gives false instead of throwing. Size and checksum are
    // not looked at here.
    std::error_code ec;
    return std::filesystem::is_regular_file(whisperModelPath(model), ec);
}

// Rounds to the nearest decimal megabyte: 142 MiB is 148,897,792 bytes and gives "149 MB".
std::string megabytes(int64_t bytes) { return std::to_string((bytes + 500'000) / 1'000'000) + " MB"; }

ModelAdvice recommendedWhisperModel(std::string_view language, unsigned cores, int64_t memoryBytes) {
    constexpr int64_t smallMemory = 3LL * 1024 * MiB;
    const bool english = language.empty() || language == "en";
    const bool fewCores = cores <= 1;
    // Zero means the memory is unknown, which doesn't count as little.
    const bool littleMemory = memoryBytes > 0 && memoryBytes < smallMemory;
    // Rounded to the nearest whole unit: 1900 MiB gives "2 GB".
    const std::string gigabytes = std::to_string((memoryBytes + 512 * MiB) / (1024 * MiB)) + " GB";
    const std::string machine = fewCores && littleMemory ? "one core and " + gigabytes + " of memory"
                                : fewCores               ? "one core"
                                                         : gigabytes + " of memory";
    // Tested before the machine's size: a small computer changes only the reason here, not the
    // model.
    if (!english)
        return {findWhisperModel("base"), fewCores || littleMemory
                                              ? "It knows your language (tiny.en knows only English), though with " +
                                                    machine + " this computer may type it a little late."
                                              : "It knows your language and keeps up with your speech on this computer."};
    if (fewCores || littleMemory)
        return {findWhisperModel("tiny.en"),
                "Chosen for this computer's " + machine + ": base.en would fall behind your speech here."};
    return {findWhisperModel("base.en"),
            "Chosen for this computer's " + std::to_string(cores) + " cores: accurate, and it keeps up with your speech."};
}

ModelAdvice recommendedWhisperModel() {
    std::string language = "en";
    // A tag without a hyphen is taken whole, as find then returns npos.
    if (auto tag = userLocale()) language = tag->substr(0, tag->find('-'));
    int64_t memory = 0;
    std::ifstream info("/proc/meminfo");
    // The figure is in kB, hence the 1024; stoll skips the spaces before it and stops at the unit.
    for (std::string line; std::getline(info, line);)
        if (line.rfind("MemTotal:", 0) == 0) memory = std::stoll(line.substr(9)) * 1024;
    // hardware_concurrency may return 0 when it can't tell; that becomes one core, and so a small
    // computer.
    return recommendedWhisperModel(language, std::max(1u, std::thread::hardware_concurrency()), memory);
}

}  // namespace tarnwick::speech
