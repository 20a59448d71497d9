/*
 * Keeps track of the signed-in user, talks to the account server and looks for newer releases. The
 * e-mail and name live in memory and in the defaults, while the session token lives in the
 * keychain. Sign-in, refresh and the update check send their request from a background job, then
 * post the outcome to the main queue, where the members change and the caller's callback runs.
 * That posted step first checks that the account still exists, and a job told to stop after its
 * request posts nothing.
 */
#include "account/Account.h"

#include "platform/SharedInstance.h"

#include "account/Background.h"
#include "account/HttpTransport.h"
#include "platform/Trim.h"
#include "store/Keychain.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace tarnwick {

using nlohmann::json;

namespace {

// A reply that isn't an object, lacks the key or holds another type there gives nullopt, so
// callers handle a malformed reply like a missing value instead of catching a JSON exception.
std::optional<std::string> stringMember(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Falls back to an empty object, so the result can go straight into stringMember without a check.
json objectMember(const json& object, const char* key) {
    if (!object.is_object()) return json::object();
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return json::object();
    return *it;
}

}  // namespace

// ---- The signed-in user ----

Account::Account(Defaults& defaults) : defaults_(defaults) {
    // Restores the last known user without asking the server; refresh is what confirms or clears
    // it.
    email_ = defaults_.string("accountEmail");
    name_ = defaults_.string("accountName");
}

Account::~Account() = default;

Account& Account::shared() { return SharedInstance<Account>::get("Account"); }

void Account::setShared(std::shared_ptr<Account> account) { SharedInstance<Account>::set(std::move(account)); }

// An absent value removes its key, so an old name can't come back at the next start. The signal
// comes last, when members and defaults already agree, and is sent even if nothing changed.
void Account::setUser(std::optional<std::string> email, std::optional<std::string> name) {
    email_ = std::move(email);
    name_ = std::move(name);
    if (email_) defaults_.setString("accountEmail", *email_);
    else defaults_.remove("accountEmail");
    if (name_) defaults_.setString("accountName", *name_);
    else defaults_.remove("accountName");
    changed.emit();
}

void Account::signIn(std::string email, std::string password, std::function<void(Status)> done) {
    Background::run([this, life = life(), email = std::move(email), password = std::move(password),
                     done = std::move(done)](std::stop_token exiting) mutable {
        // The e-mail is copied but the password moved, because the e-mail is needed again below if
        // the reply names none.
        json body = {{"email", email}, {"password", std::move(password)}, {"device", deviceName()}};
        auto reply = request("POST", "/api/app/login", body, Bearer::none(), signInTimeout, exiting);
        if (exiting.stop_requested()) return;
        // An empty status means success; only then is the user replaced, and before done runs, so
        // the callback sees the new user. After an error the previous user stays.
        auto post = [&](Status status, std::optional<std::string> userEmail = {}, std::optional<std::string> name = {}) {
            MainQueue::shared().post([this, life, done, status, userEmail, name] {
                if (!life.lock()) return;
                if (!status) setUser(userEmail, name);
                if (done) done(status);
            });
        };
        if (!reply) return post(reply.error());
        const json& object = reply.value().object;
        auto token = stringMember(object, "token");
        // A 200 without a token is a failure too. The server's own error text is preferred;
        // without one, a 503 reads "Couldn't sign in (503)."
        if (reply.value().status != 200 || !token) {
            if (auto error = stringMember(object, "error")) return post(TarnwickError{*error});
            return post(TarnwickError{"Couldn't sign in (" + std::to_string(reply.value().status) + ")."});
        }
        auto& keychain = Keychain::shared();
        keychain.set(*token);
        // Without a working keyring the user would look signed in and be signed out at the next
        // request: say so now, and let the server forget the session nobody can use.
        if (!keychain.get()) {
            // The token is passed explicitly because the keyring has just failed to return it.
            request("POST", "/api/logout", json::object(), Bearer::given(*token), accountTimeout, exiting);
            return post(
                TarnwickError{"Signed in, but the session couldn't be saved: no keyring (Secret Service) is "
                              "available."});
        }
        json user = objectMember(object, "user");
        post(std::nullopt, stringMember(user, "email").value_or(email), stringMember(user, "name"));
    });
}

// Only a 200 or a 401 changes the user. No token, a failed request or another status such as 500
// leaves the user as it was, so being offline doesn't sign anyone out, and done still runs.
void Account::refresh(std::function<void()> done) {
    Background::run([this, life = life(), done = std::move(done)](std::stop_token exiting) {
        auto finish = [&](std::function<void()> change) {
            MainQueue::shared().post([life, done, change = std::move(change)] {
                if (!life.lock()) return;
                if (change) change();
                if (done) done();
            });
        };
        auto token = Keychain::shared().get();
        if (!token) return finish({});
        auto reply = request("GET", "/api/me", std::nullopt, Bearer::given(token), accountTimeout, exiting);
        if (exiting.stop_requested()) return;
        if (!reply) return finish({});
        if (reply.value().status == 200) {
            json user = objectMember(reply.value().object, "user");
            return finish(
                [this, email = stringMember(user, "email"), name = stringMember(user, "name")] { setUser(email, name); });
        }
        if (reply.value().status == 401) {
            // The server no longer accepts this token, so it is dropped along with the user.
            Keychain::shared().set(std::nullopt);
            return finish([this] { setUser(std::nullopt, std::nullopt); });
        }
        finish({});
    });
}

void Account::signOut() {
    // The token must be read before it is cleared below, and the job carries its own copy. Signing
    // out locally doesn't wait for the server or depend on its answer.
    auto token = Keychain::shared().get();
    Background::run([token](std::stop_token exiting) {
        request("POST", "/api/logout", json::object(), Bearer::given(token), accountTimeout, exiting);
    });
    Keychain::shared().set(std::nullopt);
    setUser(std::nullopt, std::nullopt);
}

void Account::checkForUpdate(std::function<void()> done) {
    Background::run([this, life = life(), done = std::move(done)](std::stop_token exiting) {
        auto reply = request("GET", "/api/version", std::nullopt, Bearer::none(), accountTimeout, exiting);
        if (exiting.stop_requested()) return;
        std::optional<std::string> version;
        if (reply && reply.value().status == 200) version = stringMember(reply.value().object, "version");
        MainQueue::shared().post([this, life, done, version] {
            if (!life.lock()) return;
            // Without a version in the reply, the earlier result stays. Otherwise a version no
            // newer than the running one clears it, and listeners hear only of a real change.
            if (version) {
                std::optional<std::string> newer;
                if (compareVersions(*version, runningVersion()) > 0) newer = version;
                if (newer != updateAvailable_) {
                    updateAvailable_ = newer;
                    changed.emit();
                }
            }
            if (done) done();
        });
    });
}

// ---- Device name and versions ----

namespace {

// The value of KEY=VALUE in an env-style file, with shell quoting undone.
std::optional<std::string> envFileValue(const std::string& file, const std::string& key) {
    // A file that can't be opened yields no lines and so nullopt. If the key is set several times,
    // the last one wins, as in a shell.
    std::ifstream in(file);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        // Including the equals sign keeps longer keys that begin the same way from matching.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string raw = line.substr(key.size() + 1), value;
        char quote = 0;
        // Quote marks are removed and a backslash outside single quotes yields the character after
        // it: "Sam\"s" PC becomes Sam"s PC. Inside single quotes a backslash stays as it is.
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (quote) {
                if (c == quote) quote = 0;
                else if (c == '\\' && quote == '"' && i + 1 < raw.size()) value += raw[++i];
                else value += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else {
                value += c;
            }
        }
        found = value;
    }
    return found;
}

}  // namespace

std::string Account::deviceName(const std::string& machineInfo) {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host) != 0) host[0] = 0;
    // A truncated host name may come back without a terminating zero, so one is forced into the
    // last byte.
    host[HOST_NAME_MAX] = 0;
    return deviceName(machineInfo, host);
}

// A blank pretty name falls through to the host name, and a blank host name to "Linux", so the
// result is never empty.
std::string Account::deviceName(const std::string& machineInfo, const std::string& hostName) {
    if (auto pretty = envFileValue(machineInfo, "PRETTY_HOSTNAME")) {
        std::string name(trim(*pretty, " \t\r\n"));
        if (!name.empty()) return name;
    }
    std::string name(trim(hostName, " \t\r\n"));
    return name.empty() ? "Linux" : name;
}

std::string Account::runningVersion() {
    std::string v = TARNWICK_VERSION;
    return v.empty() ? "0" : v;
}

// Compares runs of digits as numbers and other characters one by one, returning -1, 0 or 1. In
// "1.10" against "1.9" the run 10 is longer than 9, so the result is 1; "1.02" and "1.2" are
// equal.
int Account::compareVersions(std::string_view a, std::string_view b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
            while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
            while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number and equal lengths
            // compare as text, so no run is too long to handle.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string runs out first, the longer one is newer: "1.2.1" against "1.2" gives 1.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace tarnwick
