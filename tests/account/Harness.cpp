/*
 * Runs the loopback server, the recording transport, the fixture and the command-line runner
 * behind the account tests. A test scripts answers by path, lets the code under test make its
 * requests, then reads back what arrived. Server handlers run on other threads than the test, so
 * answers, recorded requests and the generation counter are shared under one mutex, and one
 * condition variable signals both a new request and a release. The server lives for the whole
 * process, so a test has to reset it before scripting its own answers.
 */
#include "Harness.h"

#include "account/Background.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarnwick::testing {

// Lower-cases the stored names but not the argument, so callers must pass lower case. The first
// match wins, and an absent header gives nothing, which differs from an empty value.
std::optional<std::string> Received::header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        // std::tolower is undefined for negative values, which a plain char can hold, hence the
        // cast to unsigned char.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == lowerName) return value;
    }
    return std::nullopt;
}

TestServer& TestServer::shared() {
    static TestServer server;
    return server;
}

TestServer::TestServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Received r{req.method, req.path, req.body, {}};
        for (const auto& [name, value] : req.headers)
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                r.headers.emplace_back(name, value);
        Answer a;
        {
            // The request is recorded before any hold, so waitForRequest() can see it while its
            // answer is still held back. The answer is copied under the lock, so a later answer()
            // doesn't change this one.
            std::unique_lock lock(mutex_);
            received_.push_back(r);
            auto it = answers_.find(req.path);
            if (it != answers_.end()) a = it->second;
            else a = Answer{404, "{}"};
            changed_.notify_all();
            if (a.hold) {
                auto gen = generation_;
                // Waiting for a changed number frees just the handlers already held: one that saw
                // 4 leaves when release() makes it 5, while a later one starts from 5 and waits
                // for the next. The wait drops the mutex, so other requests go on.
                changed_.wait_for(lock, std::chrono::seconds(10), [&] { return generation_ != gen; });
            }
        }
        res.status = a.status;
        if (!a.location.empty()) res.set_header("Location", a.location);
        res.set_content(a.body, a.contentType.c_str());
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // Binding comes before listening because the address has to be known and exported before a
    // client starts.
    int port = server_.bind_to_any_port("127.0.0.1");
    base_ = "http://127.0.0.1:" + std::to_string(port);
    ::setenv("TARNWICK_SERVER", base_.c_str(), 1);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Held handlers are let go first so they can finish, then stop() ends the listening loop, and then
// the join can return.
TestServer::~TestServer() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void TestServer::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

void TestServer::reset() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    received_.clear();
    ++generation_;
    changed_.notify_all();
}

void TestServer::release() {
    std::lock_guard lock(mutex_);
    ++generation_;
    changed_.notify_all();
}

std::vector<Received> TestServer::received(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (const auto& r : received_)
        if (path.empty() || r.path == path) out.push_back(r);
    return out;
}

// Counts requests since the last reset(), including those that came before the call. Unlike in
// received(), an empty path doesn't match everything.
bool TestServer::waitForRequest(const std::string& path, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        size_t n = 0;
        for (const auto& r : received_) n += r.path == path;
        return n >= count;
    });
}

// Records before failing, so a test can count requests that were never sent. The lock ends before
// the transfer, so a slow request doesn't block requests().
Expected<HttpResponse> WatchedTransport::perform(const HttpRequest& request, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (failWith) return TarnwickError{*failWith};
    return curl_.perform(request, stop);
}

std::vector<HttpRequest> WatchedTransport::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ServerFixture::SetUp() {
    server.reset();
    MainQueue::setShared(queue);
    Keychain::setShared(keychain);
    HttpTransport::setShared(transport);
    ASSERT_EQ(Account::server(), server.base()) << "the server address was read before the test server started";
}

void ServerFixture::TearDown() {
    server.release();
    Background::stopAll();
    queue->drain();
}

// The arguments go through the shell as they are, so callers quote them. The input file is named
// by process id: separate test processes don't clash, but calls within one process must not
// overlap.
CliRun cli(const std::string& args, const std::string& input) {
    std::string inputFile =
        (std::filesystem::temp_directory_path() / ("tarnwick-cli-in-" + std::to_string(::getpid()))).string();
    std::FILE* in = std::fopen(inputFile.c_str(), "w");
    std::fputs(input.c_str(), in);
    std::fclose(in);
    std::string command =
        std::string(std::getenv("TARNWICK_BIN_DIR")) + "/tarnwick-cli " + args + " <" + inputFile + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    std::filesystem::remove(inputFile);
    // -1 means the shell didn't exit normally, so it can't be mistaken for an exit code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The counterpart of await() for operations that finish without a value. It returns false when the
// limit passes first.
bool ServerFixture::awaitDone(const std::function<void(std::function<void()>)>& start, Seconds limit) {
    bool done = false;
    start([&] { done = true; });
    return queue->waitUntil([&] { return done; }, limit);
}

}  // namespace tarnwick::testing
