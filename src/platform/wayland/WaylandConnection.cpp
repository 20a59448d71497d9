/*
 * Manages a client connection to a Wayland compositor: connect() opens it and collects the
 * announced globals, and bind() turns a global into a proxy. Events are read either by an owner
 * calling dispatch() or by the thread that start() launches. With that thread running, call()
 * hands it jobs through a queue guarded by mutex_ and waits for them, and sync() builds on call()
 * to wait for the compositor's reply. A failed read or round trip sets broken_, after which call()
 * and dispatch() report failure.
 */
#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwick {

namespace {

// Shared by the waiting caller and the pending callback, so a reply that comes after the caller
// timed out still finds valid memory.
struct SyncState {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
};

// Runs on whichever thread dispatches the display. The data pointer is a heap-allocated shared_ptr
// that belongs to this call, which frees it along with the callback, since a sync callback fires
// once.
const wl_callback_listener syncListener = {
    [](void* data, wl_callback* callback, uint32_t) {
        auto* state = static_cast<std::shared_ptr<SyncState>*>(data);
        {
            std::lock_guard lock((*state)->mutex);
            (*state)->done = true;
        }
        (*state)->answered.notify_all();
        delete state;
        wl_callback_destroy(callback);
    },
};

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::connect(const std::string& name) { return connect(name, nullptr); }

std::unique_ptr<WaylandConnection> WaylandConnection::connect(const std::string& name, Failure* why) {
    if (why) *why = Failure::none;
    wl_display* display = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (!display) {
        if (why) *why = Failure::noCompositor;
        return nullptr;
    }
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    connection->registry_ = wl_display_get_registry(display);
    // Static because libwayland keeps the pointer to the listener instead of copying it.
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
            static_cast<WaylandConnection*>(data)->globalAnnounced({name, interface, version});
        },
        [](void* data, wl_registry*, uint32_t name) { static_cast<WaylandConnection*>(data)->globalWithdrawn(name); },
    };
    wl_registry_add_listener(connection->registry_, &registryListener, connection.get());
    // The compositor answers the registry request with its globals, so the list is filled when
    // this returns. On failure the unique_ptr closes the display.
    if (!connection->roundtrip()) {
        if (why) *why = Failure::noAnswer;
        return nullptr;
    }
    return connection;
}

void WaylandConnection::globalAnnounced(const Global& global) {
    globals_.push_back(global);
    // A caller can set this hook only after connect() has returned, so it has to read the globals
    // of the first round trip from the list.
    if (onGlobalAdded) onGlobalAdded(global);
}

void WaylandConnection::globalWithdrawn(uint32_t name) {
    std::erase_if(globals_, [name](const auto& g) { return g.name == name; });
    if (onGlobalRemoved) onGlobalRemoved(name);
}

// The thread polls and dispatches on the display, so it must have ended before the display is
// closed. The flag is set before wake() so that the woken loop sees it.
WaylandConnection::~WaylandConnection() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

std::optional<WaylandConnection::Global> WaylandConnection::global(const std::string& interface) const {
    for (auto& g : globals_)
        if (g.interface == interface) return g;
    return std::nullopt;
}

std::vector<std::string> WaylandConnection::missing(const std::vector<Global>& offered,
                                                    const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (auto& name : wanted)
        if (std::none_of(offered.begin(), offered.end(), [&](const Global& g) { return g.interface == name; }))
            out.push_back(name);
    return out;
}

void* WaylandConnection::bind(const wl_interface* interface, uint32_t maxVersion) {
    auto g = global(interface->name);
    if (!g) return nullptr;
    // The lowest of the three wins: a compositor offering 7, a caller's maximum of 4 and an
    // interface description at 5 give 4. Binding above the offered version is a protocol error.
    uint32_t version = std::min({g->version, maxVersion, static_cast<uint32_t>(interface->version)});
    return wl_registry_bind(registry_, g->name, interface, version);
}

void* WaylandConnection::bind(const Global& global, const wl_interface* interface, uint32_t maxVersion) {
    uint32_t version = std::min({global.version, maxVersion, static_cast<uint32_t>(interface->version)});
    return wl_registry_bind(registry_, global.name, interface, version);
}

uint32_t WaylandConnection::boundVersion(void* proxy) const {
    return proxy ? wl_proxy_get_version(static_cast<wl_proxy*>(proxy)) : 0;
}

bool WaylandConnection::roundtrip() {
    if (wl_display_roundtrip(display_) < 0) {
        std::lock_guard lock(mutex_);
        broken_ = true;
        return false;
    }
    return true;
}

bool WaylandConnection::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

// Returns false so that a caller can record the failure and report it in one statement.
bool WaylandConnection::markBroken() {
    std::lock_guard lock(mutex_);
    broken_ = true;
    return false;
}

int WaylandConnection::fd() const { return wl_display_get_fd(display_); }

// Makes one pass without blocking, as the poll has a timeout of 0. Preparing a read fails while
// events are still queued, hence the loop that dispatches them first. A prepared read must end in
// either a read or a cancel, which is why both branches after the poll touch the display.
bool WaylandConnection::dispatch() {
    if (broken() || wl_display_get_error(display_) != 0) return markBroken();
    // Whatever an earlier round trip queued first, then what is on the socket now.
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return markBroken();
    wl_display_flush(display_);
    pollfd socket = {wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&socket, 1, 0) > 0) {
        if (wl_display_read_events(display_) < 0) return markBroken();
    } else {
        wl_display_cancel_read(display_);
    }
    if (wl_display_dispatch_pending(display_) < 0) return markBroken();
    wl_display_flush(display_);
    return true;
}

void WaylandConnection::start() {
    if (thread_.joinable()) return;
    // Created before the thread, because loop() polls this descriptor from its first pass.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
}

// Adds one to the eventfd counter, which stays readable until loop() reads it, so a wake sent
// before the poll begins is not lost.
void WaylandConnection::wake() {
    uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]]
        auto n = write(wakeFd_, &one, sizeof one);
}

// Runs each job with the mutex released, because the jobs queued by call() lock it themselves to
// update their state.
void WaylandConnection::runJobs() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void WaylandConnection::loop() {
    const int fd = wl_display_get_fd(display_);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        runJobs();
        while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
        // A full socket is sent when it drains; the poll below waits for that too.
        bool unsent = wl_display_flush(display_) < 0 && errno == EAGAIN;
        // Room to write is awaited only after an incomplete flush; a socket is writable most of
        // the time, so asking for it always would keep the loop spinning.
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (wl_display_read_events(display_) < 0) {
                std::lock_guard lock(mutex_);
                broken_ = true;
            }
        } else {
            wl_display_cancel_read(display_);
        }
        if (wl_display_dispatch_pending(display_) < 0) {
            std::lock_guard lock(mutex_);
            broken_ = true;
        }
        // One read resets the counter, so several wakes merge into one. No job is missed, since
        // the next pass empties the whole queue.
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] auto n = read(wakeFd_, &count, sizeof count);
        }
        bool isBroken;
        {
            std::lock_guard lock(mutex_);
            isBroken = broken_;
        }
        if (isBroken) break;
    }
    // Nobody dispatches any more: whoever waits is told at once.
    std::lock_guard lock(mutex_);
    broken_ = broken_ || !stopping_;
    jobs_.clear();
    done_.notify_all();
}

// Without a thread, or on the dispatch thread itself, the job runs directly, since queueing it
// there would make the thread wait for itself. Otherwise the limit covers only the wait for the
// job to start. With a limit of 100 ms, a job that starts after 80 ms and takes 50 ms still
// succeeds, after about 130 ms.
bool WaylandConnection::call(const std::function<void()>& job, std::chrono::milliseconds limit) {
    if (!thread_.joinable() || onDispatchThread()) {
        job();
        wl_display_flush(display_);
        return !broken();
    }
    // A job the thread did not start in time never runs: it refers to the caller's state.
    enum class State { waiting, running, finished, abandoned };
    // Shared with the queued closure, which can outlive this call once the job is abandoned.
    auto state = std::make_shared<State>(State::waiting);
    {
        std::lock_guard lock(mutex_);
        if (broken_) return false;
        jobs_.push_back([this, state, &job] {
            {
                std::lock_guard lock(mutex_);
                // The caller gives up under the same mutex, so a job is either started or
                // abandoned. An abandoned one must return before touching job, a reference that
                // may no longer be valid.
                if (*state == State::abandoned) return;
                *state = State::running;
            }
            job();
            wl_display_flush(display_);
            {
                std::lock_guard lock(mutex_);
                *state = State::finished;
            }
            done_.notify_all();
        });
    }
    wake();
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, limit, [&] { return *state != State::waiting || broken_; });
    if (*state == State::waiting) {
        *state = State::abandoned;
        return false;
    }
    // Once started, the job is using the caller's variables, so there is no time limit here.
    done_.wait(lock, [&] { return *state == State::finished || broken_; });
    return *state == State::finished && !broken_;
}

// Without the thread this is a plain round trip and the limit is not applied.
bool WaylandConnection::sync(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return roundtrip();
    auto state = std::make_shared<SyncState>();
    // Taken before call(), so time spent in the job queue counts towards the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool sent = call(
        [&] {
            wl_callback* callback = wl_display_sync(display_);
            wl_callback_add_listener(callback, &syncListener, new std::shared_ptr<SyncState>(state));
        },
        limit);
    if (!sent) return false;
    if (onDispatchThread()) return false;  // it would wait for itself
    std::unique_lock lock(state->mutex);
    while (!state->done) {
        // Waits in slices of at most 50 ms because a broken connection signals done_, not this
        // condition. With a limit of 200 ms, a break after 60 ms is noticed at about 100 ms.
        if (state->answered.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            (broken() || std::chrono::steady_clock::now() >= deadline))
            return state->done;
    }
    return true;
}

}  // namespace tarnwick
