#include "insertion/AtspiSelection.h"

// Only the protocol's numbering of states and roles: no accessibility library is linked. Such a
// library sets up its connections to applications on the process's default GLib context, which
// the UI thread runs, and then two threads dispatch one connection: a reply meant for one of our
// calls can be taken by the UI thread inside an event handler, which then waits for ever.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

namespace atspi {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* textInterface = "org.a11y.atspi.Text";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// How many characters before the caret are read: enough to see the end of a word or sentence.
constexpr int charactersBeforeCaret = 8;
// Bounds of the search for the focused object: windows of one application, nodes visited, and
// children of one node (a big table or list: its cells do not take text focus).
constexpr int maxWindows = 64;
constexpr int maxNodes = 3000;
constexpr int maxChildren = 500;
// No single call waits longer than this, whatever time the query has left.
constexpr int maxCallMs = 2000;

struct Object {
    std::string bus, path;
};

struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using Cancellable = std::shared_ptr<GCancellable>;

struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using Reply = std::unique_ptr<GVariant, VariantUnref>;

bool has(uint64_t states, AtspiStateType state) { return (states >> static_cast<unsigned>(state)) & 1u; }

// The D-Bus calls of one query: each bounded by what is left of the query's time, and all cut
// short at once when the main thread stops waiting (the cancellable).
class Calls {
public:
    Calls(GCancellable* cancel, Deadline deadline) : cancel_(cancel), deadline_(deadline) {}

    bool over() const { return g_cancellable_is_cancelled(cancel_) || SteadyClock::now() >= deadline_; }
    GCancellable* cancellable() const { return cancel_; }

    // The reply of a method call, or nothing (an error, no answer in time, cancelled).
    Reply call(GDBusConnection* bus, const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType, bool autoStart = false) const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now()).count();
        if (!bus || left <= 0 || g_cancellable_is_cancelled(cancel_)) {
            if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, destination, path, interface, method, parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
            autoStart ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(std::min<long long>(left, maxCallMs)), cancel_, &error);
        g_clear_error(&error);
        return Reply(reply);
    }

    Reply call(GDBusConnection* bus, const Object& o, const char* interface, const char* method, GVariant* parameters,
               const char* replyType) const {
        return call(bus, o.bus.c_str(), o.path.c_str(), interface, method, parameters, replyType);
    }

    // A property's value, unwrapped from its variant.
    Reply property(GDBusConnection* bus, const Object& o, const char* interface, const char* name) const {
        auto reply = call(bus, o, propertiesInterface, "Get", g_variant_new("(ss)", interface, name), "(v)");
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return Reply(value);
    }

private:
    GCancellable* cancel_;
    Deadline deadline_;
};

// Accessible objects as the protocol describes them.
class Tree {
public:
    Tree(GDBusConnection* bus, const Calls& calls) : bus_(bus), calls_(calls) {}

    std::optional<uint64_t> states(const Object& o) const {
        auto reply = calls_.call(bus_, o, accessibleInterface, "GetState", nullptr, "(au)");
        if (!reply) return std::nullopt;
        GVariant* array = g_variant_get_child_value(reply.get(), 0);
        gsize n = 0;
        const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(array, &n, sizeof(guint32)));
        uint64_t bits = 0;
        if (n > 0) bits |= words[0];
        if (n > 1) bits |= uint64_t(words[1]) << 32;
        g_variant_unref(array);
        return bits;
    }

    std::optional<uint32_t> role(const Object& o) const {
        auto reply = calls_.call(bus_, o, accessibleInterface, "GetRole", nullptr, "(u)");
        if (!reply) return std::nullopt;
        guint32 role = 0;
        g_variant_get(reply.get(), "(u)", &role);
        return role;
    }

    std::optional<int> childCount(const Object& o) const {
        auto value = calls_.property(bus_, o, accessibleInterface, "ChildCount");
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
        return g_variant_get_int32(value.get());
    }

    std::vector<Object> children(const Object& o) const {
        std::vector<Object> out;
        auto reply = calls_.call(bus_, o, accessibleInterface, "GetChildren", nullptr, "(a(so))");
        if (!reply) {
            // Not every toolkit answers for all children at once (Qt): one by one, then.
            int count = std::min(childCount(o).value_or(0), maxChildren);
            for (int i = 0; i < count && !calls_.over(); ++i) {
                auto child = calls_.call(bus_, o, accessibleInterface, "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
                if (!child) continue;
                const gchar* bus = nullptr;
                const gchar* path = nullptr;
                g_variant_get(child.get(), "((&s&o))", &bus, &path);
                if (std::string(path) != "/org/a11y/atspi/null") out.push_back({bus, path});
            }
            return out;
        }
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(a(so))", &iter);
        const gchar* bus = nullptr;
        const gchar* path = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
            if (std::string(path) == "/org/a11y/atspi/null") continue;
            out.push_back({bus, path});
        }
        g_variant_iter_free(iter);
        return out;
    }

    // Whether the object offers the Text interface (a page tab or a panel can hold the focus
    // state too, beside the text field that really has it).
    bool hasText(const Object& o) const {
        auto reply = calls_.call(bus_, o, accessibleInterface, "GetInterfaces", nullptr, "(as)");
        if (!reply) return false;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        const gchar* name = nullptr;
        bool found = false;
        while (g_variant_iter_next(iter, "&s", &name))
            if (std::string(name) == textInterface) found = true;
        g_variant_iter_free(iter);
        return found;
    }

    std::optional<int> caretOffset(const Object& o) const {
        auto value = calls_.property(bus_, o, textInterface, "CaretOffset");
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
        return g_variant_get_int32(value.get());
    }

    int selectionCount(const Object& o) const {
        auto reply = calls_.call(bus_, o, textInterface, "GetNSelections", nullptr, "(i)");
        gint32 n = 0;
        if (reply) g_variant_get(reply.get(), "(i)", &n);
        return n;
    }

    std::optional<std::pair<int, int>> selection(const Object& o, int i) const {
        auto reply = calls_.call(bus_, o, textInterface, "GetSelection", g_variant_new("(i)", i), "(ii)");
        if (!reply) return std::nullopt;
        gint32 start = 0, end = 0;
        g_variant_get(reply.get(), "(ii)", &start, &end);
        return std::pair<int, int>(std::min(start, end), std::max(start, end));
    }

    std::optional<std::string> text(const Object& o, int start, int end) const {
        auto reply = calls_.call(bus_, o, textInterface, "GetText", g_variant_new("(ii)", start, end), "(s)");
        if (!reply) return std::nullopt;
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        return std::string(text ? text : "");
    }

    // The process behind a connection to the accessibility bus.
    std::optional<int> processOf(const std::string& bus) const {
        auto reply = calls_.call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
        if (!reply) return std::nullopt;
        guint32 pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        return static_cast<int>(pid);
    }

    const Calls& calls() const { return calls_; }

private:
    GDBusConnection* bus_;
    const Calls& calls_;
};

bool isSecret(const Tree& tree, const Object& o) {
    auto role = tree.role(o);
    return role && *role == ATSPI_ROLE_PASSWORD_TEXT;
}

// The last few characters before the caret, or before the selection when there is one ("" at
// the start of the text); nothing when the object has no text, or hides it (a password).
std::optional<std::string> textBeforeCaretOf(const Tree& tree, const Object& o) {
    if (isSecret(tree, o)) return std::nullopt;
    auto caret = tree.caretOffset(o);
    if (!caret || *caret < 0) return std::nullopt;
    int end = *caret;
    // A paste replaces the selection: what counts is what stands before it.
    if (tree.selectionCount(o) > 0)
        if (auto range = tree.selection(o, 0); range && range->second > range->first) end = range->first;
    return tree.text(o, std::max(0, end - charactersBeforeCaret), end);
}

std::optional<std::string> selectionOf(const Tree& tree, const Object& o) {
    if (isSecret(tree, o)) return std::nullopt;
    std::optional<std::string> out;
    int count = std::min(tree.selectionCount(o), 16);
    for (int i = 0; i < count; ++i) {
        auto range = tree.selection(o, i);
        if (!range || range->second <= range->first) continue;
        if (auto chunk = tree.text(o, range->first, range->second)) {
            if (out) out->append("\n");
            out = out.value_or("") + *chunk;
        }
    }
    return out;
}

// Containers a focused text field never sits in: skipping them spares a walk through every
// menu item of an office suite.
bool holdsNoTextField(uint32_t role) {
    return role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU ||
           role == ATSPI_ROLE_TOOL_TIP;
}

// The application with the active window, as window events report it.
struct ActiveWindow {
    std::mutex mutex;
    std::optional<AtspiSelection::App> app;
};

// The worker thread's own state: its connections and what it learnt about applications.
class AtspiSession {
public:
    ~AtspiSession() {
        if (a11y_ && subscription_) g_dbus_connection_signal_unsubscribe(a11y_, subscription_);
        if (a11y_) g_object_unref(a11y_);
        if (session_) g_object_unref(session_);
    }

    // From now on, `active` follows the windows that applications report activated and
    // deactivated; it starts from the application whose window is active now.
    void follow(std::shared_ptr<ActiveWindow> active, const Calls& calls) {
        active_ = std::move(active);
        if (!connectAccessibilityBus(calls)) return;
        Tree tree(a11y_, calls);
        auto now = scanActive(tree);
        std::lock_guard lock(active_->mutex);
        if (!active_->app) active_->app = now;
    }

    std::optional<std::string> read(int pid, bool selection, const Calls& calls) {
        if (!connectAccessibilityBus(calls)) return std::nullopt;
        Tree tree(a11y_, calls);
        auto focused = findFocused(tree, pid);
        if (!focused) return std::nullopt;
        return selection ? selectionOf(tree, *focused) : textBeforeCaretOf(tree, *focused);
    }

    std::optional<bool> toolkitAccessibility(std::optional<bool> set, const Calls& calls) {
        if (!connectSession(calls)) return std::nullopt;
        if (set) {
            auto done = calls.call(session_, "org.a11y.Bus", "/org/a11y/bus", propertiesInterface, "Set",
                                   g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(*set)),
                                   nullptr, true);
            if (!done) return std::nullopt;
        }
        auto reply = calls.call(session_, "org.a11y.Bus", "/org/a11y/bus", propertiesInterface, "Get",
                                g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)", true);
        if (!reply) return std::nullopt;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        std::optional<bool> on;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value);
        g_variant_unref(value);
        return on;
    }

private:
    static GDBusConnection* open(const char* address, const Calls& calls) {
        GError* error = nullptr;
        GDBusConnection* c =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, calls.cancellable(), &error);
        g_clear_error(&error);
        if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
        return c;
    }

    static bool usable(GDBusConnection*& c) {
        if (c && g_dbus_connection_is_closed(c)) {
            g_object_unref(c);
            c = nullptr;
        }
        return c != nullptr;
    }

    // A private connection to the session bus: the process's shared one belongs to whoever
    // else uses GDBus here.
    bool connectSession(const Calls& calls) {
        if (usable(session_)) return true;
        if (calls.over()) return false;
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, calls.cancellable(), &error);
        g_clear_error(&error);
        if (!address) return false;
        session_ = open(address, calls);
        g_free(address);
        return session_ != nullptr;
    }

    bool connectAccessibilityBus(const Calls& calls) {
        if (usable(a11y_)) return true;
        if (!connectSession(calls)) return false;
        auto reply =
            calls.call(session_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", true);
        if (!reply) return false;
        const gchar* address = nullptr;
        g_variant_get(reply.get(), "(&s)", &address);
        if (!address || !*address) return false;
        a11y_ = open(address, calls);
        processes_.clear();
        lastFocused_.clear();
        subscription_ = 0;
        if (a11y_ && active_) subscribeToWindows(calls);
        return a11y_ != nullptr;
    }

    // Applications only send the events somebody asked the registry for.
    void subscribeToWindows(const Calls& calls) {
        subscription_ = g_dbus_connection_signal_subscribe(a11y_, nullptr, "org.a11y.atspi.Event.Window", nullptr, nullptr,
                                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &windowEvent, this, nullptr);
        for (const char* event : {"window:activate", "window:deactivate"})
            calls.call(a11y_, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                       "RegisterEvent", g_variant_new("(s@as)", event, g_variant_new_strv(nullptr, 0)), nullptr);
    }

    // Runs on the worker thread, whose context the subscription was made on.
    static void windowEvent(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                            GVariant*, gpointer data) {
        auto* self = static_cast<AtspiSession*>(data);
        if (!self->active_ || !sender) return;
        const std::string what = member ? member : "";
        if (what != "Activate" && what != "Deactivate") return;
        Cancellable cancel(g_cancellable_new(), Unref());
        Calls calls(cancel.get(), SteadyClock::now() + std::chrono::milliseconds(maxCallMs));
        Tree tree(self->a11y_, calls);
        auto pid = self->processOf(tree, sender);
        if (!pid || *pid == 0) return;
        std::lock_guard lock(self->active_->mutex);
        auto& app = self->active_->app;
        if (what == "Activate") app = AtspiSelection::App{*pid, app && app->pid == *pid ? app->name : ""};
        else if (app && app->pid == *pid) app.reset();
    }

    // The application with an active window right now, for a start before any event came.
    std::optional<AtspiSelection::App> scanActive(const Tree& tree) {
        Object desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
        for (auto& app : tree.children(desktop)) {
            if (tree.calls().over()) break;
            auto pid = processOf(tree, app.bus);
            if (!pid || *pid == getpid()) continue;
            auto windows = tree.children(app);
            for (size_t i = 0; i < windows.size() && i < size_t(maxWindows); ++i) {
                auto states = tree.states(windows[i]);
                if (!states || !has(*states, ATSPI_STATE_ACTIVE)) continue;
                std::string name;
                if (auto value = tree.calls().property(a11y_, app, accessibleInterface, "Name");
                    value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
                    name = g_variant_get_string(value.get(), nullptr);
                return AtspiSelection::App{*pid, name};
            }
        }
        return std::nullopt;
    }

    std::optional<int> processOf(const Tree& tree, const std::string& bus) {
        // Unique connection names are never reused: what was learnt stays true.
        if (auto it = processes_.find(bus); it != processes_.end()) return it->second;
        auto pid = tree.processOf(bus);
        if (pid) processes_[bus] = *pid;
        return pid;
    }

    // The focused object of the process `pid`; with pid 0 (a desktop that does not say whose
    // window is focused), of the application whose window is active, or failing that of
    // whichever application holds a focused object. Never this program itself.
    std::optional<Object> findFocused(const Tree& tree, int pid) {
        Object desktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
        std::vector<Object> apps;
        for (auto& app : tree.children(desktop)) {
            if (tree.calls().over()) return std::nullopt;
            auto process = processOf(tree, app.bus);
            if (!process) continue;
            if (pid > 0 ? *process != pid : *process == getpid()) continue;
            apps.push_back(app);
        }
        if (pid > 0) {
            for (auto& app : apps)
                if (auto found = focusedIn(tree, app, false)) return found;
            return std::nullopt;
        }
        for (auto& app : apps)
            if (auto found = focusedIn(tree, app, true)) return found;
        for (auto& app : apps)
            if (auto found = focusedIn(tree, app, false)) return found;
        return std::nullopt;
    }

    // Depth-first through the showing part of the application's tree, the active window first.
    // With `activeOnly`, nothing unless one of its windows is the active one.
    std::optional<Object> focusedIn(const Tree& tree, const Object& app, bool activeOnly) {
        std::vector<Object> active, others;
        auto windows = tree.children(app);
        for (size_t i = 0; i < windows.size() && i < size_t(maxWindows); ++i) {
            auto states = tree.states(windows[i]);
            if (!states) continue;
            if (has(*states, ATSPI_STATE_ACTIVE)) active.push_back(windows[i]);
            else if (has(*states, ATSPI_STATE_SHOWING)) others.push_back(windows[i]);
        }
        if (activeOnly && active.empty()) return std::nullopt;

        // What had the focus last time usually still has it: one call instead of a walk.
        if (auto last = lastFocused_.find(app.bus); last != lastFocused_.end()) {
            auto states = tree.states(last->second);
            if (states && has(*states, ATSPI_STATE_FOCUSED) && has(*states, ATSPI_STATE_SHOWING) &&
                tree.hasText(last->second))
                return last->second;
            lastFocused_.erase(last);
        }

        std::vector<Object> stack;
        for (auto it = others.rbegin(); it != others.rend(); ++it) stack.push_back(*it);
        for (auto it = active.rbegin(); it != active.rend(); ++it) stack.push_back(*it);  // searched first
        int visited = 0;
        while (!stack.empty() && visited < maxNodes && !tree.calls().over()) {
            Object node = std::move(stack.back());
            stack.pop_back();
            ++visited;
            auto states = tree.states(node);
            if (!states) continue;
            // Qt marks the current page tab focused as well as the editor under it: only an
            // object with text counts, and the search goes on past (and into) any other.
            if (has(*states, ATSPI_STATE_FOCUSED) && tree.hasText(node)) {
                lastFocused_[app.bus] = node;
                return node;
            }
            if (!has(*states, ATSPI_STATE_SHOWING) && !has(*states, ATSPI_STATE_ACTIVE)) continue;
            auto count = tree.childCount(node);
            if (!count || *count <= 0 || *count > maxChildren) continue;
            if (auto role = tree.role(node); role && holdsNoTextField(*role)) continue;
            auto children = tree.children(node);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
        }
        return std::nullopt;
    }

    GDBusConnection* session_ = nullptr;
    GDBusConnection* a11y_ = nullptr;
    std::shared_ptr<ActiveWindow> active_;
    guint subscription_ = 0;
    std::map<std::string, int> processes_;
    std::map<std::string, Object> lastFocused_;
};

}  // namespace atspi

using atspi::ActiveWindow;
using atspi::AtspiSession;
using atspi::Calls;
using atspi::Cancellable;
using atspi::Deadline;
using atspi::SteadyClock;
using atspi::Unref;

// One request to the worker thread.
struct AtspiSelection::Job {
    Cancellable cancel;
    Deadline deadline;
    std::function<void(AtspiSession&, const Calls&)> run;
};

// The worker thread and its queue of requests. The thread keeps what it uses alive by itself, so
// one that is still finishing a request when the program lets go of it is left to end on its own.
struct AtspiSelection::Worker {
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::shared_ptr<Job>> jobs;
        std::shared_ptr<Job> current;
        bool stopping = false;
        // Answers go to the main queue while it is there.
        MainQueue* queue = nullptr;
        // The worker's own GLib context: it sleeps in it, so events are handled between requests.
        GMainContext* context = g_main_context_new();
        std::shared_ptr<ActiveWindow> active;  // set once windows are followed

        ~Shared() { g_main_context_unref(context); }
        void wakeUp() {
            wake.notify_all();
            g_main_context_wakeup(context);
        }

        void post(std::function<void()> fn) {
            std::lock_guard lock(mutex);
            if (queue) queue->post(std::move(fn));
        }
    };

    explicit Worker(MainQueue& queue) : shared(std::make_shared<Shared>()) {
        shared->queue = &queue;
        thread = std::thread([shared = shared] { loop(*shared); });
    }

    ~Worker() {
        bool idle;
        {
            std::lock_guard lock(shared->mutex);
            shared->stopping = true;
            shared->queue = nullptr;
            for (auto& job : shared->jobs) g_cancellable_cancel(job->cancel.get());
            if (shared->current) g_cancellable_cancel(shared->current->cancel.get());
            idle = !shared->current;
        }
        shared->wakeUp();
        // Never wait for a request in flight: cancelled, it ends by itself.
        if (idle) thread.join();
        else thread.detach();
    }

    void push(std::shared_ptr<Job> job) {
        {
            std::lock_guard lock(shared->mutex);
            shared->jobs.push_back(std::move(job));
        }
        shared->wakeUp();
    }

    static void loop(Shared& shared) {
        // Whatever GDBus schedules for our connections lands on this thread's own context,
        // never on the default one that the UI runs.
        GMainContext* context = shared.context;
        g_main_context_push_thread_default(context);
        {
            AtspiSession session;
            for (;;) {
                std::shared_ptr<Job> job;
                {
                    std::unique_lock lock(shared.mutex);
                    if (shared.stopping) break;
                    if (shared.jobs.empty()) {
                        // Until a request comes (its push wakes the context up), handle events.
                        lock.unlock();
                        g_main_context_iteration(context, TRUE);
                        continue;
                    }
                    job = std::move(shared.jobs.front());
                    shared.jobs.pop_front();
                    shared.current = job;
                }
                job->run(session, Calls(job->cancel.get(), job->deadline));
                while (g_main_context_iteration(context, FALSE)) {
                }
                std::lock_guard lock(shared.mutex);
                shared.current.reset();
            }
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    std::shared_ptr<Shared> shared;
    std::thread thread;
};

AtspiSelection::AtspiSelection(MainQueue& queue) : queue_(queue) {}

AtspiSelection::~AtspiSelection() = default;

namespace {

// An answer given once: by the worker, or by the time limit, whichever comes first. Both run on
// the main queue.
template <typename T>
struct Answer {
    std::function<void(std::optional<T>)> done;
    bool given = false;
    void give(std::optional<T> value) {
        if (given) return;
        given = true;
        if (done) done(std::move(value));
    }
    // No answer. Not give(std::nullopt): GCC 12 takes the move of that empty value for a read of
    // uninitialised memory.
    void giveUp() {
        if (given) return;
        given = true;
        if (done) done(std::nullopt);
    }
};

}  // namespace

void AtspiSelection::selectedText(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done) {
    ask(pid, limit, Read::selection, std::move(done));
}

void AtspiSelection::textBeforeCaret(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done) {
    ask(pid, limit, Read::beforeCaret, std::move(done));
}

void AtspiSelection::ask(int pid, Seconds limit, Read read, std::function<void(std::optional<std::string>)> done) {
    if (!worker_) worker_ = std::make_shared<Worker>(queue_);
    auto answer = std::make_shared<Answer<std::string>>(Answer<std::string>{std::move(done)});
    auto job = std::make_shared<Job>();
    job->cancel = Cancellable(g_cancellable_new(), Unref());
    job->deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(limit);
    std::weak_ptr<Worker::Shared> weak = worker_->shared;
    job->run = [weak, pid, read, answer](AtspiSession& session, const Calls& calls) {
        auto text = session.read(pid, read == Read::selection, calls);
        if (auto shared = weak.lock()) shared->post([answer, text = std::move(text)] { answer->give(text); });
    };
    worker_->push(job);
    // Late: the worker's calls are cut short and the caller goes on without the text.
    queue_.after(limit, [answer, cancel = job->cancel] {
        g_cancellable_cancel(cancel.get());
        answer->giveUp();
    });
}

std::optional<AtspiSelection::App> AtspiSelection::activeApplication() {
    if (!worker_) worker_ = std::make_shared<Worker>(queue_);
    auto& shared = *worker_->shared;
    std::shared_ptr<ActiveWindow> active;
    {
        std::lock_guard lock(shared.mutex);
        active = shared.active;
    }
    if (!active) {
        active = std::make_shared<ActiveWindow>();
        {
            std::lock_guard lock(shared.mutex);
            shared.active = active;
        }
        auto job = std::make_shared<Job>();
        job->cancel = Cancellable(g_cancellable_new(), Unref());
        job->deadline = SteadyClock::now() + std::chrono::seconds(5);
        job->run = [active](AtspiSession& session, const Calls& calls) { session.follow(active, calls); };
        worker_->push(job);
    }
    std::lock_guard lock(active->mutex);
    return active->app;
}

void AtspiSelection::toolkitAccessibility(std::optional<bool> set, Seconds limit,
                                          std::function<void(std::optional<bool>)> done) {
    if (!worker_) worker_ = std::make_shared<Worker>(queue_);
    auto answer = std::make_shared<Answer<bool>>(Answer<bool>{std::move(done)});
    auto job = std::make_shared<Job>();
    job->cancel = Cancellable(g_cancellable_new(), Unref());
    job->deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(limit);
    std::weak_ptr<Worker::Shared> weak = worker_->shared;
    job->run = [weak, set, answer](AtspiSession& session, const Calls& calls) {
        auto on = session.toolkitAccessibility(set, calls);
        if (auto shared = weak.lock()) shared->post([answer, on] { answer->give(on); });
    };
    worker_->push(job);
    queue_.after(limit, [answer, cancel = job->cancel] {
        g_cancellable_cancel(cancel.get());
        answer->giveUp();
    });
}

}  // namespace tarnwick
