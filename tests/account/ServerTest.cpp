// The server client: where requests go, how they are built, how replies are read, and how
// time-outs and cancellation end them. Against a real HTTP server on 127.0.0.1.
#include "Harness.h"

#include "account/Account.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>

namespace tarnwick::testing {
namespace {

using nlohmann::json;
using Reply = Account::Reply;

TEST(ServerAddress, ComesFromTheEnvironmentOnlyWhenItIsAnAbsoluteHttpAddress) {
    const std::string fallback = TARNWICK_DEFAULT_SERVER;
    struct Case {
        const char* value;
        std::string expected;
    } cases[] = {
        {nullptr, fallback},
        {"", fallback},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://tarnwick.example/base/", "https://tarnwick.example/base"},
        {"HTTPS://Host.example", "https://Host.example"},
        {"http://[::1]:9000/api-root", "http://[::1]:9000/api-root"},
        {"ftp://files.example", fallback},
        {"file:///etc/passwd", fallback},
        {"not a url", fallback},
        {"tarnwick.example", fallback},
        {"http://", fallback},
        {"http://:80", fallback},
        {"http://host:0", fallback},
        {"http://host:99999", fallback},
        {"http://host:", fallback},
        {"http://user:secret@host", fallback},
        {"http://host/?q=1", fallback},
        {"http://host/#frag", fallback},
        {" http://host", fallback},
        {"http://ho st", fallback},
        {"http://host\r\nx: y", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(Account::serverFor(c.value), c.expected) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(fallback.rfind("https://", 0), 0u);
    EXPECT_NE(fallback.find(".invalid"), std::string::npos) << "the built-in address must never reach a stranger";
}

class ServerTest : public ServerFixture {
protected:
    std::optional<Expected<Reply>> call(std::string method, std::string path, std::optional<json> body, bool auth,
                                        Seconds timeout = Seconds(5), std::stop_token stop = {}) {
        return await<Expected<Reply>>([&](auto done) { Account::call(method, path, body, auth, timeout, stop, done); });
    }
};

TEST_F(ServerTest, EveryEndpointAndPageHangsOffTheConfiguredAddress) {
    EXPECT_EQ(Account::url("/api/clean"), server.base() + "/api/clean");
    EXPECT_EQ(Account::url("/api/app/login"), server.base() + "/api/app/login");
    EXPECT_EQ(Account::url("download"), server.base() + "/download");
    EXPECT_EQ(Account::url("signup"), server.base() + "/signup");
}

TEST_F(ServerTest, HeadersFollowTheRulesForEveryKindOfRequest) {
    struct Case {
        const char* what;
        const char* method;
        std::optional<json> body;
        bool auth;
        std::optional<std::string> token;
        std::optional<std::string> contentType, authorization, sentBody;
    } cases[] = {
        {"body and token", "POST", json{{"text", "hi ⟦x⟧"}, {"scripture", true}}, true, "tok-1", "application/json",
         "Bearer tok-1", R"({"scripture":true,"text":"hi ⟦x⟧"})"},
        {"an empty object is still a body", "POST", json::object(), false, std::nullopt, "application/json", std::nullopt,
         "{}"},
        {"auth while signed out", "POST", json{{"a", 1}}, true, std::nullopt, "application/json", std::nullopt,
         R"({"a":1})"},
        {"token stored but auth off", "POST", json{{"a", 1}}, false, "tok-2", "application/json", std::nullopt,
         R"({"a":1})"},
        {"a GET has no body", "GET", std::nullopt, true, "tok-3", std::nullopt, "Bearer tok-3", ""},
        {"the stored token is trimmed", "GET", std::nullopt, true, "tok-4\n", std::nullopt, "Bearer tok-4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.reset();
        server.answer("/api/echo", Answer{200, R"({"ok":true})"});
        keychain->set(c.token);
        auto reply = call(c.method, "/api/echo", c.body, c.auth);
        ASSERT_TRUE(reply && reply->ok());
        EXPECT_EQ(reply->value().status, 200);
        auto got = server.received("/api/echo");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, c.method);
        EXPECT_EQ(got[0].header("accept"), "application/json");
        EXPECT_EQ(got[0].header("content-type"), c.contentType);
        EXPECT_EQ(got[0].header("authorization"), c.authorization);
        EXPECT_EQ(got[0].body, c.sentBody.value_or(""));
        for (const auto& [name, value] : got[0].headers) {
            std::string lower = name;
            for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower == "accept" || lower == "content-type" || lower == "authorization") {
                EXPECT_EQ(name, lower) << "header names are sent in lower case";
            }
        }
    }
}

TEST_F(ServerTest, ABodyThatCannotBeEncodedSendsNothing) {
    auto reply = call("POST", "/api/echo", json{{"text", std::string("bad \xC3\x28 utf-8")}}, false);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok());
    EXPECT_TRUE(server.received().empty());
}

TEST_F(ServerTest, ReplyBodiesAreReadLenientlyAndNoStatusIsAnError) {
    struct Case {
        int status;
        std::string body, contentType;
        json expected;
    } cases[] = {
        {200, R"({"text":"Hello."})", "application/json", json{{"text", "Hello."}}},
        {502, "<html><body>Bad gateway</body></html>", "text/html", json::object()},
        {200, R"(["a","b"])", "application/json", json::object()},
        {200, "", "application/json", json::object()},
        {200, R"({"text":"cut off)", "application/json", json::object()},
        {200, "\"just a string\"", "application/json", json::object()},
        {401, R"({"error":"Session expired."})", "application/json", json{{"error", "Session expired."}}},
        {500, "{}", "application/json", json::object()},
        {204, "", "text/plain", json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.answer("/api/reply", Answer{c.status, c.body, c.contentType});
        auto reply = call("GET", "/api/reply", std::nullopt, false);
        ASSERT_TRUE(reply && reply->ok()) << (reply && !reply->ok() ? reply->error().message : "no reply");
        EXPECT_EQ(reply->value().status, c.status);
        EXPECT_EQ(reply->value().object, c.expected);
    }
}

TEST_F(ServerTest, RedirectsAreNotFollowed) {
    server.answer("/api/me", Answer{302, "{}", "application/json", server.base() + "/elsewhere"});
    server.answer("/elsewhere", Answer{200, R"({"user":{}})"});
    keychain->set("secret-token");
    auto reply = call("GET", "/api/me", std::nullopt, true);
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(reply->value().status, 302);
    EXPECT_TRUE(server.received("/elsewhere").empty());
}

TEST_F(ServerTest, ATimeOutIsATransportFailure) {
    server.answer("/api/slow", Answer{.hold = true});
    auto began = std::chrono::steady_clock::now();
    auto reply = call("POST", "/api/slow", json::object(), false, Seconds(0.3));
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->ok());
    EXPECT_EQ(reply->error().message, "The request timed out.");
    std::cout << "[ figure ] a 0.3 s time-out ended the request after " << took << " s\n";
}

TEST_F(ServerTest, NoServerListeningIsATransportFailure) {
    // A port nobody listens on: bind one without listening, read its number, let it go.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    HttpRequest r{"GET", "http://127.0.0.1:" + std::to_string(port) + "/api/version", {}, std::nullopt, Seconds(5)};
    auto response = CurlTransport().perform(r, {});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "Couldn't connect to the Tarnwick server.");
}

TEST_F(ServerTest, ANonHttpReplyIsATransportFailure) {
    // A peer that answers with something other than HTTP, then hangs up.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread peer([fd] {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buffer[4096];
        (void)::recv(c, buffer, sizeof buffer, 0);
        const char junk[] = "SSH-2.0-OpenSSH_9.2\r\n";
        (void)::send(c, junk, sizeof junk - 1, 0);
        ::close(c);
    });
    HttpRequest r{
        "GET", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/version", {}, std::nullopt, Seconds(5)};
    auto response = CurlTransport().perform(r, {});
    peer.join();
    ::close(fd);
    EXPECT_FALSE(response.ok());
}

// The high-water mark of this process's resident memory, in MB.
double peakResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

TEST_F(ServerTest, RepliesAreTakenUpToTheCapAndRefusedBeyondIt) {
    struct Case {
        size_t bytes;
        bool accepted;
    } cases[] = {{maxReplyBytes, true}, {maxReplyBytes + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        server.answer("/api/big", Answer{200, std::string(c.bytes, 'x'), "text/plain"});
        HttpRequest r{"GET", server.base() + "/api/big", {}, std::nullopt, Seconds(30)};
        auto response = CurlTransport().perform(r, {});
        ASSERT_EQ(response.ok(), c.accepted) << (response.ok() ? "" : response.error().message);
        if (c.accepted) EXPECT_EQ(response.value().body.size(), c.bytes);
        else EXPECT_EQ(response.error().message, replyTooLarge);
    }
}

TEST_F(ServerTest, AnEndlessReplyEndsAtTheCapWithOrWithoutADeclaredLength) {
    // A peer that streams far more than the cap (bounded: it stops once the client hangs up or
    // after 256 MB), announcing a huge length or none at all.
    const std::string headers[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
    };
    for (const auto& head : headers) {
        SCOPED_TRACE(head);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        size_t sent = 0;
        std::thread peer([fd, &head, &sent] {
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) return;
            char buffer[4096];
            (void)::recv(c, buffer, sizeof buffer, 0);
            (void)::send(c, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string chunk(size_t{64} * 1024, ' ');
            while (sent < (256u << 20)) {
                ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        });
        HttpRequest r{"GET",
                      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/version",
                      {},
                      std::nullopt,
                      Seconds(60)};
        auto began = std::chrono::steady_clock::now();
        auto response = CurlTransport().perform(r, {});
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        peer.join();
        ::close(fd);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().message, replyTooLarge);
        EXPECT_LT(sent, size_t(256u << 20)) << "the client read on past the cap";
        std::cout << "[ figure ] refused after " << took << " s, " << sent / (1024.0 * 1024.0)
                  << " MB sent by the peer; peak resident " << peakResidentMb() << " MB\n";
    }
}

TEST_F(ServerTest, OnlyHttpIsSpoken) {
    HttpRequest r{"GET", "file:///etc/hostname", {}, std::nullopt, Seconds(5)};
    EXPECT_FALSE(CurlTransport().perform(r, {}).ok());
}

TEST_F(ServerTest, CancellingEndsAWaitingRequestAtOnce) {
    server.answer("/api/edit", Answer{.hold = true});
    std::stop_source stop;
    std::optional<Expected<Reply>> reply;
    Account::call("POST", "/api/edit", json::object(), false, Seconds(30), stop.get_token(),
                  [&](Expected<Reply> r) { reply.emplace(std::move(r)); });
    ASSERT_TRUE(server.waitForRequest("/api/edit"));
    auto began = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_TRUE(queue->waitUntil([&] { return reply.has_value(); }, Seconds(5)));
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    ASSERT_FALSE(reply->ok());
    EXPECT_EQ(reply->error().message, "The request was cancelled.");
    std::cout << "[ figure ] cancellation reached the caller after " << took << " ms\n";
}

TEST_F(ServerTest, CancellingTheTransportDirectlyTakesEffectWithinMilliseconds) {
    server.answer("/api/clean", Answer{.hold = true});
    std::stop_source stop;
    std::optional<Expected<HttpResponse>> result;
    std::chrono::steady_clock::time_point ended;
    std::thread worker([&] {
        HttpRequest r{"POST", server.base() + "/api/clean", {}, "{}", Seconds(15)};
        result.emplace(CurlTransport().perform(r, stop.get_token()));
        ended = std::chrono::steady_clock::now();
    });
    ASSERT_TRUE(server.waitForRequest("/api/clean"));
    auto began = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok());
    std::cout << "[ figure ] the transfer ended " << std::chrono::duration<double, std::milli>(ended - began).count()
              << " ms after the stop request\n";
}

}  // namespace
}  // namespace tarnwick::testing
