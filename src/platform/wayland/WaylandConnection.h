#pragma once
// One connection to the Wayland compositor: the globals it offers, bound by interface name,
// and a thread of its own that dispatches events, so that answers to the compositor (the
// clipboard data another client asks us for) go out while the main thread is busy. Requests
// that need the connection's objects run on that thread through call(). No Qt.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace tarnwick {

class WaylandConnection {
public:
    struct Global {
        uint32_t name = 0;
        std::string interface;
        uint32_t version = 0;
    };

    // Connects to `display` (a socket name or an absolute path; WAYLAND_DISPLAY when empty)
    // and learns its globals. Null when there is no compositor there.
    static std::unique_ptr<WaylandConnection> connect(const std::string& display = {});
    // The same, saying why there is no connection: nothing listens there, or what does never
    // answered (hung up, or spoke no Wayland).
    enum class Failure { none, noCompositor, noAnswer };
    static std::unique_ptr<WaylandConnection> connect(const std::string& display, Failure* why);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    const std::vector<Global>& globals() const { return globals_; }
    std::optional<Global> global(const std::string& interface) const;
    // The interface names of `wanted` that `offered` lacks, in the order asked.
    static std::vector<std::string> missing(const std::vector<Global>& offered, const std::vector<std::string>& wanted);
    // Binds the first global of that interface at the highest version both sides know, up
    // to `maxVersion`; null when the compositor does not offer it.
    void* bind(const wl_interface* interface, uint32_t maxVersion);
    uint32_t boundVersion(void* proxy) const;
    // Binds that particular global (one output of several, say), as bind() does.
    void* bind(const Global& global, const wl_interface* interface, uint32_t maxVersion);

    // Globals that come or go after connect() (an output plugged in or out), told on the thread
    // that dispatches, once globals() says so.
    std::function<void(const Global&)> onGlobalAdded;
    std::function<void(uint32_t name)> onGlobalRemoved;

    // Before start(): sends everything and waits for the compositor's answers, on this thread.
    bool roundtrip();
    // Starts the dispatch thread; from then on event handlers run there.
    void start();
    // Runs `job` on the dispatch thread (at once when already there) and waits for it, then
    // sends what it asked. False when the connection is broken or the thread did not get to
    // it within `limit`.
    bool call(const std::function<void()>& job, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Waits until the compositor has handled every request sent so far and its answers have
    // been dispatched. False when the connection broke or `limit` passed.
    bool sync(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool broken() const;
    bool onDispatchThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // For an owner that handles the events on a loop of its own instead of start()'s thread
    // (the floating control, whose events drive widgets on the main thread): the socket to
    // watch, and dispatch() when it is readable. dispatch() reads what has arrived without
    // waiting, handles it on the calling thread and sends what the handlers asked; false once
    // the connection is broken.
    int fd() const;
    bool dispatch();

private:
    explicit WaylandConnection(wl_display* display) : display_(display) {}
    void loop();
    void runJobs();
    void wake();
    void globalAnnounced(const Global& global);
    void globalWithdrawn(uint32_t name);
    bool markBroken();

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    std::vector<Global> globals_;
    std::thread thread_;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool broken_ = false;
};

}  // namespace tarnwick
