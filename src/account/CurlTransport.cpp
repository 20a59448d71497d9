/*
 * Carries out one blocking HTTP exchange per call, on curl handles of its own, so concurrent calls
 * share no transfer state. The request is turned into curl options, then a loop alternates between
 * moving data and waiting until the transfer ends or a stop request wakes it. The reply body
 * gathers in a size-capped sink on the caller's stack. Curl's failure codes become sentences for
 * the user; an HTTP error status is still a successful result.
 */
#include "account/CurlTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace tarnwick {

namespace {

struct Sink {
    std::string body;
    size_t limit = maxReplyBytes;
};

// Returning less than was handed over makes curl end the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<Sink*>(out);
    const size_t n = size * count;
    // The body never exceeds the limit, so the subtraction can't wrap. With a limit of 10 and 8
    // bytes held, a chunk of 3 is more than the 2 left: nothing is appended and the transfer fails
    // as too large.
    if (n > sink->limit - sink->body.size()) return 0;
    sink->body.append(data, n);
    return n;
}

std::string describe(CURLcode code, const std::string& peer) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return requestTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST: return "Couldn't find " + peer + ".";
        case CURLE_COULDNT_RESOLVE_PROXY: return "Couldn't find the proxy server.";
        case CURLE_COULDNT_CONNECT: return "Couldn't connect to " + peer + ".";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR: return "Couldn't establish a secure connection to " + peer + ".";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return "The network connection was lost.";
        // A write error can only come from collect refusing a chunk, so it means the same as a
        // declared length over the cap.
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED: return replyTooLarge;
        default: return std::string("Network error: ") + curl_easy_strerror(code) + ".";
    }
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

CurlTransport::CurlTransport() {
    // curl's global set-up must come before the first handle and run once, however many transports
    // are constructed.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Expected<HttpResponse> CurlTransport::perform(const HttpRequest& request, std::stop_token stop) {
    if (stop.stop_requested()) return TarnwickError{requestCancelled};
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return TarnwickError{"Network error: couldn't start a request."};
    CURL* e = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        // A failed append returns null and leaves the old list intact. On success the head is
        // usually the same pointer, so it is released first: a plain reset would free the list
        // just extended.
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const auto& [name, value] : request.headers) addHeader(name + ": " + value);
    addHeader("Expect:");  // no 100-continue round trip for larger bodies
    // A name without a value removes the header; curl would otherwise label an empty POST as form
    // data.
    if (!request.body && request.method != "GET") addHeader("Content-Type:");

    Sink sink{{}, std::min(request.maxBody.value_or(maxReplyBytes), maxReplyBytes)};
    // At least 1 ms, because curl takes 0 as no time-out at all: 0 s becomes 1, 20 s becomes
    // 20000.
    long timeoutMs = std::lround(std::max(0.001, request.timeout.count()) * 1000.0);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Requests run on background threads, where curl's signal-based time-outs would be unsafe.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    // A declared length over the cap ends the transfer before any of the body is read.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    // The asterisk matches every host, which also overrides a proxy set in the environment.
    if (request.direct) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The explicit size lets the body contain zero bytes. curl doesn't copy the data, so
        // request.body must stay unchanged until the transfer is over.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // Without a body of length 0 set here, curl would try to read one through its read
        // callback.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return TarnwickError{"Network error: couldn't start a request."};
    // Atomic because the callback runs on the thread that requests the stop. If the stop came
    // before registration, it runs at once and the loop is never entered.
    std::atomic<bool> cancelled = false;
    std::optional<CURLcode> result;
    {
        // Wakes the poll below the moment a stop is requested, from whatever thread asks.
        std::stop_callback onStop(stop, [&] {
            cancelled = true;
            curl_multi_wakeup(multi.get());
        });
        while (!cancelled) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
            if (result || running == 0) break;
            // curl's own time-out ends the transfer; the poll interval only bounds each wait.
            if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
    }
    // onStop is gone by now, and its destructor waits for a callback still running on another
    // thread, so nothing can wake multi once it is being torn down.
    curl_multi_remove_handle(multi.get(), e);
    if (cancelled) return TarnwickError{requestCancelled};
    if (!result) return TarnwickError{"Network error: the request ended unexpectedly."};
    if (*result != CURLE_OK) return TarnwickError{describe(*result, request.peer)};

    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace tarnwick
