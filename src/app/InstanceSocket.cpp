#include "app/InstanceSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tarnwick::instanceSocket {

namespace {

// A folder only we can use: a real directory (not a link to one), ours, closed to others.
bool isPrivateDir(const std::string& path, bool tighten) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) == 0) return true;
    return tighten && ::chmod(path.c_str(), 0700) == 0;
}

std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t == '/' ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Expected<std::string> path() {
    const std::string name = "tarnwick-" + std::to_string(::getuid()) + ".socket";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && isPrivateDir(runtime, false)) return std::string(runtime) + "/" + name;
    // No private runtime folder from the session: one of our own. A folder of that name made by
    // someone else is refused, never used.
    const std::string own = tempDir() + "/tarnwick-" + std::to_string(::getuid());
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return TarnwickError{"Can't create the folder " + own + ": " + std::strerror(errno) + "."};
    if (!isPrivateDir(own, true))
        return TarnwickError{own + " is not a private folder of this user; remove it or set XDG_RUNTIME_DIR."};
    return own + "/" + name;
}

bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

Exchange exchange(const std::string& request, int timeoutMs) {
    Exchange out;
    auto where = path();
    if (!where) return out;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (where.value().size() >= sizeof address.sun_path) return out;
    std::memcpy(address.sun_path, where.value().c_str(), where.value().size() + 1);

    Fd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0) return out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return out;
        if (!waitFor(socket.fd, POLLOUT, deadline)) return out;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return out;
    }
    if (!peerIsUs(socket.fd)) return out;  // not a Tarnwick of ours
    out.reached = true;

    const std::string line = request + "\n";
    for (size_t sent = 0; sent < line.size();) {
        ssize_t n = ::send(socket.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(socket.fd, POLLOUT, deadline)) return out;
        } else {
            return out;
        }
    }
    std::string answer;
    char buffer[4096];
    while (answer.find('\n') == std::string::npos && answer.size() < (1u << 20)) {
        ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(socket.fd, POLLIN, deadline)) break;
        } else {
            break;  // the other end closed, or the socket failed
        }
    }
    // Nothing at all back: whatever listens there is not a Tarnwick that answers.
    if (answer.empty()) return out;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    out.answer = std::move(answer);
    return out;
}

std::optional<std::string> send(const std::string& request, int timeoutMs) { return exchange(request, timeoutMs).answer; }

}  // namespace tarnwick::instanceSocket
