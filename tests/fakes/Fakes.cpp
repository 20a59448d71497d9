/*
 * Gives tests a token store held in memory, a temporary home and an unused loopback port. The home
 * works through process-wide environment variables: the constructor saves the old values before
 * replacing them, and the destructor puts them back before deleting the tree.
 */
#include "fakes/Fakes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <string_view>

namespace tarnwick::testing {

std::optional<std::string> MemoryKeychain::get() {
    if (!stored) return std::nullopt;
    // Trimming happens on read, so " ab\n" comes back as "ab"; a token of whitespace alone reads
    // as absent.
    std::string_view v = *stored;
    auto ws = " \t\r\n\v\f";
    auto b = v.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::nullopt;
    auto e = v.find_last_not_of(ws);
    return std::string(v.substr(b, e - b + 1));
}

void MemoryKeychain::set(const std::optional<std::string>& token) {
    ++sets;
    stored.reset();
    if (token && !token->empty()) stored = token;
}

namespace {
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}
void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}
}  // namespace

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    oldConfig_ = env("XDG_CONFIG_HOME");
    oldData_ = env("XDG_DATA_HOME");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
}

TempHome::~TempHome() {
    restore("XDG_CONFIG_HOME", oldConfig_);
    restore("XDG_DATA_HOME", oldData_);
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, which lets the kernel pick a free one for getsockname to read back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace tarnwick::testing
