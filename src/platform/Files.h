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

// Creates the folder (and parents) with mode 0700 for the last component. Errors are ignored.
void ensurePrivateDir(const std::filesystem::path& dir);

// Writes bytes to path so that a crash at any moment leaves either the old file or the new one:
// a temporary file in the same folder, flushed and fsynced, renamed over the target, then the
// folder fsynced. The file gets mode 0600. Returns false on any failure (the old file stays).
bool writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or nothing when it does not exist or cannot be read.
std::optional<std::string> readAll(const std::filesystem::path& path);

// Moves an unreadable file aside as "<name>.corrupt-<UTC timestamp>" so nothing is lost
// when a fresh one is written. Returns the new path, or nothing when the move failed.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path);

}  // namespace tarnwick::files
