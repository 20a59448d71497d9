#include "account/HttpTransport.h"

#include <stdexcept>

namespace tarnwick {

namespace {
std::shared_ptr<HttpTransport>& sharedTransport() {
    static std::shared_ptr<HttpTransport> transport;
    return transport;
}
}  // namespace

HttpTransport& HttpTransport::shared() {
    auto& transport = sharedTransport();
    if (!transport) throw std::logic_error("HttpTransport::shared used before setShared");
    return *transport;
}

void HttpTransport::setShared(std::shared_ptr<HttpTransport> transport) { sharedTransport() = std::move(transport); }

}  // namespace tarnwick
