#pragma once
// Moving clipboard bytes through the pipes the compositor hands between clients.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Reads every pipe of `fds` to its end, all at once, and closes them. An entry is empty for a
// writer that did not finish by `deadline`, and for those left out to keep the bytes kept
// within `maxTotal`: the biggest so far is the first left out. What was read and left out is
// given back to the system before this returns.
std::vector<std::optional<std::string>> readEach(const std::vector<int>& fds, std::chrono::steady_clock::time_point deadline,
                                                 size_t maxTotal);

// Reads `fd` to its end and closes it. Nothing when the writer does not finish within
// `limit` or sends more than `maxBytes`.
std::optional<std::string> readAll(int fd, std::chrono::milliseconds limit, size_t maxBytes);

// Writes `bytes` to `fd` on a thread of its own and closes it; a reader that goes away or
// stops reading for long is given up on. Never raises SIGPIPE.
void serveBytes(int fd, std::shared_ptr<const std::string> bytes,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Gives memory freed by large transfers back to the system.
void releaseFreedMemory();

}  // namespace tarnwick
