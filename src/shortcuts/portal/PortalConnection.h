#pragma once
// A connection to the desktop portal (org.freedesktop.portal.Desktop) on the session bus,
// shared by the portal adapters. Calls may come from any thread; signals are handled on the
// connection's own thread, which runs a GLib main context of its own, so nothing here needs
// the program's event loop. Requests that answer through a Request object's Response signal
// are waited for with a bound, since some show the user a dialog.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::portal {

inline constexpr const char* busName = "org.freedesktop.portal.Desktop";
inline constexpr const char* objectPath = "/org/freedesktop/portal/desktop";

// A GVariant reference that unrefs itself.
struct VariantRef {
    GVariant* value = nullptr;
    VariantRef() = default;
    explicit VariantRef(GVariant* v) : value(v) {}  // takes the reference (sinks a floating one)
    VariantRef(const VariantRef& o) : value(o.value ? g_variant_ref(o.value) : nullptr) {}
    VariantRef& operator=(VariantRef o) {
        std::swap(value, o.value);
        return *this;
    }
    ~VariantRef() {
        if (value) g_variant_unref(value);
    }
    explicit operator bool() const { return value != nullptr; }
};

// The `error` of a success that named no session (see Response::sessionHandle).
inline constexpr const char* noSessionError = "its answer named no session";

// What a request came to. `code`: 0 success, 1 the user cancelled, 2 any other ending (the
// portal's own numbering); 3 here when the call itself failed or no answer came in time, with
// `error` saying which.
struct Response {
    uint32_t code = 3;
    VariantRef results;  // a{sv}
    std::string error;
    bool ok() const { return code == 0; }
    // A string member of the results.
    std::optional<std::string> string(const char* key) const;
    // The session a CreateSession answer names ("session_handle", a string or an object path),
    // when it is a well-formed object path: anything else would break the calls that use it.
    // When the answer was a success without one, it becomes a failure saying so.
    std::optional<std::string> sessionHandle();
};

class Connection {
public:
    // Null when there is no session bus.
    static std::shared_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The portal's version of `interface`, or 0 when the portal or the interface is missing.
    uint32_t interfaceVersion(const char* interface);
    // A fresh token for handle_token and session_handle_token, never reused in this process.
    std::string token();
    // Calls `method` with `parameters` (a tuple; its floating reference is taken), whose
    // options dictionary must carry `handleToken`, and waits at most `limit` for the answer.
    Response request(const char* interface, const char* method, GVariant* parameters, const std::string& handleToken,
                     std::chrono::milliseconds limit);
    // A plain method call; false (and the error in `error`) when it failed. Without
    // `startPortal`, a portal that is not running fails the call at once instead of being
    // started by the bus and waited for: calls about a session it held are pointless then.
    bool call(const char* interface, const char* method, GVariant* parameters, std::string* error = nullptr,
              bool startPortal = true);
    // Ends a session the portal gave us; nothing happens for an empty path.
    void closeSession(const std::string& sessionPath);
    // Runs `handler` (with the sending object's path) on the connection's thread for every
    // `signal` of `interface` the portal sends from `path`, or from any object for null.
    // Returns an id for unsubscribe.
    using SignalHandler = std::function<void(const char* path, GVariant* parameters)>;
    unsigned subscribe(const char* interface, const char* signal, SignalHandler handler, const char* path = objectPath);
    void unsubscribe(unsigned id);
    // Runs `gone` on the connection's thread whenever the program that served the portal
    // leaves the bus (it stopped, crashed or was restarted): every session it held for us
    // went with it, without a Closed signal. A new one is started by the bus on demand.
    // Returns an id for unsubscribe.
    unsigned watchPortalGone(std::function<void()> gone);
    // Returns once every signal handler already under way or queued has run: after
    // unsubscribing, an owner calls this before it goes, so no handler outlives it.
    void flush();

private:
    Connection() = default;
    // Runs fn on the connection's thread and waits for it.
    void invoke(std::function<void()> fn);
    void requestAnswered(const std::string& path, GVariant* parameters);
    // A method without arguments on another of the portal's objects; errors are ignored.
    void callOn(const std::string& path, const char* interface, const char* method);

    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::string senderPart_;  // our unique name as it appears in request paths
    unsigned responses_ = 0;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::string, std::optional<Response>> pending_;  // by request path
    unsigned tokens_ = 0;
};

}  // namespace tarnwick::portal
