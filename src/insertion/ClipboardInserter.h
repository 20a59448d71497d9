#pragma once
// Pasting through the clipboard with the user's contents saved and put back, and reading the
// selection (accessibility first, then a copy keystroke). All steps run on the main queue;
// the waits are timers, never sleeps.
#include "insertion/Inserter.h"
#include "insertion/InsertionServices.h"
#include "platform/MainQueue.h"

#include <memory>

namespace tarnwick {

// A terminal's undo of a paste is typed out key by key; a paste longer than this is left as is
// rather than flooding the terminal.
inline constexpr size_t maxErasedCharacters = 4000;

struct InserterTiming {
    Seconds beforeChord{0.030};    // clipboard written → paste chord
    Seconds beforeRestore{0.450};  // paste chord → restore
    Seconds pollInterval{0.025};   // copy chord → looking for the copy
    int maxPolls = 12;
    // How long the accessibility answers are waited for, whatever the service behind them does:
    // then the paste goes ahead unspaced, the selection is copied instead.
    Seconds accessibilityLimit{1.0};
};

class ClipboardInserter : public Inserter, public std::enable_shared_from_this<ClipboardInserter> {
public:
    static std::shared_ptr<ClipboardInserter> create(MainQueue& queue, std::shared_ptr<Clipboard> clipboard,
                                                     std::shared_ptr<Keystrokes> keystrokes,
                                                     std::shared_ptr<Accessibility> accessibility,
                                                     InserterTiming timing = {});

    void paste(std::string text, std::function<void()> done) override;
    // Whether a paste is spaced from the word before the caret (when that text is readable).
    void setSpacing(std::function<bool()> enabled) { spacing_ = std::move(enabled); }
    void selectedText(std::function<void(std::optional<std::string>)> done) override;
    void key(const Chord& chord) override;
    // In a terminal Ctrl+Z suspends the running program: there the pasted characters are
    // erased with BackSpace instead.
    // Erasing is only safe when our text is known to stand right before the cursor: the paste
    // went into a terminal of the paste table, the same terminal has the focus, and nothing was
    // typed since; otherwise nothing is erased and the reason comes back.
    std::optional<std::string> undoPaste(const std::string& pasted) override;
    PasteOutcome lastPaste() const override { return lastPaste_; }
    // Tells whether the user typed after a paste into a terminal; without one, a terminal paste
    // is never erased.
    void setTypingWatch(std::shared_ptr<TypingWatch> watch) { typing_ = std::move(watch); }

private:
    ClipboardInserter(MainQueue& queue, std::shared_ptr<Clipboard> clipboard, std::shared_ptr<Keystrokes> keystrokes,
                      std::shared_ptr<Accessibility> accessibility, InserterTiming timing);
    void pasteAsIs(std::string text, std::function<void()> done);
    void pasteWithKeys(std::string text, std::function<void()> done);
    // Runs `step` on the main queue once keystrokes can be sent or surely can't.
    void whenKeysReady(std::function<void(bool ready)> step);
    // The focused terminal's paste: its own keys, with the text offered where those keys
    // take it from; an unknown terminal gets no keys and the text stays on the clipboard.
    void pasteIntoTerminal(std::string text, const FocusedTerminal& terminal, std::function<void()> done);
    void copyFallback(std::function<void(std::optional<std::string>)> done);
    void poll(ClipboardSnapshot saved, uint64_t count, int polls, std::function<void(std::optional<std::string>)> done);

    MainQueue& queue_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<Keystrokes> keystrokes_;
    std::shared_ptr<Accessibility> accessibility_;
    InserterTiming timing_;
    std::function<bool()> spacing_;
    std::shared_ptr<TypingWatch> typing_;
    PasteOutcome lastPaste_;
    // The terminal window our last paste's keys went to; absent after any other paste.
    std::optional<std::string> pastedTerminal_;
};

}  // namespace tarnwick
