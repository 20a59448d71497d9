/*
 * Carries calls to the desktop portal and brings its signals back. open() connects, starts the
 * thread that runs context_ and subscribes to Response signals there; invoke() hands that thread
 * work from others. request() reserves a slot in pending_, makes its call and sleeps on answered_
 * until requestAnswered() fills the slot from the connection's thread. mutex_ guards pending_ and
 * tokens_. A signal handler must not call request(): it would block the very thread that delivers
 * the answer, and the wait would run out.
 */
#include "shortcuts/portal/PortalConnection.h"

#include <unistd.h>

#include <future>

namespace tarnwick::portal {

namespace {
// Bounds each single bus call, not the time a user takes over a dialog; that is the `limit` of
// request().
constexpr int callTimeoutMs = 10000;

void onSignal(GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* parameters,
              gpointer data) {
    (*static_cast<Connection::SignalHandler*>(data))(path, parameters);
}
void deleteHandler(gpointer data) { delete static_cast<Connection::SignalHandler*>(data); }
}  // namespace

std::optional<std::string> Response::string(const char* key) const {
    if (!results) return std::nullopt;
    // Looked up without a type, since asking for a string would miss a value sent as an object
    // path.
    VariantRef value(g_variant_lookup_value(results.value, key, nullptr));
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value.value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value.value, G_VARIANT_TYPE_OBJECT_PATH))
        return std::string(g_variant_get_string(value.value, nullptr));
    return std::nullopt;
}

std::optional<std::string> Response::sessionHandle() {
    if (!ok()) return std::nullopt;
    auto handle = string("session_handle");
    if (!handle || !g_variant_is_object_path(handle->c_str())) {
        // Code 3 makes ok() false from here on, so a caller that tests the response later sees the
        // failure too.
        code = 3;
        error = noSessionError;
        return std::nullopt;
    }
    return handle;
}

std::shared_ptr<Connection> Connection::open() {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return nullptr;
    }
    // A connection of our own: closing it ends every session the portal keeps for us.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return nullptr;
    }
    // With this set, GLib would end the whole process when the bus connection closes.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    auto self = std::shared_ptr<Connection>(new Connection());
    self->bus_ = bus;
    self->context_ = g_main_context_new();
    self->loop_ = g_main_loop_new(self->context_, FALSE);
    // Request paths can't hold ':' or '.', so ":1.42" becomes "1_42", the form the portal uses in
    // them.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
    for (char& c : sender)
        if (c == '.') c = '_';
    self->senderPart_ = sender;
    // A plain pointer: a shared_ptr held by the thread would keep the connection alive, and the
    // destructor that stops the thread would never run.
    Connection* raw = self.get();
    self->thread_ = std::thread([raw] {
        // GLib delivers a signal to the context that was the thread's default when the
        // subscription was made, so this must come before any subscription.
        g_main_context_push_thread_default(raw->context_);
        g_main_loop_run(raw->loop_);
        g_main_context_pop_thread_default(raw->context_);
    });
    // Every request's answer, matched to its question by the request's path.
    raw->invoke([raw] {
        raw->responses_ = g_dbus_connection_signal_subscribe(
            raw->bus_, busName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* parameters,
               gpointer self) { static_cast<Connection*>(self)->requestAnswered(path, parameters); },
            raw, nullptr);
    });
    // Since invoke() has returned, the loop is known to be running. A g_main_loop_quit() from the
    // destructor can't come before g_main_loop_run() and be lost, which would leave join() waiting
    // for ever.
    return self;
}

Connection::~Connection() {
    if (responses_) unsubscribe(responses_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_main_loop_quit(loop_);
    // The thread uses loop_ and context_ until it ends, so both are released only after the join.
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(bus_);
}

void Connection::invoke(std::function<void()> fn) {
    std::promise<void> done;
    // Pointers to locals are enough, as this function doesn't return before the job has run.
    // Called on the connection's own thread, GLib runs the job at once instead of queueing it, so
    // a handler may subscribe without a deadlock.
    auto job = std::make_pair(&fn, &done);
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<decltype(job)*>(data);
            (*j->first)();
            j->second->set_value();
            return G_SOURCE_REMOVE;
        },
        &job);
    done.get_future().wait();
}

unsigned Connection::subscribe(const char* interface, const char* signal, SignalHandler handler, const char* path) {
    unsigned id = 0;
    // Lives on the heap because it outlasts this call; GLib frees it through deleteHandler once
    // the subscription has ended.
    auto* data = new SignalHandler(std::move(handler));
    // The subscription's callbacks run in the main context current where it is made: ours.
    invoke([&] {
        id = g_dbus_connection_signal_subscribe(bus_, busName, interface, signal, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                onSignal, data, deleteHandler);
    });
    return id;
}

unsigned Connection::watchPortalGone(std::function<void()> gone) {
    unsigned id = 0;
    auto* data = new SignalHandler([gone = std::move(gone)](const char*, GVariant* parameters) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const char* oldOwner = nullptr;
        // The signal carries name, old owner and new owner. ":1.30" as old owner means a running
        // portal left; an empty one means the name was only just taken, and nothing was lost. The
        // pointer borrows from `parameters`.
        g_variant_get_child(parameters, 1, "&s", &oldOwner);
        if (oldOwner && *oldOwner) gone();
    });
    invoke([&] {
        id = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                                "/org/freedesktop/DBus", busName, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, data,
                                                deleteHandler);
    });
    return id;
}

void Connection::unsubscribe(unsigned id) { g_dbus_connection_signal_unsubscribe(bus_, id); }

void Connection::flush() {
    invoke([] {});
}

void Connection::requestAnswered(const std::string& path, GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    Response response;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
    response.results = VariantRef(results);
    // Codes beyond the portal's three mean "ended some other way".
    if (response.code > 2) response.code = 2;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(path);
        if (it == pending_.end()) return;  // not ours, or given up on
        it->second = std::move(response);
    }
    // Several requests may be waiting on this one condition, so all are woken and each checks its
    // own slot.
    answered_.notify_all();
}

std::string Connection::token() {
    std::lock_guard lock(mutex_);
    // For process 812 the first token is "tarnwick_812_1". It ends up in an object path, which
    // allows only letters, digits and underscores between slashes.
    return "tarnwick_" + std::to_string(getpid()) + "_" + std::to_string(++tokens_);
}

uint32_t Connection::interfaceVersion(const char* interface) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, busName, objectPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return 0;
    }
    // Both the reply and the value unpacked from it are references of ours; the two holders
    // release them on each return below.
    VariantRef holder(reply);
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    VariantRef value(inner);
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return 0;
    return g_variant_get_uint32(inner);
}

Response Connection::request(const char* interface, const char* method, GVariant* parameters, const std::string& handleToken,
                             std::chrono::milliseconds limit) {
    const std::string expected = std::string(objectPath) + "/request/" + senderPart_ + "/" + handleToken;
    {
        std::lock_guard lock(mutex_);
        // Reserved before the call, because the answer may arrive before the call returns, and
        // requestAnswered() drops answers without a slot. The path is foretold from sender and
        // token, ending in "/request/1_42/tarnwick_812_1".
        pending_[expected];
    }
    Response failed;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, busName, objectPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
    std::string path = expected;
    if (!reply) {
        failed.error = error ? error->message : "no reply";
        g_clear_error(&error);
        std::lock_guard lock(mutex_);
        pending_.erase(expected);
        return failed;
    }
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    path = handle;
    g_variant_unref(reply);

    std::unique_lock lock(mutex_);
    if (path != expected) {
        // An older portal picks the path itself.
        pending_[path] = std::move(pending_[expected]);
        pending_.erase(expected);
    }
    // The slot is checked before sleeping, so an answer that is already there returns at once.
    // `limit` starts only here: with 60 seconds, the call and this wait can take 70 together.
    bool came = answered_.wait_for(lock, limit, [&] { return pending_[path].has_value(); });
    std::optional<Response> answer = std::move(pending_[path]);
    pending_.erase(path);
    // Released before the bus call below, which may block for seconds while requestAnswered()
    // needs the lock for other requests.
    lock.unlock();
    if (!came || !answer) {
        // Nobody will answer now: withdraw the question.
        callOn(path, "org.freedesktop.portal.Request", "Close");
        failed.error = "no answer";
        return failed;
    }
    return std::move(*answer);
}

bool Connection::call(const char* interface, const char* method, GVariant* parameters, std::string* errorText,
                      bool startPortal) {
    GError* error = nullptr;
    // No reply type is demanded, so any successful reply counts and its content is dropped.
    GVariant* reply = g_dbus_connection_call_sync(bus_, busName, objectPath, interface, method, parameters, nullptr,
                                                  startPortal ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  callTimeoutMs, nullptr, &error);
    if (!reply) {
        if (errorText) *errorText = error ? error->message : "no reply";
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void Connection::closeSession(const std::string& sessionPath) {
    if (!sessionPath.empty()) callOn(sessionPath, "org.freedesktop.portal.Session", "Close");
}

// Waits for the reply, up to callTimeoutMs, but ignores failure: the object may already be gone,
// which is what a Close is after.
void Connection::callOn(const std::string& path, const char* interface, const char* method) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, busName, path.c_str(), interface, method, nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace tarnwick::portal
