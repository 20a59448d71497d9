/*
 * Follows KWin's active window and open windows by loading a script into KWin that calls back over
 * the session bus. create() connects, registers the receiving object on a thread with its own main
 * loop, loads and starts the script, then waits for its first report; that order matters because
 * the script reports as soon as it runs. State::call() stores the reports under `mutex`, and the
 * query methods copy them out under the same lock before any matching with desktop entries. ~State
 * undoes the setup, also when create() gives up halfway.
 */
#include "insertion/kde/KWinWorkspace.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace tarnwick {

namespace {
constexpr const char* objectPath = "/org/tarnwick/KWinWindows";
constexpr const char* interfaceName = "org.tarnwick.KWinWindows";
// Applies to each blocking call separately. create() makes three of them in a row, so they alone
// can hold its caller for 15 seconds, before the wait for the first report.
constexpr int callTimeoutMs = 5000;

constexpr const char* introspection = R"(<node>
  <interface name="org.tarnwick.KWinWindows">
    <method name="Activated">
      <arg type="s" name="id" direction="in"/><arg type="s" name="desktopFile" direction="in"/>
      <arg type="s" name="windowClass" direction="in"/><arg type="s" name="caption" direction="in"/>
      <arg type="s" name="pid" direction="in"/>
    </method>
    <method name="Windows">
      <arg type="s" name="appIds" direction="in"/>
    </method>
  </interface>
</node>)";

// Runs inside KWin (5.27 names windows "clients"; 6 calls them windows). Everything goes as
// strings: KWin passes script numbers on as floating point.
std::string script(const std::string& service) {
    // `service` is spliced in as a quoted string. A window whose `normalWindow` is undefined still
    // counts, since only an explicit false drops it. The window list goes out before the first
    // active-window report, which is the one create() waits for.
    return R"(
(function () {
    var service = ")" +
           service + R"(", path = ")" + objectPath + R"(", iface = ")" + interfaceName + R"(";
    function text(v) { return v === undefined || v === null ? "" : String(v); }
    function report(w) {
        if (!w) { callDBus(service, path, iface, "Activated", "", "", "", "", "0"); return; }
        callDBus(service, path, iface, "Activated", text(w.internalId), text(w.desktopFileName),
                 text(w.resourceClass), text(w.caption), text(w.pid));
    }
    function windows() {
        var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
        var ids = [];
        for (var i = 0; i < list.length; ++i) {
            var w = list[i];
            if (w.normalWindow === false || w.skipTaskbar) continue;
            ids.push(text(w.desktopFileName) || text(w.resourceClass));
        }
        callDBus(service, path, iface, "Windows", ids.join("\n"));
    }
    (workspace.windowActivated || workspace.clientActivated).connect(report);
    (workspace.windowAdded || workspace.clientAdded).connect(windows);
    (workspace.windowRemoved || workspace.clientRemoved).connect(windows);
    windows();
    report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
})();
)";
}

// Gives null when the call fails, times out or answers with a type other than `replyType`; the
// error text is dropped. A reply that is not null belongs to the caller, who must unref it.
GVariant* callKWin(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.KWin", path, interface, method, parameters,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  callTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    return reply;
}
}  // namespace

struct KWinWorkspace::State {
    GDBusConnection* bus = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    unsigned registration = 0;
    std::string pluginName;
    std::filesystem::path scriptFile;

    mutable std::mutex mutex;
    std::condition_variable reported;
    // Set by the first Activated report, even one saying that no window is active, so an empty
    // desktop does not make create() time out.
    bool heard = false;
    std::optional<KWinWindow> active;
    std::vector<std::string> open;  // app ids of the windows open

    // Runs on a half-built State too, hence the tests before the steps. The script is unloaded
    // while the connection is still open, and the thread is joined before the members go, since
    // call() reaches them through a raw pointer.
    ~State() {
        if (bus && !pluginName.empty()) {
            if (GVariant* r = callKWin(bus, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                       g_variant_new("(s)", pluginName.c_str()), "(b)"))
                g_variant_unref(r);
        }
        if (!scriptFile.empty()) {
            std::error_code ignored;
            std::filesystem::remove(scriptFile, ignored);
        }
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (bus) g_dbus_connection_close_sync(bus, nullptr, nullptr);
        if (loop) {
            g_main_loop_quit(loop);
            if (thread.joinable()) thread.join();
            g_main_loop_unref(loop);
        }
        if (context) g_main_context_unref(context);
        if (bus) g_object_unref(bus);
    }

    void call(const char* method, GVariant* parameters) {
        std::lock_guard lock(mutex);
        if (std::string(method) == "Activated" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sssss)"))) {
            // The `&s` strings point into `parameters`, so they are copied into the window before
            // the handler returns. An empty id means no active window, and an empty or non-numeric
            // `pid` becomes 0.
            const char *id, *desktopFile, *windowClass, *caption, *pid;
            g_variant_get(parameters, "(&s&s&s&s&s)", &id, &desktopFile, &windowClass, &caption, &pid);
            if (!*id) active.reset();
            else active = KWinWindow{id, desktopFile, windowClass, caption, std::atoi(pid)};
            heard = true;
        } else if (std::string(method) == "Windows" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
            const char* list;
            g_variant_get(parameters, "(&s)", &list);
            open.clear();
            std::string all = list;
            // For a, two newlines and b, `at` goes 0, 2, 3 and 5, and `open` gets a and b. An
            // empty list passes through once and adds nothing.
            for (size_t at = 0; at <= all.size();) {
                size_t end = all.find('\n', at);
                if (end == std::string::npos) end = all.size();
                if (end > at) open.push_back(all.substr(at, end - at));
                at = end + 1;
            }
        }
        reported.notify_all();
    }
};

std::shared_ptr<KWinWorkspace> KWinWorkspace::create(std::string ownAppId, std::shared_ptr<DesktopEntries> entries,
                                                     std::chrono::milliseconds firstReport) {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!address) return nullptr;
    // From here on an early return drops the only reference to `state`, and its destructor undoes
    // what has been set up so far.
    auto state = std::make_shared<State>();
    // A connection of its own, not GLib's shared one, so ~State can close it without cutting off
    // other users of the session bus.
    state->bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    g_free(address);
    if (!state->bus) return nullptr;
    g_dbus_connection_set_exit_on_close(state->bus, FALSE);

    // KWin's scripting service, or this is not KWin.
    GVariant* owned =
        g_dbus_connection_call_sync(state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr);
    gboolean kwin = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &kwin);
        g_variant_unref(owned);
    }
    if (!kwin) return nullptr;

    // Our object, answered on a thread of our own so reports arrive while the program is busy.
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<unsigned> registered;
    State* raw = state.get();
    // The thread takes a raw pointer: a shared one would keep State alive until the thread ended,
    // while the thread ends only when ~State quits the loop.
    state->thread = std::thread([raw, &registered] {
        // GLib delivers an object's calls to the main context that was the thread default at
        // registration, so this comes before registering the object.
        g_main_context_push_thread_default(raw->context);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                static_cast<State*>(data)->call(method, parameters);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        unsigned id = node ? g_dbus_connection_register_object(raw->bus, objectPath, node->interfaces[0], &vtable, raw,
                                                               nullptr, nullptr)
                           : 0;
        if (node) g_dbus_node_info_unref(node);
        registered.set_value(id);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    state->registration = registered.get_future().get();
    if (!state->registration) return nullptr;

    // The script names our connection, which only this run has.
    const char* unique = g_dbus_connection_get_unique_name(state->bus);
    const char* runtime = g_get_user_runtime_dir();
    state->pluginName = "tarnwick-active-window-" + std::to_string(getpid());
    state->scriptFile = std::filesystem::path(runtime) / (state->pluginName + ".js");
    {
        std::ofstream out(state->scriptFile);
        out << script(unique);
        if (!out) return nullptr;
    }
    GVariant* loaded = callKWin(state->bus, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                g_variant_new("(ss)", state->scriptFile.c_str(), state->pluginName.c_str()), "(i)");
    if (!loaded) return nullptr;
    int scriptId = -1;
    g_variant_get(loaded, "(i)", &scriptId);
    g_variant_unref(loaded);
    if (scriptId < 0) return nullptr;
    // The reply to start is not checked: whether the script runs is judged by its first report
    // below.
    if (GVariant* started = callKWin(state->bus, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr))
        g_variant_unref(started);
    {
        // wait_for releases the mutex while waiting, so call() can take it. The predicate lets a
        // report that came before this line count at once, and keeps a Windows call, which
        // notifies too, from ending the wait.
        std::unique_lock lock(state->mutex);
        if (!state->reported.wait_for(lock, firstReport, [&] { return state->heard; })) return nullptr;
    }

    auto self = std::shared_ptr<KWinWorkspace>(new KWinWorkspace());
    self->state_ = state;
    self->ownAppId_ = std::move(ownAppId);
    self->entries_ = std::make_unique<WindowEntries>(
        entries ? std::move(entries) : std::make_shared<DesktopEntries>(DesktopEntries::standardFolders()));
    return self;
}

KWinWorkspace::~KWinWorkspace() = default;

std::optional<KWinWindow> KWinWorkspace::activeWindow() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

WindowApp KWinWindow::described(const std::string& ownAppId, WindowEntries& entries) const {
    WindowApp window{id,      appId(),      windowClass,
                     caption, std::nullopt, isOwnClass(appId(), ownAppId) || isOwnClass(windowClass, ownAppId)};
    if (!window.own) window.entry = entries.match(appId(), windowClass.empty() ? appId() : windowClass);
    return window;
}

std::optional<RunningApp> KWinWorkspace::focusedApplication() {
    auto window = activeWindow();
    if (!window) return std::nullopt;
    return window->described(ownAppId_, *entries_).app(ownAppId_);
}

bool KWinWorkspace::isActive(const RunningApp& app) {
    auto window = activeWindow();
    // Compares window ids, so another window of the same application does not count.
    return window && window->id == app.identifier;
}

std::optional<FocusedProcess> KWinWorkspace::focusedProcess() {
    auto window = activeWindow();
    if (!window) return std::nullopt;
    // Process id and terminal flag come from one snapshot, so a change of focus in between cannot
    // mix two windows. The process id is 0 when the script gave none.
    return FocusedProcess{window->pid, window->described(ownAppId_, *entries_).terminal()};
}

std::vector<std::string> KWinWorkspace::runningApplications() {
    std::vector<std::string> open;
    {
        // Copied out so the lock is not held during matching, which may reread the desktop
        // entries; reports would have to wait for it on the loop thread meanwhile.
        std::lock_guard lock(state_->mutex);
        open = state_->open;
    }
    std::vector<WindowApp> windows;
    // The script sends one name per window, so it serves as both desktop file name and class. Id,
    // caption and process id stay blank, as only the application's name is used.
    for (auto& id : open) windows.push_back(KWinWindow{"", id, id, "", 0}.described(ownAppId_, *entries_));
    return applicationNames(windows, ownAppId_);
}

}  // namespace tarnwick
