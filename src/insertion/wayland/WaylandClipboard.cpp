/*
 * Reads and owns the Wayland clipboard and primary selection through either of two data-control
 * protocols. Event handlers keep the current offer, its types and a change count for each
 * selection, all under mutex_. Reading copies that state, asks the offer to write into pipes and
 * collects the bytes on the calling thread, using the count to notice a change of owner in
 * between. Writing wraps the items in a Source, which serves other clients' requests until the
 * compositor cancels it or the clipboard object is destroyed. Once started, the methods send their
 * requests through connection_->call, and they sync so that the counts are up to date.
 */
#include "insertion/wayland/WaylandClipboard.h"

#include "insertion/wayland/PipeTransfer.h"
#include "platform/wayland/WaylandConnection.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tarnwick {

// The ext protocol is the wlroots one at its version 2 under a new name: the same requests and
// events with the same arguments, in the same order. One set of handlers serves both, sending
// requests by their common numbers.
namespace dataControl {
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY &&
              EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION &&
              EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY &&
              EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER &&
              EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY &&
              EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE &&
              EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
static_assert(sizeof(ext_data_control_device_v1_listener) == sizeof(zwlr_data_control_device_v1_listener) &&
              sizeof(ext_data_control_source_v1_listener) == sizeof(zwlr_data_control_source_v1_listener) &&
              sizeof(ext_data_control_offer_v1_listener) == sizeof(zwlr_data_control_offer_v1_listener));

struct Protocol {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    uint32_t version;  // the highest we speak: primary selection needs 2 of the wlroots one
};
const Protocol ext{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                   &ext_data_control_source_v1_interface, 1};
const Protocol wlr{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                   &zwlr_data_control_source_v1_interface, 2};

uint32_t version(wl_proxy* p) { return wl_proxy_get_version(p); }
wl_proxy* createSource(wl_proxy* manager, const wl_interface* source) {
    return wl_proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE, source, version(manager), 0,
                                  nullptr);
}
wl_proxy* getDevice(wl_proxy* manager, const Protocol& protocol, wl_seat* seat) {
    return wl_proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, protocol.device, version(manager), 0,
                                  nullptr, seat);
}
// The flag makes libwayland send the request and free the proxy as one step, so the pointer must
// not be used afterwards.
void destroy(wl_proxy* p, uint32_t opcode) {
    wl_proxy_marshal_flags(p, opcode, nullptr, version(p), WL_MARSHAL_FLAG_DESTROY);
}
void destroyManager(wl_proxy* p) { destroy(p, EXT_DATA_CONTROL_MANAGER_V1_DESTROY); }
void destroyDevice(wl_proxy* p) { destroy(p, EXT_DATA_CONTROL_DEVICE_V1_DESTROY); }
void destroySource(wl_proxy* p) { destroy(p, EXT_DATA_CONTROL_SOURCE_V1_DESTROY); }
void destroyOffer(wl_proxy* p) { destroy(p, EXT_DATA_CONTROL_OFFER_V1_DESTROY); }
void setSelection(wl_proxy* device, wl_proxy* source) {
    wl_proxy_marshal_flags(device, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, version(device), 0, source);
}
void setPrimarySelection(wl_proxy* device, wl_proxy* source) {
    wl_proxy_marshal_flags(device, EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION, nullptr, version(device), 0, source);
}
void offer(wl_proxy* source, const char* type) {
    wl_proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, version(source), 0, type);
}
void receive(wl_proxy* offer, const char* type, int fd) {
    wl_proxy_marshal_flags(offer, EXT_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr, version(offer), 0, type, fd);
}

// libwayland picks the handler by the event's number, as an index into this struct, so the field
// order is the protocol's event order. The generated structs name their own proxy types; these
// take plain wl_proxy so that one set fits both.
struct DeviceListener {
    void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
    void (*selection)(void*, wl_proxy*, wl_proxy*);
    void (*finished)(void*, wl_proxy*);
    void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
struct SourceListener {
    void (*send)(void*, wl_proxy*, const char*, int32_t);
    void (*cancelled)(void*, wl_proxy*);
};
struct OfferListener {
    void (*offer)(void*, wl_proxy*, const char*);
};
static_assert(sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener) &&
              sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener) &&
              sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));
template <class Listener>
void listen(wl_proxy* p, const Listener& listener, void* data) {
    // libwayland keeps the pointer to the listener and does not copy it, so it has to outlive the
    // proxy; the callers pass static constants.
    wl_proxy_add_listener(p, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}
}  // namespace dataControl

// One selection we offer to others. own() creates it on the heap and, once published, it is listed
// in sources_ and freed by `cancelled` or by the destructor, whichever comes first. The bytes are
// shared so that a running transfer can outlast it.
struct WaylandClipboard::Source {
    WaylandClipboard* owner = nullptr;
    wl_proxy* proxy = nullptr;
    std::map<std::string, std::shared_ptr<const std::string>> data;
    size_t bytes = 0;
};

// The protocol's event handlers; they run on the connection's thread.
struct WaylandClipboardEvents {
    // Types arrive one event at a time, after dataOffer and before the event that makes the offer
    // current. First-seen order is kept, as snapshotOf cuts a long list at its end.
    static void offerType(void* data, wl_proxy* offer, const char* type) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        auto& types = self->pending_[offer];
        if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
    }
    static constexpr dataControl::OfferListener offerListener = {&offerType};

    static void dataOffer(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        {
            std::lock_guard lock(self->mutex_);
            self->pending_[offer];
        }
        // Attached within this handler, because the offer's type events come right after and would
        // be dropped without a listener.
        dataControl::listen(offer, offerListener, self);
    }
    // Makes `offer` the current one of a selection, forgetting the one before.
    static void take(WaylandClipboard* self, wl_proxy* offer, wl_proxy*& current, std::vector<std::string>& types) {
        // The old offer is destroyed with mutex_ held by the caller; read() holds it too while it
        // uses an offer.
        if (current && current != offer) dataControl::destroyOffer(current);
        current = offer;
        types.clear();
        if (!offer) return;
        // An offer that became current leaves pending_, so that the destructor does not destroy it
        // twice.
        auto it = self->pending_.find(offer);
        if (it != self->pending_.end()) {
            types = std::move(it->second);
            self->pending_.erase(it);
        }
    }
    static void selection(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        take(self, offer, self->selection_, self->selectionTypes_);
        // Counted for a cleared selection too, so readers holding the earlier count notice that
        // their offer is gone.
        ++self->count_;
    }
    static void primarySelection(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        take(self, offer, self->primary_, self->primaryTypes_);
        ++self->primaryCount_;
    }
    static void finished(void* data, wl_proxy* device) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->mutex_);
        dataControl::destroyDevice(device);
        // A null device turns later own() calls into no-ops and keeps the destructor from
        // destroying it again.
        self->device_ = nullptr;
    }
    static constexpr dataControl::DeviceListener deviceListener = {&dataOffer, &selection, &finished, &primarySelection};

    static void send(void* data, wl_proxy*, const char* type, int32_t fd) {
        auto* source = static_cast<WaylandClipboard::Source*>(data);
        auto it = source->data.find(type);
        if (it == source->data.end()) {
            close(fd);
            return;
        }
        // The writing happens on another thread; a slow reader would otherwise hold up the
        // connection's events.
        serveBytes(fd, it->second);
    }
    static void cancelled(void* data, wl_proxy* proxy) {
        auto* source = static_cast<WaylandClipboard::Source*>(data);
        {
            std::lock_guard lock(source->owner->mutex_);
            source->owner->sources_.erase(source);
        }
        dataControl::destroySource(proxy);
        bool large = source->bytes >= (1u << 20);
        delete source;  // a transfer still going on holds its own reference to the bytes
        if (large) releaseFreedMemory();
    }
    static constexpr dataControl::SourceListener sourceListener = {&send, &cancelled};
};

std::shared_ptr<WaylandClipboard> WaylandClipboard::create(const std::string& display, WaylandClipboardLimits limits) {
    auto connection = WaylandConnection::connect(display);
    if (!connection || !usable(connection->globals())) return nullptr;
    std::shared_ptr<WaylandClipboard> self(new WaylandClipboard(std::move(connection), limits));
    auto& c = *self->connection_;
    // The ext protocol is taken when both are offered.
    const auto& protocol = c.global(dataControl::ext.manager->name) ? dataControl::ext : dataControl::wlr;
    self->protocol_ = protocol.manager->name;
    self->seat_ = static_cast<wl_seat*>(c.bind(&wl_seat_interface, 1));
    self->manager_ = static_cast<wl_proxy*>(c.bind(protocol.manager, protocol.version));
    self->device_ = dataControl::getDevice(self->manager_, protocol, self->seat_);
    self->sourceInterface_ = protocol.source;
    // Has to be in place before the roundtrip, which is what delivers the first selection events.
    dataControl::listen(self->device_, WaylandClipboardEvents::deviceListener, self.get());
    // The current selection arrives on binding.
    if (!c.roundtrip()) return nullptr;
    c.start();
    return self;
}

const std::vector<std::string>& WaylandClipboard::dataControlGlobals() {
    static const std::vector<std::string> names = {dataControl::ext.manager->name, dataControl::wlr.manager->name};
    return names;
}

bool WaylandClipboard::usable(const std::vector<WaylandConnection::Global>& globals) {
    if (!WaylandConnection::missing(globals, {"wl_seat"}).empty()) return false;
    auto& managers = dataControlGlobals();
    // One of the two managers is enough: with one missing 1 < 2 holds, with both missing 2 < 2
    // does not.
    return WaylandConnection::missing(globals, managers).size() < managers.size();
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<WaylandConnection> connection, WaylandClipboardLimits limits)
    : connection_(std::move(connection)), limits_(limits) {}

WaylandClipboard::~WaylandClipboard() {
    // Offers, sources and the device go before the manager and seat they came from. A source still
    // listed here was never cancelled, so no handler has freed it.
    connection_->call([this] {
        std::lock_guard lock(mutex_);
        for (auto& [offer, types] : pending_) dataControl::destroyOffer(offer);
        if (selection_) dataControl::destroyOffer(selection_);
        if (primary_) dataControl::destroyOffer(primary_);
        for (auto* source : sources_) {
            dataControl::destroySource(source->proxy);
            delete source;
        }
        sources_.clear();
        if (device_) dataControl::destroyDevice(device_);
        dataControl::destroyManager(manager_);
        wl_seat_destroy(seat_);
    });
    // Ended by hand while mutex_, pending_ and the rest still exist, since the event handlers use
    // them; left to member destruction, the order of declaration would decide.
    connection_.reset();
}

const std::vector<std::string>& WaylandClipboard::textTypes() {
    // In order of preference: readText takes the first of these that is offered, whatever order
    // the owner lists them in.
    static const std::vector<std::string> types = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                   "STRING"};
    return types;
}

// Opens one pipe per type, hands the write ends to the owner through the offer and drains the read
// ends together. The result has one entry per type, in the same order; an entry is empty when its
// type could not be had. An offer of another generation is not asked, since `types` was taken from
// a different one.
std::vector<std::optional<std::string>> WaylandClipboard::read(bool primary, const std::vector<std::string>& types,
                                                               uint64_t generation,
                                                               std::chrono::steady_clock::time_point deadline) {
    std::vector<int> readEnds, writeEnds;
    for (size_t i = 0; i < types.size(); ++i) {
        int fds[2];
        // When no more pipes can be had, the types so far are still read; the resize below fills
        // the rest with empty entries. Close-on-exec keeps a program started meanwhile from
        // holding a write end open, which would hide the end of file.
        if (pipe2(fds, O_CLOEXEC) != 0) break;
        readEnds.push_back(fds[0]);
        writeEnds.push_back(fds[1]);
    }
    bool asked = false;
    connection_->call([&] {
        std::lock_guard lock(mutex_);
        auto* offer = primary ? primary_ : selection_;
        if (!offer || (primary ? primaryCount_ : count_) != generation) return;
        for (size_t i = 0; i < writeEnds.size(); ++i) dataControl::receive(offer, types[i].c_str(), writeEnds[i]);
        asked = true;
    });
    // libwayland duplicates a descriptor when it queues the request, so ours can go, and must:
    // while we hold a write end, the read end never reports end of file and readEach would wait
    // out the deadline.
    for (int fd : writeEnds) close(fd);
    if (!asked) {
        for (int fd : readEnds) close(fd);
        return std::vector<std::optional<std::string>>(types.size());
    }
    auto out = readEach(readEnds, deadline, limits_.bytes);
    out.resize(types.size());
    return out;
}

ClipboardSnapshot WaylandClipboard::snapshot() { return snapshotOf(false); }

ClipboardSnapshot WaylandClipboard::primarySnapshot() { return snapshotOf(true); }

// Copies the types and count, reads without holding mutex_ so that the handlers keep running, then
// compares the count. An unchanged count means that the bytes belong to the listed types. If it
// changed on three attempts, or changed and the time is up, the result is empty.
ClipboardSnapshot WaylandClipboard::snapshotOf(bool primary) {
    const auto deadline = std::chrono::steady_clock::now() + limits_.time;
    connection_->sync();
    // Should the owner change while its types are read, start over with the new one, within
    // the same time.
    for (int attempt = 0; attempt < 3 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        std::vector<std::string> types;
        uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            if (!(primary ? primary_ : selection_)) return {};
            types = primary ? primaryTypes_ : selectionTypes_;
            generation = primary ? primaryCount_ : count_;
        }
        if (types.size() > limits_.types) types.resize(limits_.types);
        // A type that does not arrive in time, or does not fit, is left out.
        auto bytes = read(primary, types, generation, deadline);
        ClipboardSnapshot out;
        for (size_t i = 0; i < types.size(); ++i)
            if (bytes[i]) out.emplace_back(std::move(types[i]), std::move(*bytes[i]));
        std::lock_guard lock(mutex_);
        if ((primary ? primaryCount_ : count_) == generation) return out;
    }
    return {};
}

void WaylandClipboard::own(const ClipboardSnapshot& items, bool primary) {
    auto* source = new Source;
    source->owner = this;
    std::vector<std::string> order;
    // emplace refuses a type already there, so of duplicates the first wins. The map sorts its
    // keys, hence `order`, which offers the types in the order of `items`.
    for (auto& [type, bytes] : items)
        if (source->data.emplace(type, std::make_shared<const std::string>(bytes)).second) {
            order.push_back(type);
            source->bytes += bytes.size();
        }
    bool owned = false;
    connection_->call([&] {
        std::lock_guard lock(mutex_);
        if (!device_) return;
        if (order.empty()) {
            if (primary) dataControl::setPrimarySelection(device_, nullptr);
            else dataControl::setSelection(device_, nullptr);
            return;
        }
        source->proxy = dataControl::createSource(manager_, sourceInterface_);
        // Listening comes before the selection is set, since requests for the data may follow at
        // once.
        dataControl::listen(source->proxy, WaylandClipboardEvents::sourceListener, source);
        for (auto& type : order) dataControl::offer(source->proxy, type.c_str());
        if (primary) dataControl::setPrimarySelection(device_, source->proxy);
        else dataControl::setSelection(device_, source->proxy);
        // From here on the `cancelled` handler or the destructor frees the source; the delete
        // below must not.
        sources_.insert(source);
        owned = true;
    });
    if (!owned) delete source;
    // Our own selection event is counted before we return, as the change it is.
    connection_->sync();
}

void WaylandClipboard::restore(const ClipboardSnapshot& items) { own(items); }

// The same text goes out under three names so that programs asking for any of them find it. The
// two transient entries are extra types beside the text, so a program pasting text gets it
// unchanged.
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

// The sync lets selection events already on their way be counted first; without it a caller could
// compare against an old number.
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

// Tries only the best type on offer: if its owner is too slow, sends more than the limit, or is
// replaced after the types were copied, the result is empty and no second type is asked for.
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
        if (std::find(offered.begin(), offered.end(), type) != offered.end())
            return std::move(read(primary, {type}, generation, std::chrono::steady_clock::now() + limits_.time)[0]);
    return std::nullopt;
}

std::optional<std::string> WaylandClipboard::text() { return readText(false); }

std::optional<std::string> WaylandClipboard::primaryText() { return readText(true); }

}  // namespace tarnwick
