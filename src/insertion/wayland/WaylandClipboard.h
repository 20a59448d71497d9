#pragma once
// The clipboard and the primary selection through data-control, which needs no keyboard focus
// (the floating control never takes it): the ext_data_control_v1 protocol where the
// compositor offers it, else the older wlroots one (the same requests and events under
// another name). Every type the owner offers is read with its bytes, all at once within one
// time and byte budget for the whole snapshot, and offered back unchanged. What we offer is
// served from the connection's own thread, so the application pasting gets it while the main
// thread is busy. The change count moves on every selection change, ours included.
#include "insertion/InsertionServices.h"
#include "platform/wayland/WaylandConnection.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct wl_proxy;
struct wl_interface;
struct wl_seat;

namespace tarnwick {

// What one snapshot (every type of the selection together) or one text read may take. An
// owner that stalls costs the time once, however many types it offers; types that do not
// arrive in time are left out, and the biggest are left out first to stay within the bytes.
struct WaylandClipboardLimits {
    std::chrono::milliseconds time{2000};
    size_t bytes = 64u << 20;
    size_t types = 64;  // at most this many types are read (each is a pipe), in the order offered
};

class WaylandClipboard : public Clipboard {
public:
    // Null when there is no compositor at `display` (WAYLAND_DISPLAY when empty) or it offers
    // no data-control (neither protocol).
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
    // The data-control managers it can use, the preferred first.
    static const std::vector<std::string>& dataControlGlobals();
    // Whether a compositor offering `globals` has what it needs: a seat and a data-control.
    static bool usable(const std::vector<WaylandConnection::Global>& globals);
    // The data-control manager in use ("ext_data_control_manager_v1" or the wlroots one).
    const std::string& protocol() const { return protocol_; }

    struct Source;

private:
    explicit WaylandClipboard(std::unique_ptr<WaylandConnection> connection, WaylandClipboardLimits limits);
    // Types of the current selection (or primary selection), as long as it is still the one
    // of that generation; all asked for at once, within the limits.
    std::vector<std::optional<std::string>> read(bool primary, const std::vector<std::string>& types, uint64_t generation,
                                                 std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> readText(bool primary);
    void own(const ClipboardSnapshot& items, bool primary = false);
    ClipboardSnapshot snapshotOf(bool primary);

    friend struct WaylandClipboardEvents;
    std::unique_ptr<WaylandConnection> connection_;
    WaylandClipboardLimits limits_;
    std::string protocol_;
    wl_seat* seat_ = nullptr;
    // Both protocols' objects are handled alike, through their common requests and events.
    wl_proxy* manager_ = nullptr;
    wl_proxy* device_ = nullptr;
    const wl_interface* sourceInterface_ = nullptr;

    std::mutex mutex_;
    // Offers announced but not yet made the selection, with their types as they come.
    std::map<wl_proxy*, std::vector<std::string>> pending_;
    wl_proxy* selection_ = nullptr;
    std::vector<std::string> selectionTypes_;
    wl_proxy* primary_ = nullptr;
    std::vector<std::string> primaryTypes_;
    std::set<Source*> sources_;  // ours, until replaced
    uint64_t count_ = 0;         // selection changes
    uint64_t primaryCount_ = 0;  // primary selection changes
};

}  // namespace tarnwick
