#include "platform/Files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::files {

namespace fs = std::filesystem;

namespace {
fs::path xdgDir(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value) / "Tarnwick";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / fallback / "Tarnwick";
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
}  // namespace

fs::path configDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
fs::path dataDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

void ensurePrivateDir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

bool writeAtomically(const fs::path& path, std::string_view bytes) {
    ensurePrivateDir(path.parent_path());
    std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    if (int dirfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

std::optional<std::string> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

std::optional<fs::path> moveAside(const fs::path& path) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    fs::path target = path;
    target += std::string(".corrupt-") + stamp;
    for (int n = 2; fs::exists(target); ++n) {
        target = path;
        target += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), target.c_str()) != 0) return std::nullopt;
    return target;
}

}  // namespace tarnwick::files
