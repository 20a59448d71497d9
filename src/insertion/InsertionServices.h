#pragma once
// The three desktop services the paste and selection protocol runs over. The core algorithm
// (ClipboardInserter) only sees these; the real ones wrap the X11 clipboard, XTest and AT-SPI,
// tests use fakes.
#include "shortcuts/Trigger.h"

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
    // The primary selection the same way, for the terminals that paste it (Shift+Insert):
    // false from hasPrimary() where the desktop has none.
    virtual bool hasPrimary() { return false; }
    virtual ClipboardSnapshot primarySnapshot() { return {}; }
    // Moves whenever anyone (us included) changes the primary selection.
    virtual uint64_t primaryChangeCount() { return 0; }
    virtual void restorePrimary(const ClipboardSnapshot& items) { (void)items; }
    virtual void writePrimaryText(const std::string& text) { (void)text; }
};

class Keystrokes {
public:
    virtual ~Keystrokes() = default;
    // One chord, modifiers and key down, then up again.
    virtual void key(const Chord& chord) = 0;
    // Runs `then` once keystrokes can be sent (true) or surely can't (false), without blocking:
    // at once where nothing needs allowing; where the desktop asks the user first, when the
    // user has answered (or the wait ran out), on whatever thread that answer came in on.
    virtual void whenReady(std::function<void(bool ready)> then) { then(true); }
    // Chords that belong together (the BackSpaces erasing a paste), sent as one: keys the
    // user holds are let go of once before and pressed again once after, and only if the user
    // still holds them then.
    virtual void keys(const std::vector<Chord>& burst) {
        for (const auto& chord : burst) key(chord);
    }
};

// Whether the user has typed since a moment the inserter marks (right after a paste into a
// terminal), so that BackSpaces erase our text and never the user's.
class TypingWatch {
public:
    virtual ~TypingWatch() = default;
    // From now on every key the user presses counts.
    virtual void mark() = 0;
    // Whether a key was pressed since the mark, other than the exact-words shortcut itself
    // (Ctrl+Alt+Z); nothing when it cannot be known.
    virtual std::optional<bool> typedSinceMark() = 0;
};

// The focused window, when it is a terminal emulator.
struct FocusedTerminal {
    std::vector<std::string> names;  // class, instance, app id, desktop id: for the paste table
    std::string window;              // the window itself, told apart from any later one
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // The selected text of the focused object in the focused application, or nothing when
    // there is none or it cannot be read in time. `done` runs on the main queue.
    virtual void selectedText(std::function<void(std::optional<std::string>)> done) = 0;
    // Whether the focused application is a terminal emulator: they take Ctrl+V as a control
    // character, have their own paste keys and treat Ctrl+C as an interrupt.
    virtual bool focusedIsTerminal() = 0;
    // Which terminal, where the desktop says; unknown (no names) by default.
    virtual std::optional<FocusedTerminal> focusedTerminal() {
        if (!focusedIsTerminal()) return std::nullopt;
        return FocusedTerminal{};
    }
    // The last few characters before the caret of the focused object ("" at the start of its
    // text), or nothing when they cannot be read. `done` runs on the main queue (or at once).
    virtual void textBeforeCaret(std::function<void(std::optional<std::string>)> done) { done(std::nullopt); }
};

}  // namespace tarnwick
