#pragma once
// How the core talks HTTP: one blocking request per call, made on a background thread. The
// desktop and command-line programs install the libcurl transport; tests may wrap it.
#include "platform/Expected.h"
#include "platform/MainQueue.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order, names as given
    std::optional<std::string> body;
    Seconds timeout{20};
    // Who answers, as the failure messages name it.
    std::string peer = "the Tarnwick server";
    // A reply body larger than this fails the request (nothing: the transport's own cap).
    std::optional<size_t> maxBody;
    // Never through a proxy: for services on this machine, whose traffic must not leave it.
    bool direct = false;
};

struct HttpResponse {
    int status = 0;  // 0 when the reply was not an HTTP reply
    std::string body;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Blocks the calling thread until the reply arrives, the request fails or times out, or
    // `stop` is requested (which must end the request at once). Failures carry a description
    // for the user. Never follows redirects; a reply body over `maxReplyBytes` is a failure.
    virtual Expected<HttpResponse> perform(const HttpRequest& request, std::stop_token stop) = 0;

    static HttpTransport& shared();
    static void setShared(std::shared_ptr<HttpTransport> transport);
};

// The description a cancelled request fails with.
inline constexpr const char* requestCancelled = "The request was cancelled.";
inline constexpr const char* requestTimedOut = "The request timed out.";
// No reply of the Tarnwick server comes near this; a larger one is refused as it arrives.
inline constexpr size_t maxReplyBytes = size_t{8} * 1024 * 1024;
inline constexpr const char* replyTooLarge = "The server's reply was too large.";

}  // namespace tarnwick
