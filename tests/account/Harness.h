#pragma once
// What the account tests share: a real HTTP server on 127.0.0.1 that answers as scripted and
// records what it was sent, a transport that wraps libcurl to see the requests the core builds
// (and to play a dead network), and a fixture with a manual main queue and a memory keychain.
#include "account/Account.h"
#include "account/CurlTransport.h"
#include "fakes/Fakes.h"
#include "platform/ManualQueue.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

struct Received {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;  // names exactly as sent
    std::optional<std::string> header(const std::string& lowerName) const;
};

struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    std::string location;  // for redirects
    bool hold = false;     // wait until released (or the test ends) before answering
};

class TestServer {
public:
    // Started on first use; TARNWICK_SERVER points at it before the core reads it.
    static TestServer& shared();
    const std::string& base() const { return base_; }

    void answer(const std::string& path, Answer answer);
    void reset();    // forgets answers and requests, releases held handlers
    void release();  // lets held handlers answer
    std::vector<Received> received(const std::string& path = {}) const;
    // Waits (bounded) until `path` has been requested `count` times.
    bool waitForRequest(const std::string& path, size_t count = 1,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    TestServer();
    ~TestServer();
    httplib::Server server_;
    std::thread thread_;
    std::string base_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Answer> answers_;
    std::vector<Received> received_;
    uint64_t generation_ = 0;  // bumped by release/reset
};

// The libcurl transport with a window on it: records every request and can fail them all.
class WatchedTransport : public HttpTransport {
public:
    Expected<HttpResponse> perform(const HttpRequest& request, std::stop_token stop) override;
    std::vector<HttpRequest> requests() const;
    std::optional<std::string> failWith;  // set: every request fails with this description, unsent

private:
    CurlTransport curl_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

// tarnwick-cli run with `input` on standard input; standard error is kept with the output.
struct CliRun {
    int status;
    std::string out;
};
CliRun cli(const std::string& args, const std::string& input = {});

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs an asynchronous operation and waits (bounded) for its completion on the queue.
    template <typename T, typename Start>
    std::optional<T> await(Start start, Seconds limit = Seconds(10)) {
        std::optional<T> out;
        start([&](T value) { out.emplace(std::move(value)); });
        queue->waitUntil([&] { return out.has_value(); }, limit);
        return out;
    }
    bool awaitDone(const std::function<void(std::function<void()>)>& start, Seconds limit = Seconds(10));

    TestServer& server = TestServer::shared();
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<WatchedTransport> transport = std::make_shared<WatchedTransport>();
};

}  // namespace tarnwick::testing
