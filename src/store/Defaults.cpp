/*
 * Keeps the preferences as one JSON object in memory, backed by a file. Getters answer from memory
 * and return nothing when the key is absent or its stored type does not fit, which leaves the
 * fallback to the caller. Setters and removal go through `assign`, which reads the file again
 * under a lock, applies the one change, takes the result over into memory and writes it out. What
 * another process saved shows up here at the next `reload` or `assign` that can read the file.
 */
#include "store/Defaults.h"

#include "platform/Files.h"
#include "platform/Json.h"

namespace tarnwick {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

enum class Loaded { missing, ok, corrupt, unreadable };

// `reason` says why an unreadable file could not be read.
Loaded readValues(const fs::path& file, json& out, std::string& reason) {
    // `out` is touched only on `ok`, so a caller's empty object stays a valid starting point after
    // any other result. JSON that parses but is no object, such as `[1, 2]`, counts as corrupt
    // because keys need an object.
    auto content = files::read(file);
    if (content.missing()) return Loaded::missing;
    if (!content.ok()) {
        reason = content.reason;
        return Loaded::unreadable;
    }
    auto parsed = parseJson(content.bytes);
    if (parsed.is_discarded() || !parsed.is_object()) return Loaded::corrupt;
    out = std::move(parsed);
    return Loaded::ok;
}

}  // namespace

fs::path Defaults::defaultPath() { return files::configDir() / "defaults.json"; }

Defaults::Defaults(fs::path file) : file_(std::move(file)) { reload(); }

void Defaults::reload() {
    json values = json::object();
    std::string reason;
    loadError_.reset();
    if (auto loaded = readValues(file_, values, reason); loaded == Loaded::ok) values_ = std::move(values);
    else values_ = json::object();
    // Only an unreadable file yields a reason; a missing or corrupt one leaves empty values and no
    // load error.
    if (!reason.empty()) loadError_ = "can't read " + file_.string() + ": " + reason;
}

bool Defaults::contains(const std::string& key) const { return values_.contains(key); }

std::optional<bool> Defaults::boolean(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// A number stored as 3.0 is a float to the JSON library and reads as absent here, while `real`
// accepts 3 as well as 3.0.
std::optional<int64_t> Defaults::integer(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX)) return int64_t(it->get<uint64_t>());
    return std::nullopt;
}

std::optional<double> Defaults::real(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<std::string> Defaults::string(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<json> Defaults::data(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !(it->is_object() || it->is_array())) return std::nullopt;
    return *it;
}

void Defaults::setBoolean(const std::string& key, bool value) { assign(key, json(value)); }
void Defaults::setInteger(const std::string& key, int64_t value) { assign(key, json(value)); }
void Defaults::setReal(const std::string& key, double value) { assign(key, json(value)); }
void Defaults::setString(const std::string& key, const std::string& value) { assign(key, json(value)); }
void Defaults::setData(const std::string& key, const json& value) { assign(key, value); }
void Defaults::remove(const std::string& key) { assign(key, std::nullopt); }

void Defaults::assign(const std::string& key, std::optional<json> value) {
    auto apply = [&](json& values) {
        if (value) values[key] = *value;
        else values.erase(key);
    };
    // Lives until the function returns, so it spans the read, the change and the write.
    files::FileLock lock(file_);
    // Whatever a killed writer left behind; with the lock held no live writer's file is taken.
    if (lock.held()) files::removeStaleTemporaries(file_);
    // Start from what is on disk now, so keys another process wrote meanwhile survive.
    json current = json::object();
    std::string reason;
    auto loaded = readValues(file_, current, reason);
    if (loaded == Loaded::unreadable) {
        // A file that is there but can't be read may hold everything the user set: never
        // replace it. The change lives in memory only.
        apply(values_);
        saveError_ = "can't read " + file_.string() + ": " + reason + " (the change was not saved)";
        return;
    }
    if (loaded == Loaded::corrupt) {
        // Keep the user's unreadable file next to the new one rather than overwrite it.
        if (!files::moveAside(file_)) {
            apply(values_);
            saveError_ = "can't set aside the damaged " + file_.string() + " (the change was not saved)";
            return;
        }
        // The new file starts with this one change; the earlier keys stay in the file set aside.
        current = json::object();
    }
    apply(current);
    // Memory is updated before the write, so a failed save still leaves the new value readable,
    // with `saveError_` telling why it is not on disk.
    values_ = current;
    std::string error;
    // The replace handler puts U+FFFD where a string is not valid UTF-8; the default one would
    // throw.
    if (files::writeAtomically(file_, current.dump(2, ' ', false, json::error_handler_t::replace) + "\n", &error))
        saveError_.reset();
    else saveError_ = "can't save " + file_.string() + ": " + error;
}

}  // namespace tarnwick
