/*
 * Forwards both reading and replacing the process-wide keychain to SharedInstance, which holds the
 * instance.
 */
#include "store/Keychain.h"

#include "platform/SharedInstance.h"

namespace tarnwick {

Keychain& Keychain::shared() { return SharedInstance<Keychain>::get("Keychain"); }

void Keychain::setShared(std::shared_ptr<Keychain> keychain) { SharedInstance<Keychain>::set(std::move(keychain)); }

}  // namespace tarnwick
