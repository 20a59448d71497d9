#pragma once
// Where the session token lives: the user's keyring, never a file. Any failure reads as
// "no token" (signed out). The token is never logged or shown.
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class Keychain {
public:
    virtual ~Keychain() = default;
    // The stored token, trimmed of white space and line breaks; nothing when absent, empty,
    // unreadable or not UTF-8.
    virtual std::optional<std::string> get() = 0;
    // Deletes the item, then stores `token` as given when it is present and non-empty.
    virtual void set(const std::optional<std::string>& token) = 0;

    static Keychain& shared();
    static void setShared(std::shared_ptr<Keychain> keychain);
};

}  // namespace tarnwick
