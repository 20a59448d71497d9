/*
 * Forwards to the single SharedInstance slot for transports, which setShared fills and shared()
 * reads for its callers.
 */
#include "account/HttpTransport.h"

#include "platform/SharedInstance.h"

namespace tarnwick {

HttpTransport& HttpTransport::shared() { return SharedInstance<HttpTransport>::get("HttpTransport"); }

void HttpTransport::setShared(std::shared_ptr<HttpTransport> transport) {
    SharedInstance<HttpTransport>::set(std::move(transport));
}

}  // namespace tarnwick
