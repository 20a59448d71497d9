#include "speech/Calibration.h"

#include "platform/Files.h"
#include "platform/Json.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tarnwick::speech {

using nlohmann::json;

CalibrationStore::CalibrationStore() : file_(files::dataDir() / "calibration.json") {}
CalibrationStore::CalibrationStore(std::filesystem::path file) : file_(std::move(file)) {}

namespace {
json readDevices(const std::filesystem::path& file, bool& corrupt) {
    corrupt = false;
    auto bytes = files::readAll(file);
    if (!bytes) return json::object();
    // Nested absurdly deep, it is as damaged as one that doesn't parse (and would cost the stack).
    json root = parseJson(*bytes);
    auto devices = root.is_object() ? root.find("devices") : root.end();
    if (root.is_discarded() || !root.is_object() || devices == root.end() || !devices->is_object()) {
        corrupt = true;
        return json::object();
    }
    return std::move(*devices);
}
}  // namespace

std::optional<std::vector<float>> CalibrationStore::load(const std::string& device) const {
    if (device.empty()) return std::nullopt;
    bool corrupt = false;
    json devices = readDevices(file_, corrupt);
    auto it = devices.find(device);
    if (it == devices.end() || !it->is_array() || it->empty()) return std::nullopt;
    std::vector<float> values;
    for (const auto& v : *it) {
        if (!v.is_number()) return std::nullopt;
        float f = v.get<float>();
        if (!std::isfinite(f)) return std::nullopt;
        values.push_back(f);
    }
    return values;
}

void CalibrationStore::save(const std::string& device, const std::vector<float>& values) const {
    if (device.empty() || values.empty()) return;
    for (float v : values)
        if (!std::isfinite(v)) return;
    bool corrupt = false;
    json devices = readDevices(file_, corrupt);
    // Keep an unreadable file for inspection rather than silently overwriting it.
    if (corrupt) files::moveAside(file_);
    devices[device] = values;
    files::ensurePrivateDir(file_.parent_path());
    files::writeAtomically(file_, json{{"devices", devices}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tarnwick::speech
