#pragma once
// File helpers shared by every store: XDG folders and crash-safe writes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::files {

// $XDG_CONFIG_HOME/Tarnwick (else ~/.config/Tarnwick): the preference file lives here.
std::filesystem::path configDir();
// $XDG_DATA_HOME/Tarnwick (else ~/.local/share/Tarnwick): history and calibration live here.
std::filesystem::path dataDir();

// Creates the folder (and parents), the last component with mode 0700. A folder that already
// exists keeps its mode; anything else at that path is left alone. False when it is not a folder
// of this user afterwards (none there, or another user's, as one made under /tmp may be).
bool ensurePrivateDir(const std::filesystem::path& dir);

// Writes bytes to path so that a crash at any moment leaves either the old file or the new one:
// a temporary file in the same folder, flushed and fsynced, renamed over the target, then the
// folder fsynced. The file gets mode 0600. A symbolic link is written through: its target is
// replaced and the link stays. Returns false on any failure (the old file stays); `error` then
// says why.
bool writeAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);

// A whole file, told apart: there, not there at all, or there but not readable (permissions,
// a folder in its place, an I/O error, a file or a folder of another user). Only `missing` means
// a new file may be written.
struct Content {
    enum class State { ok, missing, unreadable };
    State state = State::missing;
    std::string bytes;   // when ok
    std::string reason;  // when unreadable, e.g. "Permission denied"
    bool ok() const { return state == State::ok; }
    bool missing() const { return state == State::missing; }
};
Content read(const std::filesystem::path& path);

// The whole file, or nothing when it does not exist or cannot be read.
std::optional<std::string> readAll(const std::filesystem::path& path);

// Moves an unreadable file aside as "<name>.corrupt-<UTC timestamp>" so nothing is lost
// when a fresh one is written. Returns the new path, or nothing when the move failed.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path);

// An exclusive advisory lock on "<file>.lock" between Tarnwick processes, held for the object's
// life. A symbolic link in the lock's place is never followed; `held()` is then false.
class FileLock {
public:
    enum class Wait { yes, no };
    // Wait::no: when another process holds the lock, gives up at once (`busy()`).
    explicit FileLock(const std::filesystem::path& file, Wait wait = Wait::yes);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }
    bool busy() const { return busy_; }
    // Lets go and leaves no lock file behind (for a lock of a file that comes and goes).
    void removeAndRelease();

private:
    std::string path_;
    int fd_ = -1;
    bool busy_ = false;
};

// Removes the temporary files writeAtomically left for `path` when its writer was killed
// (".<name>.XXXXXX" beside the file). Call only while holding the file's FileLock, so no live
// writer's temporary is taken. Returns how many were removed.
int removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace tarnwick::files
