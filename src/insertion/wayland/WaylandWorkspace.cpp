/*
 * Keeps a list of the open windows from compositor events and answers questions about it. Handlers
 * on the connection's thread write each window's name, title and focus into a Toplevel record;
 * both protocols fill the same list, guarded by mutex_. Queries sync with the compositor, copy
 * what they need under the lock, and look up desktop entries after releasing it. A window's
 * number, written as text, is the identifier that activate() and isActive() later match against.
 */
#include "insertion/wayland/WaylandWorkspace.h"

#include "platform/wayland/WaylandConnection.h"

#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarnwick {

// One record per open window, and the user data of its handle's listener, so its address must not
// change while the handle lives. Either handle or listed is set, not both. The owner's list holds
// it until the window closes or the workspace is destroyed.
struct WaylandWorkspace::Toplevel {
    WaylandWorkspace* owner = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;  // from the wlroots manager
    ext_foreign_toplevel_handle_v1* listed = nullptr;   // or from the ext list
    // Counted from 1, so 0 can stand for no window.
    uint64_t id = 0;
    // What the compositor last completed with "done", and what it is sending now.
    std::string appId, title;
    bool activated = false;
    // These keep their values after "done", since the compositor sends only what changed: a new
    // title alone leaves nextAppId as it was.
    std::string nextAppId, nextTitle;
    bool nextActivated = false;
};

// The protocol's event handlers; they run on the connection's thread.
struct WaylandWorkspaceEvents {
    using Toplevel = WaylandWorkspace::Toplevel;
    static Toplevel* of(void* data) { return static_cast<Toplevel*>(data); }

    static void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
        std::lock_guard lock(of(data)->owner->mutex_);
        // Copied, because the event's string is valid only during the callback.
        of(data)->nextTitle = title;
    }
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
        std::lock_guard lock(of(data)->owner->mutex_);
        of(data)->nextAppId = appId;
    }
    static void output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    // Each state event carries the whole set of states, so a list without "activated" means the
    // window has lost the focus.
    static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        bool activated = false;
        const auto* begin = static_cast<const uint32_t*>(states->data);
        // The array's size is in bytes: 8 bytes hold two states.
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            if (begin[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
        std::lock_guard lock(of(data)->owner->mutex_);
        of(data)->nextActivated = activated;
    }
    // Moves all three values over under one lock, so a reader never sees a new title beside the
    // old app id.
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* t = of(data);
        std::lock_guard lock(t->owner->mutex_);
        t->appId = t->nextAppId;
        t->title = t->nextTitle;
        t->activated = t->nextActivated;
    }
    // The record leaves the list first, so no reader can find it, then the handle is destroyed, so
    // no event can reach it, and only then is it deleted.
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* t = of(data);
        {
            std::lock_guard lock(t->owner->mutex_);
            std::erase(t->owner->toplevels_, t);
        }
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        delete t;
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    // The entries follow the order of the protocol's events, and output stands twice, for entering
    // and leaving one. Events of no interest still need a handler: libwayland aborts on an event
    // whose entry is null.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener handleListener = {&title, &appId, &output, &output,
                                                                                &state, &done,  &closed, &parent};

    // The listener is attached within this callback, before the new handle's own events are
    // dispatched. Until its first "done" the window is listed with empty names and not active.
    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandWorkspace*>(data);
        auto* t = new Toplevel;
        t->owner = self;
        t->handle = handle;
        {
            std::lock_guard lock(self->mutex_);
            t->id = self->nextId_++;
            self->toplevels_.push_back(t);
        }
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, t);
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* self = static_cast<WaylandWorkspace*>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        std::lock_guard lock(self->mutex_);
        // Cleared so that the destructor does not destroy the manager a second time. Windows
        // already listed stay until their own handles close.
        self->manager_ = nullptr;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener = {&toplevel, &finished};

    // The ext list: the same names and titles, without state.
    static void listedClosed(void* data, ext_foreign_toplevel_handle_v1* handle) {
        auto* t = of(data);
        {
            std::lock_guard lock(t->owner->mutex_);
            std::erase(t->owner->toplevels_, t);
        }
        ext_foreign_toplevel_handle_v1_destroy(handle);
        delete t;
    }
    // The shared handlers work from the user data alone and ignore the handle, so null will do for
    // it.
    static void listedDone(void* data, ext_foreign_toplevel_handle_v1*) { done(data, nullptr); }
    static void listedTitle(void* data, ext_foreign_toplevel_handle_v1*, const char* text) { title(data, nullptr, text); }
    static void listedAppId(void* data, ext_foreign_toplevel_handle_v1*, const char* id) { appId(data, nullptr, id); }
    static void listedIdentifier(void*, ext_foreign_toplevel_handle_v1*, const char*) {}
    // Again in the protocol's order of events, which here begins with closed.
    static constexpr ext_foreign_toplevel_handle_v1_listener listedListener = {&listedClosed, &listedDone, &listedTitle,
                                                                               &listedAppId, &listedIdentifier};

    // Only listed is set, so activate() passes over this window, and with no state event its
    // activated stays false.
    static void listedToplevel(void* data, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WaylandWorkspace*>(data);
        auto* t = new Toplevel;
        t->owner = self;
        t->listed = handle;
        {
            std::lock_guard lock(self->mutex_);
            t->id = self->nextId_++;
            self->toplevels_.push_back(t);
        }
        ext_foreign_toplevel_handle_v1_add_listener(handle, &listedListener, t);
    }
    static void listFinished(void* data, ext_foreign_toplevel_list_v1* list) {
        auto* self = static_cast<WaylandWorkspace*>(data);
        ext_foreign_toplevel_list_v1_destroy(list);
        std::lock_guard lock(self->mutex_);
        self->list_ = nullptr;
    }
    static constexpr ext_foreign_toplevel_list_v1_listener listListener = {&listedToplevel, &listFinished};
};

// Taken from the generated interfaces, so the names are exactly those the compositor announces.
// create() tries them in the same order.
const std::vector<std::string>& WaylandWorkspace::toplevelGlobals() {
    static const std::vector<std::string> names = {zwlr_foreign_toplevel_manager_v1_interface.name,
                                                   ext_foreign_toplevel_list_v1_interface.name};
    return names;
}

std::shared_ptr<WaylandWorkspace> WaylandWorkspace::create(const std::string& display, std::string ownAppId,
                                                           std::shared_ptr<DesktopEntries> entries) {
    auto connection = WaylandConnection::connect(display);
    if (!connection) return nullptr;
    auto& offered = toplevelGlobals();
    // One of the two is enough: with one missing 1 == 2 is false and we go on, with both missing 2
    // == 2 gives up.
    if (WaylandConnection::missing(connection->globals(), offered).size() == offered.size()) return nullptr;
    if (!entries) entries = std::make_shared<DesktopEntries>(DesktopEntries::standardFolders());
    std::shared_ptr<WaylandWorkspace> self(
        new WaylandWorkspace(std::move(connection), std::move(ownAppId), std::move(entries)));
    auto& c = *self->connection_;
    // Without a seat the windows are still listed; only activation is not possible.
    self->seat_ = static_cast<wl_seat*>(c.bind(&wl_seat_interface, 1));
    // The wlroots manager says which window is active and activates them; the ext list only
    // names them, and is used where the other is not offered.
    self->manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(c.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    // The listener must be in place before the round trips below, which bring in the windows
    // already open.
    if (self->manager_)
        zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_, &WaylandWorkspaceEvents::managerListener, self.get());
    else if ((self->list_ = static_cast<ext_foreign_toplevel_list_v1*>(c.bind(&ext_foreign_toplevel_list_v1_interface, 1))))
        ext_foreign_toplevel_list_v1_add_listener(self->list_, &WaylandWorkspaceEvents::listListener, self.get());
    self->tracksFocus_ = self->manager_ != nullptr;
    // The windows, then what each of them is.
    if (!c.roundtrip() || !c.roundtrip()) return nullptr;
    c.start();
    return self;
}

WaylandWorkspace::WaylandWorkspace(std::unique_ptr<WaylandConnection> connection, std::string ownAppId,
                                   std::shared_ptr<DesktopEntries> entries)
    : connection_(std::move(connection)), ownAppId_(std::move(ownAppId)), entries_(std::move(entries)) {}

// Runs on the connection's thread, so no event handler is at work on a record while it is deleted.
// Handles, managers and seat are all destroyed before the connection they belong to.
WaylandWorkspace::~WaylandWorkspace() {
    connection_->call([this] {
        std::lock_guard lock(mutex_);
        for (auto* t : toplevels_) {
            if (t->handle) zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
            if (t->listed) ext_foreign_toplevel_handle_v1_destroy(t->listed);
            delete t;
        }
        toplevels_.clear();
        if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
        if (list_) ext_foreign_toplevel_list_v1_destroy(list_);
        if (seat_) wl_seat_destroy(seat_);
    });
    connection_.reset();
}

// Works on copies and touches no Toplevel, so callers use it without holding the lock. Wayland
// gives a window a single name, so the app id fills both arguments of match().
ToplevelInfo WaylandWorkspace::describe(uint64_t id, const std::string& appId, const std::string& title) {
    ToplevelInfo info;
    info.id = id;
    info.appId = appId;
    info.title = title;
    info.own = isOwnClass(appId, ownAppId_);
    info.entry = entries_.match(appId, appId);
    return info;
}

std::optional<ToplevelInfo> WaylandWorkspace::activeWindow() {
    // Focus may have moved a moment ago: take in what the compositor has said by now.
    connection_->sync();
    uint64_t id = 0;
    std::string appId, title;
    {
        std::lock_guard lock(mutex_);
        // Copied out under the lock, since the record may be deleted as soon as it is released.
        // Should several windows be marked active, the one opened last wins.
        for (auto* t : toplevels_)
            if (t->activated) {
                id = t->id;
                appId = t->appId;
                title = t->title;
            }
    }
    if (!id) return std::nullopt;
    return describe(id, appId, title);
}

std::optional<RunningApp> WaylandWorkspace::focusedApplication() {
    auto info = activeWindow();
    if (!info) return std::nullopt;
    return info->app(ownAppId_);
}

// Three outcomes: an empty process when focus is not tracked, nothing when it is tracked but no
// window is active, and otherwise the active window's names.
std::optional<FocusedProcess> WaylandWorkspace::focusedProcess() {
    // Not knowing the window is no reason to give up: accessibility finds the active one itself.
    if (!tracksFocus_) return FocusedProcess{};
    auto info = activeWindow();
    if (!info) return std::nullopt;
    FocusedProcess focused{0, info->terminal(), {info->appId}, std::to_string(info->id)};
    // The desktop entry's id is a second name to look for, beside the app id.
    if (info->entry) focused.names.push_back(info->entry->id);
    return focused;
}

void WaylandWorkspace::activate(const RunningApp& app) {
    // Text that does not start with a number parses as 0, which is no window's id, so it is turned
    // away here along with a workspace that has no seat.
    uint64_t id = std::strtoull(app.identifier.c_str(), nullptr, 10);
    if (!id || !seat_) return;
    connection_->call([&] {
        std::lock_guard lock(mutex_);
        // The window is looked up again by id, as it may have closed since the caller learned of
        // it; then nothing is sent.
        for (auto* t : toplevels_)
            if (t->id == id && t->handle) zwlr_foreign_toplevel_handle_v1_activate(t->handle, seat_);
    });
}

// Compared as text with the number of the window active now. Where focus is not tracked this is
// false for every application.
bool WaylandWorkspace::isActive(const RunningApp& app) {
    auto info = activeWindow();
    return info && !app.identifier.empty() && std::to_string(info->id) == app.identifier;
}

std::vector<std::string> WaylandWorkspace::runningApplications() {
    connection_->sync();
    std::vector<std::pair<uint64_t, std::pair<std::string, std::string>>> windows;
    {
        std::lock_guard lock(mutex_);
        // Copies keep the list's order, which is the order the windows were announced in, and free
        // the handlers from waiting for the desktop entry lookups below.
        for (auto* t : toplevels_) windows.push_back({t->id, {t->appId, t->title}});
    }
    std::vector<WindowApp> described;
    described.reserve(windows.size());
    for (auto& [id, what] : windows) described.push_back(describe(id, what.first, what.second).described());
    return applicationNames(described, ownAppId_);
}

}  // namespace tarnwick
