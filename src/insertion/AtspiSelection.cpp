#include "insertion/AtspiSelection.h"

#include <atspi/atspi.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

namespace {

struct Unref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using Ref = std::unique_ptr<AtspiAccessible, Unref>;

bool hasState(AtspiAccessible* node, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(node);
    if (!set) return false;
    bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

std::optional<std::string> selectionOf(AtspiAccessible* node) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (!text) return std::nullopt;
    std::optional<std::string> out;
    GError* error = nullptr;
    gint count = atspi_text_get_n_selections(text, &error);
    g_clear_error(&error);
    for (gint i = 0; i < count && i < 16; ++i) {
        AtspiRange* range = atspi_text_get_selection(text, i, &error);
        g_clear_error(&error);
        if (!range) continue;
        if (range->end_offset > range->start_offset) {
            gchar* chunk = atspi_text_get_text(text, range->start_offset, range->end_offset, &error);
            g_clear_error(&error);
            if (chunk) {
                if (out) out->append("\n");
                out = out.value_or("") + chunk;
                g_free(chunk);
            }
        }
        g_free(range);
    }
    g_object_unref(text);
    return out;
}

// The last few characters before the caret, or before the selection when there is one ("" at
// the start of the text); nothing when the object has no text or no caret.
std::optional<std::string> textBeforeCaretOf(AtspiAccessible* node) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (!text) return std::nullopt;
    std::optional<std::string> out;
    GError* error = nullptr;
    gint caret = atspi_text_get_caret_offset(text, &error);
    g_clear_error(&error);
    // A paste replaces the selection: what counts is what stands before it.
    if (atspi_text_get_n_selections(text, &error) > 0 && !error) {
        if (AtspiRange* range = atspi_text_get_selection(text, 0, &error)) {
            if (!error && range->end_offset > range->start_offset) caret = range->start_offset;
            g_free(range);
        }
    }
    g_clear_error(&error);
    if (caret >= 0) {
        gchar* chunk = atspi_text_get_text(text, caret > 8 ? caret - 8 : 0, caret, &error);
        if (!error && chunk) out = std::string(chunk);
        g_free(chunk);
    }
    g_clear_error(&error);
    g_object_unref(text);
    return out;
}

// Depth-first through the showing part of the application's tree, the active window first,
// looking for the focused object, then reads it. Bounded in nodes and time.
std::optional<std::string> readFocused(AtspiAccessible* app, std::chrono::steady_clock::time_point deadline,
                                       std::optional<std::string> (*read)(AtspiAccessible*)) {
    std::vector<Ref> stack;
    GError* error = nullptr;
    gint windows = atspi_accessible_get_child_count(app, &error);
    g_clear_error(&error);
    std::vector<Ref> active, others;
    for (gint i = 0; i < windows && i < 64; ++i) {
        Ref w(atspi_accessible_get_child_at_index(app, i, &error));
        g_clear_error(&error);
        if (!w) continue;
        (hasState(w.get(), ATSPI_STATE_ACTIVE) ? active : others).push_back(std::move(w));
    }
    for (auto& w : others) stack.push_back(std::move(w));
    for (auto& w : active) stack.push_back(std::move(w));  // searched first
    int visited = 0;
    while (!stack.empty() && visited < 3000 && std::chrono::steady_clock::now() < deadline) {
        Ref node = std::move(stack.back());
        stack.pop_back();
        ++visited;
        if (hasState(node.get(), ATSPI_STATE_FOCUSED)) return read(node.get());
        if (!hasState(node.get(), ATSPI_STATE_SHOWING) && visited > 1) continue;
        gint children = atspi_accessible_get_child_count(node.get(), &error);
        g_clear_error(&error);
        if (children > 500) continue;  // a big table or list: its cells do not take text focus
        for (gint i = children - 1; i >= 0; --i) {
            Ref child(atspi_accessible_get_child_at_index(node.get(), i, &error));
            g_clear_error(&error);
            if (child) stack.push_back(std::move(child));
        }
    }
    return std::nullopt;
}

// Whether one of the application's windows is the active one.
bool hasActiveWindow(AtspiAccessible* app) {
    GError* error = nullptr;
    gint windows = atspi_accessible_get_child_count(app, &error);
    g_clear_error(&error);
    for (gint i = 0; i < windows && i < 64; ++i) {
        Ref w(atspi_accessible_get_child_at_index(app, i, &error));
        g_clear_error(&error);
        if (w && hasState(w.get(), ATSPI_STATE_ACTIVE)) return true;
    }
    return false;
}

// Reads the focused object of the process `pid`; with pid 0 (a desktop that does not say
// whose window is focused), of the application whose window is active, or failing that of
// whichever application holds the focused object. Never this program itself.
std::optional<std::string> query(int pid, std::chrono::steady_clock::time_point deadline,
                                 std::optional<std::string> (*read)(AtspiAccessible*)) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    g_clear_error(&error);
    std::vector<Ref> apps;
    for (gint i = 0; i < count && std::chrono::steady_clock::now() < deadline; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
        g_clear_error(&error);
        if (!app) continue;
        guint appPid = atspi_accessible_get_process_id(app.get(), &error);
        g_clear_error(&error);
        if (pid > 0 ? static_cast<int>(appPid) != pid : static_cast<int>(appPid) == getpid()) continue;
        // Our GLib context sees the application's events, but ask afresh anyway: a stale
        // cached focus would read the wrong field.
        atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
        atspi_accessible_clear_cache(app.get());
        if (pid > 0) {
            if (auto text = readFocused(app.get(), deadline, read)) return text;
        } else {
            apps.push_back(std::move(app));
        }
    }
    if (pid > 0) return std::nullopt;
    for (auto& app : apps)
        if (std::chrono::steady_clock::now() < deadline && hasActiveWindow(app.get()))
            return readFocused(app.get(), deadline, read);
    for (auto& app : apps) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (auto text = readFocused(app.get(), deadline, read)) return text;
    }
    return std::nullopt;
}

}  // namespace

struct AtspiSelection::Worker {
    // The application with the active window, once followed.
    std::mutex mutex;
    std::optional<App> active;
    bool following = false;  // guarded by mutex
    AtspiEventListener* listener = nullptr;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::atomic<bool> busy{false};
    std::atomic<bool> ready{false};

    Worker() {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        // Connecting to the accessibility bus can take a while: never on the caller's thread.
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            if (atspi_init() >= 0) {
                atspi_set_main_context(context);
                atspi_set_timeout(1000, 1000);
                ready = true;
            }
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }
    ~Worker() {
        if (listener) {
            // Deregistered on the worker's thread, which dispatches its events, before the
            // worker goes: no later event may reach it.
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            run([this, done] {
                GError* error = nullptr;
                for (const char* type : {"window:activate", "window:deactivate"})
                    atspi_event_listener_deregister(listener, type, &error), g_clear_error(&error);
                g_object_unref(listener);
                listener = nullptr;
                done->set_value();
            });
            finished.wait_for(std::chrono::seconds(2));
        }
        g_main_loop_quit(loop);
        if (thread.joinable()) thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
    void run(std::function<void()> job) {
        auto* heap = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

namespace {

// The process behind an accessible object: one question to the bus, not a walk up its tree.
std::optional<AtspiSelection::App> appOf(AtspiAccessible* node) {
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(node, &error);
    bool failed = error != nullptr;
    g_clear_error(&error);
    if (failed || pid == 0) return std::nullopt;
    return AtspiSelection::App{static_cast<int>(pid), ""};
}

void windowEvent(AtspiEvent* event, void* data) {
    auto* worker = static_cast<AtspiSelection::Worker*>(data);
    if (!event) return;
    if (event->source && event->type) {
        const std::string type = event->type;
        auto app = appOf(event->source);
        std::lock_guard lock(worker->mutex);
        if (type == "window:activate" && app) worker->active = app;
        else if (type == "window:deactivate" && app && worker->active && worker->active->pid == app->pid)
            worker->active.reset();
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// The application with an active window right now, for a start before any event came.
std::optional<AtspiSelection::App> scanActive() {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    g_clear_error(&error);
    for (gint i = 0; i < count && i < 256; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
        g_clear_error(&error);
        if (app && hasActiveWindow(app.get())) {
            auto found = appOf(app.get());
            if (found) {
                gchar* name = atspi_accessible_get_name(app.get(), &error);
                g_clear_error(&error);
                if (name) found->name = name;
                g_free(name);
            }
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace

// One thread for all of the program's accessibility traffic: the library keeps one connection
// and one main context for the whole process.
std::shared_ptr<AtspiSelection::Worker> sharedWorker() {
    static std::mutex mutex;
    static std::weak_ptr<AtspiSelection::Worker> shared;
    std::lock_guard lock(mutex);
    auto worker = shared.lock();
    if (!worker) shared = worker = std::make_shared<AtspiSelection::Worker>();
    return worker;
}

AtspiSelection::AtspiSelection(MainQueue& queue) : queue_(queue) {}

std::optional<AtspiSelection::App> AtspiSelection::activeApplication() {
    if (!worker_) worker_ = sharedWorker();
    Worker* worker = worker_.get();
    std::lock_guard lock(worker->mutex);
    if (!worker->following) {
        worker->following = true;
        worker->run([worker] {
            if (!worker->ready) return;
            worker->listener = atspi_event_listener_new(&windowEvent, worker, nullptr);
            GError* error = nullptr;
            for (const char* type : {"window:activate", "window:deactivate"})
                atspi_event_listener_register(worker->listener, type, &error), g_clear_error(&error);
            auto now = scanActive();
            std::lock_guard lock(worker->mutex);
            if (!worker->active) worker->active = now;
        });
    }
    return worker->active;
}

AtspiSelection::~AtspiSelection() {
    // A worker stuck in a call that never returns is left behind rather than joined forever.
    if (worker_ && worker_->busy) {
        new std::shared_ptr<Worker>(worker_);
    }
}

void AtspiSelection::selectedText(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done) {
    ask(pid, limit, &selectionOf, std::move(done));
}

void AtspiSelection::textBeforeCaret(int pid, Seconds limit, std::function<void(std::optional<std::string>)> done) {
    ask(pid, limit, &textBeforeCaretOf, std::move(done));
}

void AtspiSelection::ask(int pid, Seconds limit, Reader read, std::function<void(std::optional<std::string>)> done) {
    if (!worker_) worker_ = sharedWorker();
    if (worker_->busy) {
        queue_.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    struct Answer {
        bool given = false;
        std::function<void(std::optional<std::string>)> done;
        void give(const std::optional<std::string>& text) {
            if (given) return;
            given = true;
            if (done) done(text);
        }
    };
    auto answer = std::make_shared<Answer>(Answer{false, std::move(done)});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    auto& queue = queue_;
    worker_->busy = true;
    // The job runs on the worker's own thread, which the worker outlives: it holds no share
    // of it, or it could end up the last one and have the thread wait for itself.
    Worker* worker = worker_.get();
    worker_->run([worker, pid, deadline, answer, &queue, read] {
        std::optional<std::string> text;
        if (worker->ready) text = query(pid, deadline, read);
        worker->busy = false;
        queue.post([answer, text = std::move(text)] { answer->give(text); });
    });
    queue_.after(limit, [answer] {
        static const std::optional<std::string> none;
        answer->give(none);
    });
}

}  // namespace tarnwick
