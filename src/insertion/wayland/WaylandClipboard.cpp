#include "insertion/wayland/WaylandClipboard.h"

#include "insertion/wayland/PipeTransfer.h"
#include "platform/wayland/WaylandConnection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tarnwick {

struct WaylandClipboard::Source {
    WaylandClipboard* owner = nullptr;
    zwlr_data_control_source_v1* proxy = nullptr;
    std::map<std::string, std::shared_ptr<const std::string>> data;
};

// The protocol's event handlers; they run on the connection's thread.
struct WaylandClipboardEvents {
    static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        auto& types = self->pending_[offer];
        if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener offerListener = {&offerType};

    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        {
            std::lock_guard lock(self->mutex_);
            self->pending_[offer];
        }
        zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
    }
    // Makes `offer` the current one of a selection, forgetting the one before.
    static void take(WaylandClipboard* self, zwlr_data_control_offer_v1* offer, zwlr_data_control_offer_v1*& current,
                     std::vector<std::string>& types) {
        if (current && current != offer) zwlr_data_control_offer_v1_destroy(current);
        current = offer;
        types.clear();
        if (!offer) return;
        auto it = self->pending_.find(offer);
        if (it != self->pending_.end()) {
            types = std::move(it->second);
            self->pending_.erase(it);
        }
    }
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        take(self, offer, self->selection_, self->selectionTypes_);
        ++self->count_;
    }
    static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        take(self, offer, self->primary_, self->primaryTypes_);
        ++self->primaryCount_;
    }
    static void finished(void* data, zwlr_data_control_device_v1* device) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        zwlr_data_control_device_v1_destroy(device);
        self->device_ = nullptr;
    }
    static constexpr zwlr_data_control_device_v1_listener deviceListener = {&dataOffer, &selection, &finished,
                                                                            &primarySelection};

    static void send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
        auto* source = static_cast<WaylandClipboard::Source*>(data);
        auto it = source->data.find(type);
        if (it == source->data.end()) {
            close(fd);
            return;
        }
        serveBytes(fd, it->second);
    }
    static void cancelled(void* data, zwlr_data_control_source_v1* proxy) {
        auto* source = static_cast<WaylandClipboard::Source*>(data);
        {
            std::lock_guard lock(source->owner->mutex_);
            source->owner->sources_.erase(source);
        }
        zwlr_data_control_source_v1_destroy(proxy);
        delete source;
    }
    static constexpr zwlr_data_control_source_v1_listener sourceListener = {&send, &cancelled};
};

std::shared_ptr<WaylandClipboard> WaylandClipboard::create(const std::string& display, WaylandClipboardLimits limits) {
    auto connection = WaylandConnection::connect(display);
    if (!connection || !WaylandConnection::missing(connection->globals(), requiredGlobals()).empty()) return nullptr;
    std::shared_ptr<WaylandClipboard> self(new WaylandClipboard(std::move(connection), limits));
    auto& c = *self->connection_;
    self->seat_ = static_cast<wl_seat*>(c.bind(&wl_seat_interface, 1));
    self->manager_ = static_cast<zwlr_data_control_manager_v1*>(c.bind(&zwlr_data_control_manager_v1_interface, 2));
    self->device_ = zwlr_data_control_manager_v1_get_data_device(self->manager_, self->seat_);
    zwlr_data_control_device_v1_add_listener(self->device_, &WaylandClipboardEvents::deviceListener, self.get());
    // The current selection arrives on binding.
    if (!c.roundtrip()) return nullptr;
    c.start();
    return self;
}

const std::vector<std::string>& WaylandClipboard::requiredGlobals() {
    static const std::vector<std::string> names = {"wl_seat", "zwlr_data_control_manager_v1"};
    return names;
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<WaylandConnection> connection, WaylandClipboardLimits limits)
    : connection_(std::move(connection)), limits_(limits) {}

WaylandClipboard::~WaylandClipboard() {
    connection_->call([this] {
        std::lock_guard lock(mutex_);
        for (auto& [offer, types] : pending_) zwlr_data_control_offer_v1_destroy(offer);
        if (selection_) zwlr_data_control_offer_v1_destroy(selection_);
        if (primary_) zwlr_data_control_offer_v1_destroy(primary_);
        for (auto* source : sources_) {
            zwlr_data_control_source_v1_destroy(source->proxy);
            delete source;
        }
        sources_.clear();
        if (device_) zwlr_data_control_device_v1_destroy(device_);
        zwlr_data_control_manager_v1_destroy(manager_);
        wl_seat_destroy(seat_);
    });
    connection_.reset();
}

const std::vector<std::string>& WaylandClipboard::textTypes() {
    static const std::vector<std::string> types = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                   "STRING"};
    return types;
}

std::optional<std::string> WaylandClipboard::read(bool primary, const std::string& type, uint64_t generation) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    bool asked = false;
    connection_->call([&] {
        std::lock_guard lock(mutex_);
        auto* offer = primary ? primary_ : selection_;
        if (!offer || (primary ? primaryCount_ : count_) != generation) return;
        zwlr_data_control_offer_v1_receive(offer, type.c_str(), fds[1]);
        asked = true;
    });
    close(fds[1]);
    if (!asked) {
        close(fds[0]);
        return std::nullopt;
    }
    return readAll(fds[0], limits_.perType, limits_.maxBytes);
}

ClipboardSnapshot WaylandClipboard::snapshot() { return snapshotOf(false); }

ClipboardSnapshot WaylandClipboard::primarySnapshot() { return snapshotOf(true); }

ClipboardSnapshot WaylandClipboard::snapshotOf(bool primary) {
    connection_->sync();
    // Should the owner change while its types are read, start over with the new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<std::string> types;
        uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            if (!(primary ? primary_ : selection_)) return {};
            types = primary ? primaryTypes_ : selectionTypes_;
            generation = primary ? primaryCount_ : count_;
        }
        ClipboardSnapshot out;
        for (auto& type : types) {
            // A type that does not arrive in time, or is too big to keep, is left out.
            if (auto bytes = read(primary, type, generation)) out.emplace_back(type, std::move(*bytes));
        }
        std::lock_guard lock(mutex_);
        if ((primary ? primaryCount_ : count_) == generation) return out;
    }
    return {};
}

void WaylandClipboard::own(const ClipboardSnapshot& items, bool primary) {
    auto* source = new Source;
    source->owner = this;
    std::vector<std::string> order;
    for (auto& [type, bytes] : items)
        if (source->data.emplace(type, std::make_shared<const std::string>(bytes)).second) order.push_back(type);
    bool owned = false;
    connection_->call([&] {
        std::lock_guard lock(mutex_);
        if (!device_) return;
        if (order.empty()) {
            if (primary) zwlr_data_control_device_v1_set_primary_selection(device_, nullptr);
            else zwlr_data_control_device_v1_set_selection(device_, nullptr);
            return;
        }
        source->proxy = zwlr_data_control_manager_v1_create_data_source(manager_);
        zwlr_data_control_source_v1_add_listener(source->proxy, &WaylandClipboardEvents::sourceListener, source);
        for (auto& type : order) zwlr_data_control_source_v1_offer(source->proxy, type.c_str());
        if (primary) zwlr_data_control_device_v1_set_primary_selection(device_, source->proxy);
        else zwlr_data_control_device_v1_set_selection(device_, source->proxy);
        sources_.insert(source);
        owned = true;
    });
    if (!owned) delete source;
    // Our own selection event is counted before we return, as the change it is.
    connection_->sync();
}

void WaylandClipboard::restore(const ClipboardSnapshot& items) { own(items); }

void WaylandClipboard::writeText(const std::string& text, bool transient) {
    ClipboardSnapshot items;
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) items.emplace_back(type, text);
    if (transient) {
        items.emplace_back(transientMarkerType, "");
        items.emplace_back(passwordManagerHintType, "secret");
    }
    own(items);
}

void WaylandClipboard::restorePrimary(const ClipboardSnapshot& items) { own(items, true); }

void WaylandClipboard::writePrimaryText(const std::string& text) {
    ClipboardSnapshot items;
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) items.emplace_back(type, text);
    own(items, true);
}

uint64_t WaylandClipboard::primaryChangeCount() {
    connection_->sync();
    std::lock_guard lock(mutex_);
    return primaryCount_;
}

uint64_t WaylandClipboard::changeCount() {
    connection_->sync();
    std::lock_guard lock(mutex_);
    return count_;
}

std::optional<std::string> WaylandClipboard::readText(bool primary) {
    connection_->sync();
    std::vector<std::string> offered;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        offered = primary ? primaryTypes_ : selectionTypes_;
        generation = primary ? primaryCount_ : count_;
    }
    for (auto& type : textTypes())
        if (std::find(offered.begin(), offered.end(), type) != offered.end()) return read(primary, type, generation);
    return std::nullopt;
}

std::optional<std::string> WaylandClipboard::text() { return readText(false); }

std::optional<std::string> WaylandClipboard::primaryText() { return readText(true); }

}  // namespace tarnwick
