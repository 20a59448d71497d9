/*
 * Runs a small Wayland server on its own thread while a test drives it from another. libwayland
 * calls the static functions in State for client requests, and these reach their objects through
 * the resource's user data. The test's calls go through locked(), which takes the mutex the server
 * thread holds while dispatching, so State does no locking itself. The clipboard has at most one
 * owner, a client's source or the test's snapshot, and a change of owner is announced to the
 * listed devices. Each window remembers the handles sent for it so later changes reach them.
 */
#include "ExtCompositor.h"

#include "ext-data-control-v1-server-protocol.h"
#include "ext-foreign-toplevel-list-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace tarnwick::testing {

namespace {
// The events both data-control protocols share, by number.
enum : uint32_t { deviceDataOffer = 0, deviceSelection = 1, devicePrimarySelection = 3 };
// wl_resource_post_event looks a number up in the resource's own interface, so one call serves an
// ext or a wlr object.
enum : uint32_t { sourceSend = 0, sourceCancelled = 1 };
enum : uint32_t { offerOffer = 0 };
}  // namespace

struct ExtCompositor::State {
    // What differs between the two data-control protocols: the interfaces to create resources
    // with. The request handlers are shared, because both number their requests alike.
    struct Protocol {
        State* state;
        std::string manager;
        const wl_interface* managerInterface;
        const wl_interface* device;
        const wl_interface* source;
        const wl_interface* offer;
    };
    // Belongs to its resource: createSource allocates it and sourceGone deletes it, on a client's
    // request or when the client disconnects.
    struct Source {
        State* state;
        wl_resource* resource;
        std::vector<std::string> types;
    };
    struct Device {
        State* state;
        const Protocol* protocol;
        wl_resource* resource;
    };
    struct Window {
        int id;
        std::string appId, title;
        // One handle for each list the window was announced to, less those already destroyed.
        std::vector<wl_resource*> handles;
    };

    Protocol ext{this,
                 "ext_data_control_manager_v1",
                 &ext_data_control_manager_v1_interface,
                 &ext_data_control_device_v1_interface,
                 &ext_data_control_source_v1_interface,
                 &ext_data_control_offer_v1_interface};
    Protocol wlr{this,
                 "zwlr_data_control_manager_v1",
                 &zwlr_data_control_manager_v1_interface,
                 &zwlr_data_control_device_v1_interface,
                 &zwlr_data_control_source_v1_interface,
                 &zwlr_data_control_offer_v1_interface};
    // Not owned here; deviceGone takes a device out before deleting it, so announceSelection never
    // meets a freed one.
    std::vector<Device*> devices;
    // One entry per getDevice call, in order, with repeats kept.
    std::vector<std::string> asked;
    // At most one of selection and ours is set: replaceSelection resets ours, and own() clears
    // selection.
    Source* selection = nullptr;            // a client's
    std::optional<ClipboardSnapshot> ours;  // or ours
    std::vector<int> held;                  // pipes of types never answered
    std::vector<Window> windows;
    int nextWindow = 1;
    std::vector<wl_resource*> lists;

    // Closing the held pipes is what finally ends the wait of a reader whose type was never
    // answered.
    ~State() {
        for (int fd : held) close(fd);
    }

    std::vector<std::string> selectionTypes() const {
        std::vector<std::string> types;
        if (ours)
            for (auto& [type, bytes] : *ours) types.push_back(type);
        if (selection) types = selection->types;
        return types;
    }

    // The order matters to the client: the device event introduces the offer, the offer then lists
    // its types, and only then is it named as the selection. With no owner, a null selection says
    // the clipboard is empty.
    void sendSelection(Device& d) {
        if (!ours && !selection) {
            wl_resource_post_event(d.resource, deviceSelection, nullptr);
            return;
        }
        // Id 0 makes libwayland pick an id from the server's range. The offer's user data is the
        // State, not a copy of the contents, so an older offer is also answered from whatever is
        // current.
        auto* offer = wl_resource_create(wl_resource_get_client(d.resource), d.protocol->offer,
                                         wl_resource_get_version(d.resource), 0);
        wl_resource_set_implementation(offer, &offerImplementation, this, nullptr);
        wl_resource_post_event(d.resource, deviceDataOffer, offer);
        for (auto& type : selectionTypes()) wl_resource_post_event(offer, offerOffer, type.c_str());
        wl_resource_post_event(d.resource, deviceSelection, offer);
    }
    void announceSelection() {
        for (auto* d : devices) sendSelection(*d);
    }
    void replaceSelection(Source* next) {
        // Setting the same source again must not cancel it. A null next, from a client clearing
        // the clipboard, still cancels the old source and leaves no owner.
        if (selection && selection != next) wl_resource_post_event(selection->resource, sourceCancelled);
        selection = next;
        ours.reset();
        announceSelection();
    }

    // Offers: what is asked for is answered from the current selection.
    static void receive(wl_client*, wl_resource* resource, const char* type, int32_t fd) {
        auto* s = static_cast<State*>(wl_resource_get_user_data(resource));
        if (s->selection) {
            wl_resource_post_event(s->selection->resource, sourceSend, type, fd);
            // Posting the event duplicates the descriptor for the client. This copy has to be
            // closed too, or the reader would never see the end of the data.
            close(fd);
            return;
        }
        if (s->ours) {
            for (auto& [t, bytes] : *s->ours) {
                if (t != type) continue;
                if (bytes == "-") {
                    s->held.push_back(fd);
                    return;
                }
                // This handler runs on the server thread with the mutex held, and a write to a
                // full pipe blocks until the reader catches up. A thread with its own copy of the
                // bytes keeps the server going, even if own() replaces the snapshot meanwhile.
                std::thread([fd, bytes = bytes] {
                    size_t sent = 0;
                    while (sent < bytes.size()) {
                        ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
                        if (n <= 0) break;
                        // A write may take only part: if 60 of 100 bytes go out, the next starts
                        // at byte 60 with 40 left.
                        sent += static_cast<size_t>(n);
                    }
                    close(fd);
                }).detach();
                return;
            }
        }
        // No owner, or a type the snapshot lacks: the reader gets an immediate end of file and so
        // reads nothing.
        close(fd);
    }
    static void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
    // The word struct is needed because the protocol headers give the same name to a wl_interface
    // variable. Entries stand in request order, since libwayland picks the handler by request
    // number.
    static constexpr struct ext_data_control_offer_v1_interface offerImplementation = {&receive, &destroyResource};

    // Sources.
    static void offerType(wl_client*, wl_resource* resource, const char* type) {
        static_cast<Source*>(wl_resource_get_user_data(resource))->types.emplace_back(type);
    }
    static constexpr struct ext_data_control_source_v1_interface sourceImplementation = {&offerType, &destroyResource};
    static void sourceGone(wl_resource* resource) {
        auto* source = static_cast<Source*>(wl_resource_get_user_data(resource));
        auto* s = source->state;
        // Only the current owner's end empties the clipboard. A source already replaced or
        // cancelled goes without an announcement, so it can't disturb its successor.
        if (s->selection == source) {
            s->selection = nullptr;
            s->announceSelection();
        }
        delete source;
    }

    // Devices.
    static void setSelection(wl_client*, wl_resource* resource, wl_resource* source) {
        auto* d = static_cast<Device*>(wl_resource_get_user_data(resource));
        d->state->replaceSelection(source ? static_cast<Source*>(wl_resource_get_user_data(source)) : nullptr);
    }
    // Accepted and ignored; the entry keeps the table complete, as libwayland calls whatever
    // stands at the request's number.
    static void setPrimarySelection(wl_client*, wl_resource*, wl_resource*) {}
    static constexpr struct ext_data_control_device_v1_interface deviceImplementation = {&setSelection, &destroyResource,
                                                                                         &setPrimarySelection};
    static void deviceGone(wl_resource* resource) {
        auto* d = static_cast<Device*>(wl_resource_get_user_data(resource));
        std::erase(d->state->devices, d);
        delete d;
    }

    // Managers, one implementation for both protocols.
    static void createSource(wl_client* client, wl_resource* resource, uint32_t id) {
        auto* p = static_cast<Protocol*>(wl_resource_get_user_data(resource));
        // The source must exist before its resource, which carries it as user data, so the
        // resource pointer is filled in on the next line.
        auto* source = new Source{p->state, nullptr, {}};
        source->resource = wl_resource_create(client, p->source, wl_resource_get_version(resource), id);
        wl_resource_set_implementation(source->resource, &sourceImplementation, source, &sourceGone);
    }
    static void getDevice(wl_client* client, wl_resource* resource, uint32_t id, wl_resource*) {
        auto* p = static_cast<Protocol*>(wl_resource_get_user_data(resource));
        auto* d = new Device{p->state, p, nullptr};
        d->resource = wl_resource_create(client, p->device, wl_resource_get_version(resource), id);
        wl_resource_set_implementation(d->resource, &deviceImplementation, d, &deviceGone);
        p->state->devices.push_back(d);
        p->state->asked.push_back(p->manager);
        // A new device learns the current clipboard at once, without waiting for the next change.
        p->state->sendSelection(*d);
        // The wlr protocol has the primary-selection event only from version 2, while ext has it
        // from version 1. So wlr bound at 1 gets nothing here, and wlr at 2 or ext at 1 is told
        // the primary selection is empty.
        if (wl_resource_get_version(d->resource) >= 2 || p == &p->state->ext)
            wl_resource_post_event(d->resource, devicePrimarySelection, nullptr);
    }
    static constexpr struct ext_data_control_manager_v1_interface managerImplementation = {&createSource, &getDevice,
                                                                                           &destroyResource};
    // The Protocol registered with the global becomes the manager's user data, which is how
    // createSource and getDevice know which interfaces to use.
    static void bindManager(wl_client* client, void* data, uint32_t version, uint32_t id) {
        auto* p = static_cast<Protocol*>(data);
        auto* resource = wl_resource_create(client, p->managerInterface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &managerImplementation, p, nullptr);
    }

    // The toplevel list.
    void announce(wl_resource* list, Window& w) {
        // The handle is introduced on the list before any event is sent on it, and done marks the
        // details as complete. The first window's identifier is "window-1".
        auto* handle = wl_resource_create(wl_resource_get_client(list), &ext_foreign_toplevel_handle_v1_interface,
                                          wl_resource_get_version(list), 0);
        wl_resource_set_implementation(handle, &handleImplementation, this, &handleGone);
        ext_foreign_toplevel_list_v1_send_toplevel(list, handle);
        ext_foreign_toplevel_handle_v1_send_identifier(handle, ("window-" + std::to_string(w.id)).c_str());
        ext_foreign_toplevel_handle_v1_send_title(handle, w.title.c_str());
        ext_foreign_toplevel_handle_v1_send_app_id(handle, w.appId.c_str());
        ext_foreign_toplevel_handle_v1_send_done(handle);
        w.handles.push_back(handle);
    }
    static constexpr struct ext_foreign_toplevel_handle_v1_interface handleImplementation = {&destroyResource};
    static void handleGone(wl_resource* resource) {
        auto* s = static_cast<State*>(wl_resource_get_user_data(resource));
        // The handle knows only the State, so every window is searched. After closeWindow the
        // window is gone and there is nothing to remove.
        for (auto& w : s->windows) std::erase(w.handles, resource);
    }
    static void stop(wl_client*, wl_resource* resource) { ext_foreign_toplevel_list_v1_send_finished(resource); }
    static constexpr struct ext_foreign_toplevel_list_v1_interface listImplementation = {&stop, &destroyResource};
    static void listGone(wl_resource* resource) {
        auto* s = static_cast<State*>(wl_resource_get_user_data(resource));
        std::erase(s->lists, resource);
    }
    static void bindList(wl_client* client, void* data, uint32_t version, uint32_t id) {
        auto* s = static_cast<State*>(data);
        auto* list = wl_resource_create(client, &ext_foreign_toplevel_list_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(list, &listImplementation, s, &listGone);
        s->lists.push_back(list);
        // A client that binds late still hears of the windows added before it came.
        for (auto& w : s->windows) s->announce(list, w);
    }
};

ExtCompositor::ExtCompositor(Offers offers) : state_(std::make_unique<State>()) {
    display_ = wl_display_create();
    // Process id and object address keep the paths of compositors alive at the same time apart.
    socket_ = (std::filesystem::temp_directory_path() / ("tarnwick-ext-compositor-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(reinterpret_cast<uintptr_t>(this))))
                  .string();
    std::filesystem::remove(socket_);
    std::filesystem::remove(socket_ + ".lock");
    ok_ = wl_display_add_socket(display_, socket_.c_str()) == 0;
    // Clients need a seat to name when they ask for a data device; getDevice ignores which one it
    // is.
    wl_global_create(display_, &wl_seat_interface, 1, nullptr, [](wl_client* client, void*, uint32_t version, uint32_t id) {
        wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    });
    if (offers.extDataControl)
        wl_global_create(display_, &ext_data_control_manager_v1_interface, 1, &state_->ext, &State::bindManager);
    if (offers.wlrDataControl)
        wl_global_create(display_, &zwlr_data_control_manager_v1_interface, 2, &state_->wlr, &State::bindManager);
    if (offers.toplevelList)
        wl_global_create(display_, &ext_foreign_toplevel_list_v1_interface, 1, state_.get(), &State::bindList);
    // Started last, so the setup above needs no lock.
    thread_ = std::thread([this] {
        auto* loop = wl_display_get_event_loop(display_);
        pollfd p{wl_event_loop_get_fd(loop), POLLIN, 0};
        while (!stop_) {
            // Waits outside the lock so the test's calls can get in, and for at most 20 ms so that
            // stop_ is noticed soon. The dispatch below has a zero timeout and doesn't wait while
            // holding the mutex.
            poll(&p, 1, 20);
            std::lock_guard lock(mutex_);
            wl_event_loop_dispatch(loop, 0);
            wl_display_flush_clients(display_);
        }
    });
}

ExtCompositor::~ExtCompositor() {
    // The thread must have ended before the display is touched without the lock. Destroying the
    // clients runs sourceGone, deviceGone and the like, which use the State; state_ is a member
    // and outlives this body.
    stop_ = true;
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    std::filesystem::remove(socket_);
    std::filesystem::remove(socket_ + ".lock");
}

// Flushes before returning, so events leave at once rather than after the server's next round. The
// mutex is not recursive: f must not call another method that locks.
template <class F>
void ExtCompositor::locked(F&& f) {
    std::lock_guard lock(mutex_);
    f(*state_);
    wl_display_flush_clients(display_);
}

void ExtCompositor::own(const ClipboardSnapshot& items) {
    locked([&](State& s) {
        if (s.selection) wl_resource_post_event(s.selection->resource, sourceCancelled);
        // Cleared before the client reacts to the cancellation, so that destroying its source
        // later doesn't announce an empty clipboard over ours. An empty snapshot still counts as
        // an owner and is offered with no types.
        s.selection = nullptr;
        s.ours = items;
        s.announceSelection();
    });
}

std::optional<std::vector<std::string>> ExtCompositor::clientSelectionTypes() {
    std::optional<std::vector<std::string>> types;
    locked([&](State& s) {
        // A client's source without types gives an empty list, which differs from no value at all.
        if (s.selection) types = s.selection->types;
    });
    return types;
}

// Gives the bytes only once the client closes its end; a timeout or an error gives no value and
// drops what had arrived. An empty but finished answer is an empty string.
std::optional<std::string> ExtCompositor::paste(const std::string& type, std::chrono::milliseconds limit) {
    int fds[2];
    // Close-on-exec keeps programs started meanwhile from inheriting the write end, which would
    // hold back the end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    bool asked = false;
    locked([&](State& s) {
        if (!s.selection) return;
        wl_resource_post_event(s.selection->resource, sourceSend, type.c_str(), fds[1]);
        asked = true;
    });
    // Our write end must go before reading, or read would never return 0. The lock is already
    // released, so the server thread keeps running while this one waits.
    close(fds[1]);
    std::optional<std::string> out;
    if (asked) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::string bytes;
        char chunk[65536];
        for (;;) {
            // The limit covers the whole transfer, not each chunk: with 5000 ms and a first chunk
            // after 1200 ms, the next wait is at most 3800 ms. The check below also keeps a
            // negative time from poll, which would wait forever.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n < 0) break;
            if (n == 0) {
                out = std::move(bytes);
                break;
            }
            bytes.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    return out;
}

std::vector<std::string> ExtCompositor::devicesAskedOf() {
    std::vector<std::string> asked;
    locked([&](State& s) { asked = s.asked; });
    return asked;
}

int ExtCompositor::addWindow(const std::string& appId, const std::string& title) {
    int id = 0;
    locked([&](State& s) {
        // Numbers start at 1 and are not reused after closeWindow.
        id = s.nextWindow++;
        s.windows.push_back({id, appId, title, {}});
        // Announces the stored window, not a copy, so the new handles are recorded where retitle
        // and closeWindow look.
        for (auto* list : s.lists) s.announce(list, s.windows.back());
    });
    return id;
}

void ExtCompositor::retitle(int window, const std::string& title) {
    locked([&](State& s) {
        for (auto& w : s.windows)
            if (w.id == window) {
                w.title = title;
                for (auto* h : w.handles) {
                    ext_foreign_toplevel_handle_v1_send_title(h, title.c_str());
                    // A changed title takes effect for the client with done, as in announce. An
                    // unknown window number changes nothing.
                    ext_foreign_toplevel_handle_v1_send_done(h);
                }
            }
    });
}

void ExtCompositor::closeWindow(int window) {
    locked([&](State& s) {
        for (auto& w : s.windows)
            if (w.id == window)
                for (auto* h : w.handles) ext_foreign_toplevel_handle_v1_send_closed(h);
        // Erased only after closed has gone out, since the window holds the list of handles. The
        // handle resources themselves stay until the client destroys them or disconnects.
        std::erase_if(s.windows, [&](const State::Window& w) { return w.id == window; });
    });
}

}  // namespace tarnwick::testing
