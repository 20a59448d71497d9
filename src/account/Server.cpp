/*
 * Works out the server's address and performs the JSON requests made to it. The address from the
 * environment is checked once and then kept, and each path is joined to it. A request encodes its
 * body, adds the bearer token and goes through the shared transport, blocking its thread; the
 * asynchronous form wraps that in a background task and hands the result to the main queue.
 */
#include "account/Account.h"

#include "account/Background.h"
#include "account/HttpTransport.h"
#include "platform/Json.h"
#include "store/Keychain.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarnwick {

using nlohmann::json;

namespace {

// Also true for DEL and every non-ASCII byte. The cast matters: where char is signed, bytes from
// 0x80 up would compare as negative. For tokens this keeps out the line breaks that would start
// another header.
bool hasControlOrSpace(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7F;
    });
}

// host[:port], host a name, an IPv4 address or a bracketed IPv6 address; no user info.
bool validAuthority(std::string_view a) {
    if (a.empty() || a.find('@') != std::string_view::npos) return false;
    std::string_view host = a, port;
    if (a.front() == '[') {
        auto close = a.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        host = a.substr(0, close + 1);
        std::string_view rest = a.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
    } else {
        // Splitting at the first colon also turns away an IPv6 address without brackets: "fe80::1"
        // gives the port ":1", which isn't all digits.
        auto colon = a.find(':');
        if (colon != std::string_view::npos) {
            host = a.substr(0, colon);
            port = a.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty()) return false;
        for (char c : host)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return false;
    }
    if (!port.empty()) {
        // At most five digits, so stoi can't throw or overflow; 65536 gets this far and fails the
        // range check below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int p = std::stoi(std::string(port));
        if (p < 1 || p > 65535) return false;
    }
    return true;
}

}  // namespace

std::string Account::serverFor(const char* value) {
    std::string fallback = TARNWICK_DEFAULT_SERVER;
    if (!value || !*value) return fallback;
    std::string s = value;
    // A query or fragment in the base would swallow the paths appended to it.
    if (hasControlOrSpace(s) || s.find_first_of("?#") != std::string::npos) return fallback;
    auto sep = s.find("://");
    if (sep == std::string::npos) return fallback;
    std::string scheme = s.substr(0, sep);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return fallback;
    std::string rest = s.substr(sep + 3);
    auto slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes the whole rest.
    if (!validAuthority(std::string_view(rest).substr(0, slash))) return fallback;
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return scheme + "://" + rest.substr(0, slash) + path;
}

const std::string& Account::server() {
    static const std::string base = serverFor(std::getenv("TARNWICK_SERVER"));
    return base;
}

std::string Account::url(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return server() + "/" + std::string(path);
}

Expected<Account::Reply> Account::request(const std::string& method, const std::string& path,
                                          const std::optional<json>& body, const Bearer& bearer, Seconds timeout,
                                          std::stop_token stop) {
    HttpRequest r;
    r.method = method;
    r.url = url(path);
    r.timeout = timeout;
    r.headers.emplace_back("accept", "application/json");
    if (body) {
        try {
            // dump throws when a string isn't valid UTF-8.
            r.body = body->dump();
        } catch (const json::exception&) {
            return TarnwickError{"The request couldn't be encoded."};
        }
        r.headers.emplace_back("content-type", "application/json");
    }
    std::optional<std::string> token;
    if (bearer.kind == Bearer::Kind::stored) token = Keychain::shared().get();
    else if (bearer.kind == Bearer::Kind::given) token = bearer.token;
    // A token that would break the header line is never sent.
    if (token && !token->empty() && !hasControlOrSpace(*token)) r.headers.emplace_back("authorization", "Bearer " + *token);

    auto response = HttpTransport::shared().perform(r, stop);
    // Only a transport failure is an error here; a 401 or 500 goes on as a Reply for the caller to
    // judge.
    if (!response) return response.error();
    Reply reply;
    reply.status = response.value().status;
    auto parsed = parseJson(response.value().body);
    if (!parsed.is_discarded() && parsed.is_object()) reply.object = std::move(parsed);
    return reply;
}

void Account::call(std::string method, std::string path, std::optional<json> body, bool auth, Seconds timeout,
                   std::stop_token stop, std::function<void(Expected<Reply>)> done) {
    Background::run([method = std::move(method), path = std::move(path), body = std::move(body), auth, timeout,
                     stop = std::move(stop), done = std::move(done)](std::stop_token exiting) {
        StopEither either(stop, exiting);
        auto reply = request(method, path, body, auth ? Bearer::stored() : Bearer::none(), timeout, either.token());
        // At exit `done` is dropped, as what it reports to may be going away. A stop asked for by
        // the caller still reaches `done`, as the cancellation error.
        if (exiting.stop_requested()) return;
        MainQueue::shared().post([done, reply = std::move(reply)] { done(reply); });
    });
}

}  // namespace tarnwick
