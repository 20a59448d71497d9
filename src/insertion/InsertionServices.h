#pragma once
// The three desktop services the paste and selection protocol runs over. The core algorithm
// (ClipboardInserter) only sees these; the real ones wrap the X11 clipboard, XTest and AT-SPI,
// tests use fakes.
#include <cstdint>
#include <functional>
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
};

class Keystrokes {
public:
    virtual ~Keystrokes() = default;
    // One keystroke, key down then up, for a key code and event flags in the stored numbering.
    virtual void key(uint32_t keyCode, uint64_t flags) = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // The selected text of the focused object in the frontmost application, or nothing when
    // there is none or it cannot be read in time. `done` runs on the main queue.
    virtual void selectedText(std::function<void(std::optional<std::string>)> done) = 0;
    // Whether the frontmost application is a terminal emulator: they paste with Ctrl+Shift+V
    // and treat Ctrl+C as an interrupt.
    virtual bool focusedIsTerminal() = 0;
    // The last few characters before the caret of the focused object ("" at the start of its
    // text), or nothing when they cannot be read. `done` runs on the main queue (or at once).
    virtual void textBeforeCaret(std::function<void(std::optional<std::string>)> done) { done(std::nullopt); }
};

}  // namespace tarnwick
