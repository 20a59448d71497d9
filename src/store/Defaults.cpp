#include "store/Defaults.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Serialises read-modify-write between Tarnwick processes (the program and the CLI).
class FileLock {
public:
    explicit FileLock(const fs::path& file) {
        files::ensurePrivateDir(file.parent_path());
        fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

enum class Loaded { missing, ok, corrupt };

Loaded readValues(const fs::path& file, json& out) {
    auto bytes = files::readAll(file);
    if (!bytes) return Loaded::missing;
    auto parsed = json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Loaded::corrupt;
    out = std::move(parsed);
    return Loaded::ok;
}

}  // namespace

fs::path Defaults::defaultPath() { return files::configDir() / "defaults.json"; }

Defaults::Defaults(fs::path file) : file_(std::move(file)) { reload(); }

void Defaults::reload() {
    json values = json::object();
    if (readValues(file_, values) == Loaded::ok) values_ = std::move(values);
    else values_ = json::object();
}

bool Defaults::contains(const std::string& key) const { return values_.contains(key); }

std::optional<bool> Defaults::boolean(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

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
    FileLock lock(file_);
    // Start from what is on disk now, so keys another process wrote meanwhile survive.
    json current = json::object();
    if (readValues(file_, current) == Loaded::corrupt) {
        // Keep the user's unreadable file next to the new one rather than overwrite it.
        files::moveAside(file_);
        current = json::object();
    }
    if (value) current[key] = std::move(*value);
    else current.erase(key);
    values_ = current;
    files::writeAtomically(file_, current.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace tarnwick
