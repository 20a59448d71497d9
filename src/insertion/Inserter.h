#pragma once
// Typing into the focused application: paste with the clipboard saved and restored, reading
// the selection, synthesized keystrokes. Main thread; completions run on the main queue.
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
    // One keystroke (down and up) for a key code and event flags in the stored numbering.
    virtual void key(uint32_t keyCode, uint64_t flags) = 0;
    // How the paste that last finished ended.
    virtual PasteOutcome lastPaste() const { return {}; }
    // Takes back our last paste of `pasted` in the focused application: its undo chord
    // (Z with the Command flag, which is Ctrl+Z here). Nothing is taken back when that could
    // hit something else than our paste: then the reason, for the user.
    virtual std::optional<std::string> undoPaste(const std::string& pasted) {
        (void)pasted;
        key(6, 0x100000);
        return std::nullopt;
    }
    // False on a desktop that offers no way to type for the user: a paste then only leaves the
    // text on the clipboard, and the user is told to paste it.
    virtual bool typesForTheUser() const { return true; }
};

}  // namespace tarnwick
