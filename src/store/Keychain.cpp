#include "store/Keychain.h"

#include <stdexcept>

namespace tarnwick {

namespace {
std::shared_ptr<Keychain>& sharedKeychain() {
    static std::shared_ptr<Keychain> keychain;
    return keychain;
}
}  // namespace

Keychain& Keychain::shared() {
    auto& keychain = sharedKeychain();
    if (!keychain) throw std::logic_error("Keychain::shared used before setShared");
    return *keychain;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) { sharedKeychain() = std::move(keychain); }

}  // namespace tarnwick
