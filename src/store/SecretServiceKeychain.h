#pragma once
// The keychain on the freedesktop Secret Service (GNOME Keyring, KWallet): one item with the
// attributes service "Tarnwick" and account "session" (or another account for another secret,
// such as the API key of the user's own model). Every call is bounded by a deadline, so
// a keyring that owns the bus name but never answers reads as "no token" instead of hanging.
// There is no fallback: without a Secret Service the user stays signed out.
#include "store/Keychain.h"

#include <chrono>
#include <memory>
#include <string>

namespace tarnwick {

class SecretServiceKeychain : public Keychain {
public:
    explicit SecretServiceKeychain(std::chrono::milliseconds deadline = std::chrono::milliseconds(2000),
                                   std::string account = "session", std::string label = "Tarnwick session");
    // The item that holds the API key of the user's own model.
    static std::shared_ptr<SecretServiceKeychain> modelKey();
    std::optional<std::string> get() override;
    void set(const std::optional<std::string>& token) override;

private:
    std::chrono::milliseconds deadline_;
    std::string account_, label_;
};

}  // namespace tarnwick
