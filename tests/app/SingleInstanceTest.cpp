// The single-instance socket against real local sockets: its folder, peers that send too much,
// hold too many connections or say nothing, and a socket some other user put in our place.
#include "app/InstanceSocket.h"
#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "single_instance_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);  // never destroyed, as Qt prefers
    return *app;
}

// Runs the event loop until `done` holds, at most `limit`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The high-water mark of this process's resident memory, in MB.
double peakResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The other end has closed the connection (end of file or reset).
bool closedByPeer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/tarnwick-single-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
        fs::create_directory(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        setenv("TMPDIR", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("TMPDIR");
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string socketPath() {
        auto name = SingleInstance::socketName();
        EXPECT_TRUE(name.ok()) << (name.ok() ? "" : name.error().message);
        return name.ok() ? name.value().toStdString() : std::string();
    }

    fs::path root;
    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(SingleInstanceTest, AnswersRequestsAndASecondInstanceStandsBack) {
    SingleInstance first;
    ASSERT_TRUE(first.listen([](const std::string& r) { return "got " + r; }));
    std::optional<std::string> answer;
    std::thread client([&] { answer = SingleInstance::send("status"); });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    client.join();
    EXPECT_EQ(*answer, "got status");
}

// `tarnwick --status` tells a Tarnwick that is stuck (its socket takes the connection, nothing
// answers) from none at all, and so does the command's message.
TEST_F(SingleInstanceTest, AStuckInstanceIsNotAnsweringRatherThanNotRunning) {
    const std::string path = socketPath();
    struct Case {
        const char* name;
        std::function<int()> serve;  // the listening socket, or -1
        bool reached;
        const char* says;
    } cases[] = {
        {"nothing there", [] { return -1; }, false, "Tarnwick is not running"},
        {"a socket file left behind",
         [&] {
             int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);  // bound, never listened: the file stays, nobody is there
             return -1;
         },
         false, "Tarnwick is not running"},
        {"a Tarnwick whose main thread is stuck",
         [&] {
             int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             EXPECT_EQ(::listen(fd, 8), 0);  // the kernel takes connections; nothing ever reads them
             return fd;
         },
         true, "Tarnwick is running but not answering"},
    };
    const fs::path launcher = fs::path(TARNWICK_BIN_DIR) / "tarnwick";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        const int server = c.serve();
        const auto reply = instanceSocket::exchange("status", 300);
        EXPECT_FALSE(reply.answer.has_value());
        EXPECT_EQ(reply.reached, c.reached);
        if (fs::exists(launcher)) {
            const std::string command = launcher.string() + " --status 2>&1";
            std::string output;
            if (FILE* out = ::popen(command.c_str(), "r")) {
                char buffer[512];
                while (std::fgets(buffer, sizeof buffer, out)) output += buffer;
                ::pclose(out);
            }
            EXPECT_NE(output.find(c.says), std::string::npos) << output;
        }
        if (server >= 0) ::close(server);
    }
    fs::remove(path);
}

TEST_F(SingleInstanceTest, ARequestLongerThanTheLimitIsDropped) {
    SingleInstance instance(SingleInstance::Limits{.maxRequestBytes = 4096, .maxConnections = 8, .idleMs = 60000});
    ASSERT_TRUE(instance.listen([](const std::string&) { return std::string("ok"); }));
    int fd = connectTo(socketPath());
    ASSERT_GE(fd, 0);
    // 64 MB without a line break, sent from a thread while the loop runs; it stops as soon as
    // the instance hangs up.
    std::atomic<size_t> sent = 0;
    std::atomic<bool> finished = false;
    std::thread writer([&] {
        const std::string chunk(size_t{64} * 1024, 'x');
        while (sent < (64u << 20)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        finished = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return closedByPeer(fd); })) << "still connected after " << sent << " bytes";
    ::shutdown(fd, SHUT_RDWR);
    pumpUntil([&] { return finished.load(); });
    writer.join();
    ::close(fd);
    EXPECT_LT(sent.load(), size_t(64u << 20));
    std::cout << "[ figure ] dropped after " << sent.load() / 1024.0 << " KB of an endless request; peak resident "
              << peakResidentMb() << " MB\n";
}

TEST_F(SingleInstanceTest, ConnectionsBeyondTheLimitAndIdleOnesAreClosed) {
    SingleInstance instance(SingleInstance::Limits{.maxRequestBytes = 4096, .maxConnections = 4, .idleMs = 300});
    ASSERT_TRUE(instance.listen([](const std::string&) { return std::string("ok"); }));
    const std::string path = socketPath();
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        int fd = connectTo(path);
        if (fd >= 0) idle.push_back(fd);
    }
    ASSERT_FALSE(idle.empty());
    // Every silent connection ends, the ones over the limit at once, the others when idle.
    EXPECT_TRUE(pumpUntil([&] {
        for (int fd : idle)
            if (!closedByPeer(fd)) return false;
        return true;
    }));
    for (int fd : idle) ::close(fd);
    // And a real request is answered afterwards.
    std::optional<std::string> answer;
    std::thread client([&] { answer = SingleInstance::send("status"); });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    client.join();
    EXPECT_EQ(*answer, "ok");
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrivateOneOfOurOwn) {
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path own = root / ("tarnwick-" + std::to_string(::getuid()));
    auto name = SingleInstance::socketName();
    ASSERT_TRUE(name.ok()) << name.error().message;
    EXPECT_EQ(fs::path(name.value().toStdString()).parent_path(), own);
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    // Ours but opened up: closed again and used.
    fs::permissions(own, fs::perms::all);
    ASSERT_TRUE(SingleInstance::socketName().ok());
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, AFolderInOurPlaceThatIsNotOursIsRefused) {
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path own = root / ("tarnwick-" + std::to_string(::getuid()));
    fs::create_directory(root / "elsewhere");
    struct Case {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a link to a folder", [&] { return ::symlink((root / "elsewhere").c_str(), own.c_str()) == 0; }},
        {"a file", [&] { return ::close(::creat(own.c_str(), 0600)) == 0; }},
        {"another user's folder",
         [&] {
             // Only root can make a folder another user owns.
             return ::getuid() == 0 && ::mkdir(own.c_str(), 0700) == 0 && ::chown(own.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(own, ec);
        if (!c.make()) continue;
        auto name = SingleInstance::socketName();
        ASSERT_FALSE(name.ok());
        EXPECT_NE(name.error().message.find("not a private folder"), std::string::npos) << name.error().message;
        SingleInstance instance;
        EXPECT_FALSE(instance.listen([](const std::string&) { return std::string(); }));
        EXPECT_FALSE(SingleInstance::send("status", 200));
    }
}

TEST_F(SingleInstanceTest, ASocketServedByAnotherUserIsNeverSpokenTo) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to play another user";
    // Another user's server answers every connection with "pong"; its socket is then moved to
    // where ours would be.
    // Reachable by that user: the test's folder lets it pass, the shared one lets it write.
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec);
    fs::create_directory(root / "shared");
    fs::permissions(root / "shared", fs::perms::all);
    const fs::path foreign = root / "shared" / "squat.socket";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);  // gone by itself whatever happens to the test
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", foreign.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) ::_exit(1);
        (void)::write(ready[1], "r", 1);
        // Bounded: a few connections, then gone; the parent also ends it.
        for (int i = 0; i < 16; ++i) {
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) break;
            (void)::send(c, "pong\n", 5, MSG_NOSIGNAL);
            ::close(c);
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);  // a child that fails gives end of file, not a wait
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const std::string ours = socketPath();
    ASSERT_EQ(::rename(foreign.c_str(), ours.c_str()), 0);

    EXPECT_FALSE(SingleInstance::send("status", 1000));
    SingleInstance instance;
    EXPECT_TRUE(instance.listen([](const std::string&) { return std::string("mine"); }));
    std::optional<std::string> answer;
    std::thread client([&] { answer = SingleInstance::send("status"); });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    client.join();
    EXPECT_EQ(*answer, "mine");

    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
}

}  // namespace
}  // namespace tarnwick::testing
