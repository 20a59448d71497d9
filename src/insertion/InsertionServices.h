#pragma once
// The three desktop services the paste and selection protocol runs over. The core algorithm
// (ClipboardInserter) only sees these; the real ones wrap the X11 clipboard, XTest and AT-SPI,
// tests use fakes. The clipboard is shared with the engine: platform/Clipboard.h.
#include "platform/Clipboard.h"
#include "shortcuts/Trigger.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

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
