#pragma once
// The preference domain: one JSON file of typed values, $XDG_CONFIG_HOME/Tarnwick/defaults.json.
// Reads come from memory; every assignment re-reads the file under a lock (so another Tarnwick
// process's keys survive), applies the change and rewrites it atomically. A file that does not
// parse is moved aside before anything new is written.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

class Defaults {
public:
    explicit Defaults(std::filesystem::path file = defaultPath());
    static std::filesystem::path defaultPath();

    // Each getter answers "absent" when the key is missing or holds a value of another type.
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<int64_t> integer(const std::string& key) const;
    std::optional<double> real(const std::string& key) const;  // integers read as doubles too
    std::optional<std::string> string(const std::string& key) const;
    std::optional<nlohmann::json> data(const std::string& key) const;  // an object or array
    bool contains(const std::string& key) const;

    void setBoolean(const std::string& key, bool value);
    void setInteger(const std::string& key, int64_t value);
    void setReal(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    void setData(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);

    // Re-reads the file (for a long-running process that wants another process's changes).
    void reload();
    const nlohmann::json& all() const { return values_; }
    const std::filesystem::path& path() const { return file_; }

private:
    void assign(const std::string& key, std::optional<nlohmann::json> value);

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace tarnwick
