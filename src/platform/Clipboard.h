#pragma once
// The desktop clipboard, as both sides of the program use it: the engine leaves a finished text
// on it when there is no application to paste into, the inserters save, use and restore it
// around a paste. Both include this, neither includes the other. The real ones wrap the X11 and
// Wayland clipboards; tests use fakes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// Everything the clipboard offered, as (type, bytes) in the owner's order. Empty when the
// clipboard had no owner or nothing readable.
using ClipboardSnapshot = std::vector<std::pair<std::string, std::string>>;

// Types that mark our own short-lived entries so clipboard managers leave them out of their
// history.
inline constexpr const char* transientMarkerType = "org.nspasteboard.TransientType";
inline constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual ClipboardSnapshot snapshot() = 0;
    // Puts a snapshot back; an empty snapshot leaves the clipboard cleared.
    virtual void restore(const ClipboardSnapshot& items) = 0;
    // Replaces the contents with plain text, marked transient when asked.
    virtual void writeText(const std::string& text, bool transient) = 0;
    // Moves whenever anyone (us included) writes the clipboard.
    virtual uint64_t changeCount() = 0;
    // The plain-text value, if the clipboard holds one.
    virtual std::optional<std::string> text() = 0;
    // The current primary selection (what is highlighted), for terminals.
    virtual std::optional<std::string> primaryText() = 0;
    // The primary selection the same way, for the terminals that paste it (Shift+Insert):
    // false from hasPrimary() where the desktop has none.
    virtual bool hasPrimary() { return false; }
    virtual ClipboardSnapshot primarySnapshot() { return {}; }
    // Moves whenever anyone (us included) changes the primary selection.
    virtual uint64_t primaryChangeCount() { return 0; }
    virtual void restorePrimary(const ClipboardSnapshot& items) { (void)items; }
    virtual void writePrimaryText(const std::string& text) { (void)text; }
};

}  // namespace tarnwick
