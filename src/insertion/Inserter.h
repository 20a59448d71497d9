#pragma once
// Typing into the focused application: paste with the clipboard saved and restored, reading
// the selection, synthesized keystrokes. Main thread; completions run on the main queue.
#include "shortcuts/Trigger.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

// How the last paste ended, as far as this program can know.
struct PasteOutcome {
    // Empty when the keys that paste went to an application known to take them. Otherwise the
    // text was left on the clipboard, and these are the keys the user pastes it with.
    std::string pasteWith;
};

class Inserter {
public:
    virtual ~Inserter() = default;
    virtual void paste(std::string text, std::function<void()> done) = 0;
    // The selected text of the focused application; never an empty string.
    virtual void selectedText(std::function<void(std::optional<std::string>)> done) = 0;
    // One chord typed into the focused application (modifiers and key down, then up).
    virtual void key(const Chord& chord) = 0;
    // How the paste that last finished ended.
    virtual PasteOutcome lastPaste() const { return {}; }
    // Takes back our last paste of `pasted` in the focused application: its undo chord
    // (Ctrl+Z). Nothing is taken back when that could hit something else than our paste: then
    // the reason, for the user.
    virtual std::optional<std::string> undoPaste(const std::string& pasted) {
        (void)pasted;
        key(Chord::undo);
        return std::nullopt;
    }
    // False on a desktop that offers no way to type for the user: a paste then only leaves the
    // text on the clipboard, and the user is told to paste it.
    virtual bool typesForTheUser() const { return true; }
};

}  // namespace tarnwick
