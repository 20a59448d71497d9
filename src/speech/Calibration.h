#pragma once
// The recognizer's microphone calibration, kept per input device in the data folder
// ("calibration.json"), so a session starts from what the last one on that device learned.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::speech {

class CalibrationStore {
public:
    // Defaults to files::dataDir() / "calibration.json".
    CalibrationStore();
    explicit CalibrationStore(std::filesystem::path file);

    std::optional<std::vector<float>> load(const std::string& device) const;
    // Silent on failure: a lost calibration only costs accuracy for a moment.
    void save(const std::string& device, const std::vector<float>& values) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace tarnwick::speech
