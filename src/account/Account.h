#pragma once
// The Tarnwick server and the user's sign-in: where the server is, how every request is built
// and read, the signed-in user's display data, and the update check.
//
// Requests run on background threads; every completion arrives on the main queue. Account
// state is touched only on the main thread. Being signed in means a token is in the keychain;
// `email` and `name` are display data only.
#include "platform/Expected.h"
#include "platform/MainQueue.h"
#include "platform/Signal.h"
#include "store/Defaults.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarnwick {

class Account {
public:
    // A server reply: the HTTP status (0 for a non-HTTP reply) and the body as a JSON object
    // (empty when the body is not JSON or not an object). No status is an error by itself.
    struct Reply {
        int status = 0;
        nlohmann::json object = nlohmann::json::object();
    };
    // Which bearer token a request carries.
    struct Bearer {
        enum class Kind { none, stored, given } kind = Kind::none;
        std::optional<std::string> token;  // for `given`
        static Bearer none() { return {}; }
        static Bearer stored() { return {Kind::stored, std::nullopt}; }
        static Bearer given(std::optional<std::string> t) { return {Kind::given, std::move(t)}; }
    };

    // Time-outs of the endpoints.
    static constexpr Seconds signInTimeout{20};
    static constexpr Seconds accountTimeout{20};  // "/api/me", "/api/logout", "/api/version"
    static constexpr Seconds cleanTimeout{15};
    static constexpr Seconds editTimeout{30};

    // Reads "accountEmail" and "accountName" from `defaults`; `updateAvailable` starts empty.
    explicit Account(Defaults& defaults);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    static Account& shared();
    static void setShared(std::shared_ptr<Account> account);

    // The base address: TARNWICK_SERVER when it is an absolute http or https address, else the
    // built-in default. Fixed on first use.
    static const std::string& server();
    // What `server` would be for this value of TARNWICK_SERVER (nothing: unset).
    static std::string serverFor(const char* environmentValue);
    // The base address with `path` ("/api/clean", "download") appended as path components.
    static std::string url(std::string_view path);

    // The generic request. `body` present (an empty object counts) sends it as compact JSON;
    // `auth` adds the stored token when there is one. A transport failure, a body that can't
    // be encoded or a cancellation arrives as an error. `done` runs on the main queue.
    static void call(std::string method, std::string path, std::optional<nlohmann::json> body, bool auth, Seconds timeout,
                     std::stop_token stop, std::function<void(Expected<Reply>)> done);
    // The same request, made on the calling (background) thread.
    static Expected<Reply> request(const std::string& method, const std::string& path,
                                   const std::optional<nlohmann::json>& body, const Bearer& bearer, Seconds timeout,
                                   std::stop_token stop = {});

    const std::optional<std::string>& email() const { return email_; }
    const std::optional<std::string>& name() const { return name_; }
    const std::optional<std::string>& updateAvailable() const { return updateAvailable_; }
    // Emitted on the main thread after email, name or updateAvailable changed.
    Signal<> changed;

    // Signs in; on success the token is stored and the user set. `done` gets nothing on
    // success, else the error to show.
    void signIn(std::string email, std::string password, std::function<void(Status)> done);
    // Brings email and name up to date; signs out locally when the server rejects the token.
    // `done` (optional) runs when it is over, whatever happened.
    void refresh(std::function<void()> done = {});
    // Forgets the token and the user at once and tells the server in the background.
    void signOut();
    // Asks the server for the latest version and publishes it when it is newer.
    void checkForUpdate(std::function<void()> done = {});

    // The host's user-visible name: PRETTY_HOSTNAME from `machineInfo`, else the host name,
    // else "Linux".
    static std::string deviceName(const std::string& machineInfo = "/etc/machine-info");
    static std::string deviceName(const std::string& machineInfo, const std::string& hostName);
    static std::string runningVersion();
    // Digit runs compare by value, everything else by character; a prefix sorts first.
    // Negative, zero or positive.
    static int compareVersions(std::string_view a, std::string_view b);

private:
    void setUser(std::optional<std::string> email, std::optional<std::string> name);
    std::weak_ptr<int> life() const { return life_; }

    Defaults& defaults_;
    std::optional<std::string> email_, name_, updateAvailable_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // callbacks do nothing once it's gone
};

}  // namespace tarnwick
