#pragma once
// Where the running Tarnwick listens, and how to speak to it, without any toolkit: the desktop
// program and the small `tarnwick` command share this, and the command must start in a few
// milliseconds (compositor key bindings run it on every press and release).
#include "platform/Expected.h"

#include <optional>
#include <string>

namespace tarnwick::instanceSocket {

// The socket in $XDG_RUNTIME_DIR, or without one in a folder of our own (mode 0700) under the
// temporary folder. An error when that folder exists and is not ours alone.
Expected<std::string> path();

// Sends one request line and returns the answer line, or nothing when no Tarnwick of this user
// answers in time (none running, a stale socket, or a socket served by someone else).
std::optional<std::string> send(const std::string& request, int timeoutMs = 2000);

// The same, telling apart no Tarnwick at all from one that took the request and never
// answered (running, but busy or stuck).
struct Exchange {
    std::optional<std::string> answer;
    bool reached = false;  // a Tarnwick of this user took the connection
};
Exchange exchange(const std::string& request, int timeoutMs = 2000);

// Whether the peer of a connected local socket runs as this user.
bool peerIsUs(int fd);

}  // namespace tarnwick::instanceSocket
