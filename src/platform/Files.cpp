#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// The file a path finally names, following symbolic links (a chain of them too) the way open()
// would; the path itself when it is not a link or the chain is too long to be real.
fs::path followLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

std::string temporaryPrefix(const fs::path& path) { return "." + path.filename().string() + "."; }
}  // namespace

fs::path configDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }
fs::path dataDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

bool ownFolder(const fs::path& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool ensurePrivateDir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return ownFolder(dir);
    if (dir.has_parent_path() && dir.parent_path() != dir) fs::create_directories(dir.parent_path(), ec);
    // Only a folder made here gets its mode set: a file or someone's link at this path is not ours.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);  // whatever the umask
        return true;
    }
    return ownFolder(dir);
}

bool writeAtomically(const fs::path& path, std::string_view bytes, std::string* error) {
    auto fail = [&](int code) {
        if (error) *error = std::strerror(code);
        return false;
    };
    // Someone else's folder (one made in /tmp by another user, say) is never written into.
    if (!ensurePrivateDir(path.parent_path())) return fail(fs::exists(path.parent_path()) ? EACCES : ENOENT);
    const fs::path target = followLinks(path);
    std::string tmpl = (target.parent_path() / (temporaryPrefix(target) + "XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(errno);
    int code = 0;
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && !code) code = errno;
    if (!code && ::rename(tmpl.c_str(), target.c_str()) != 0) code = errno;
    if (code) {
        ::unlink(tmpl.c_str());
        return fail(code);
    }
    if (int dirfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

Content read(const fs::path& path) {
    Content c;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto unreadable = [&](int code) {
        c.state = Content::State::unreadable;
        c.reason = std::strerror(code);
        c.bytes.clear();
        if (fd >= 0) ::close(fd);
        return c;
    };
    if (fd < 0) {
        if (errno == ENOENT) return c;  // missing (a dangling link too: there is nothing to lose)
        return unreadable(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable(errno);
    if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
    // What another user put in our place (a file, or a link to theirs) is not ours to use.
    if (st.st_uid != ::geteuid() || !ownFolder(path.parent_path())) {
        c.state = Content::State::unreadable;
        c.reason = "it belongs to another user";
        ::close(fd);
        return c;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) c.bytes.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unreadable(errno);
        }
        if (n == 0) break;
        c.bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    c.state = Content::State::ok;
    return c;
}

std::optional<std::string> readAll(const fs::path& path) {
    auto c = read(path);
    if (!c.ok()) return std::nullopt;
    return std::move(c.bytes);
}

std::optional<fs::path> moveAside(const fs::path& path) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    fs::path target = path;
    target += std::string(".corrupt-") + stamp;
    for (int n = 2; fs::exists(target) && n < 1000; ++n) {
        target = path;
        target += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), target.c_str()) != 0) return std::nullopt;
    return target;
}

FileLock::FileLock(const fs::path& file, Wait wait) : path_(file.string() + ".lock") {
    if (!ensurePrivateDir(file.parent_path())) return;
    // A holder may remove the lock file as it lets go (removeAndRelease): a lock taken on the
    // file it removed is no lock, so it is taken again on the one now at the path.
    for (int tries = 0; tries < 100; ++tries) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, wait == Wait::yes ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            busy_ = errno == EWOULDBLOCK;
            ::close(fd_);
            fd_ = -1;
            return;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return;
        ::close(fd_);
        fd_ = -1;
    }
}

void FileLock::removeAndRelease() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

int removeStaleTemporaries(const fs::path& path) {
    const fs::path target = followLinks(path);
    const std::string prefix = temporaryPrefix(target);
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        bool generated = true;  // mkstemp's six letters and digits
        for (size_t i = prefix.size(); i < name.size(); ++i)
            generated = generated && std::isalnum(static_cast<unsigned char>(name[i]));
        struct stat st {};
        if (!generated || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace tarnwick::files
