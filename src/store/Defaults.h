#pragma once
// The preference domain: one JSON file of typed values, $XDG_CONFIG_HOME/Tarnwick/defaults.json.
// Reads come from memory; every assignment re-reads the file under a lock (so another Tarnwick
// process's keys survive), applies the change and rewrites it atomically. A file that does not
// parse (or nests absurdly deep) is moved aside before anything new is written. A file that is
// there but can't be read is never written: the program runs on defaults in memory and says why.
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
    // Why the file could not be read at the last (re)load: it exists but is not readable. Nothing
    // when it was read, missing or damaged.
    const std::optional<std::string>& loadError() const { return loadError_; }
    // Why the last change could not be saved (it still holds in memory); nothing after a save.
    const std::optional<std::string>& saveError() const { return saveError_; }

private:
    void assign(const std::string& key, std::optional<nlohmann::json> value);

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> loadError_, saveError_;
};

}  // namespace tarnwick
