#pragma once
// The clipboard and the primary selection through the data-control protocol, which needs no
// keyboard focus (the floating control never takes it). Every type the owner offers is read
// with its bytes (each within a time and size bound) and offered back unchanged. What we
// offer is served from the connection's own thread, so the application pasting gets it while
// the main thread is busy. The change count moves on every selection change, ours included.
#include "insertion/InsertionServices.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;
struct wl_seat;

namespace tarnwick {

class WaylandConnection;

struct WaylandClipboardLimits {
    std::chrono::milliseconds perType{2000};  // one type's transfer, from asking to its end
    size_t maxBytes = 64u << 20;              // one type's size; a bigger one is left out
};

class WaylandClipboard : public Clipboard {
public:
    // Null when there is no compositor at `display` (WAYLAND_DISPLAY when empty) or it offers
    // no data-control.
    static std::shared_ptr<WaylandClipboard> create(const std::string& display = {}, WaylandClipboardLimits limits = {});
    ~WaylandClipboard() override;

    ClipboardSnapshot snapshot() override;
    void restore(const ClipboardSnapshot& items) override;
    void writeText(const std::string& text, bool transient) override;
    uint64_t changeCount() override;
    std::optional<std::string> text() override;
    std::optional<std::string> primaryText() override;
    bool hasPrimary() override { return true; }
    ClipboardSnapshot primarySnapshot() override;
    uint64_t primaryChangeCount() override;
    void restorePrimary(const ClipboardSnapshot& items) override;
    void writePrimaryText(const std::string& text) override;

    // The types that hold plain text, best first.
    static const std::vector<std::string>& textTypes();
    // The globals it needs from the compositor.
    static const std::vector<std::string>& requiredGlobals();

    struct Offer;
    struct Source;

private:
    explicit WaylandClipboard(std::unique_ptr<WaylandConnection> connection, WaylandClipboardLimits limits);
    // One type of the current selection (or primary selection), as long as it is still the
    // one of that generation.
    std::optional<std::string> read(bool primary, const std::string& type, uint64_t generation);
    std::optional<std::string> readText(bool primary);
    void own(const ClipboardSnapshot& items, bool primary = false);
    ClipboardSnapshot snapshotOf(bool primary);

    friend struct WaylandClipboardEvents;
    std::unique_ptr<WaylandConnection> connection_;
    WaylandClipboardLimits limits_;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;

    std::mutex mutex_;
    // Offers announced but not yet made the selection, with their types as they come.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> pending_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    std::vector<std::string> selectionTypes_;
    zwlr_data_control_offer_v1* primary_ = nullptr;
    std::vector<std::string> primaryTypes_;
    std::set<Source*> sources_;  // ours, until replaced
    uint64_t count_ = 0;         // selection changes
    uint64_t primaryCount_ = 0;  // primary selection changes
};

}  // namespace tarnwick
