#pragma once
// The HTTP transport on libcurl. Each request drives its own transfer with the multi interface,
// so a stop request wakes the wait and ends the transfer at once. TLS peers are verified,
// only http and https are spoken and redirects are not followed (a token or a password never
// follows a redirect to another host).
#include "account/HttpTransport.h"

namespace tarnwick {

class CurlTransport : public HttpTransport {
public:
    CurlTransport();
    Expected<HttpResponse> perform(const HttpRequest& request, std::stop_token stop) override;
};

}  // namespace tarnwick
