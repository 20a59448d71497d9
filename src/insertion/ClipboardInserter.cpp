#include "insertion/ClipboardInserter.h"

#include "insertion/CaretSpacing.h"
#include "insertion/TerminalPaste.h"

#include <thread>
#include <utility>

namespace tarnwick {

namespace {
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

// `done` called once: with the answer, or with nothing when none came within `limit`.
std::function<void(std::optional<std::string>)> answeredWithin(MainQueue& queue, Seconds limit,
                                                               std::function<void(std::optional<std::string>)> done) {
    auto pending = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    auto timer = queue.after(limit, [pending] {
        if (auto fn = std::exchange(*pending, nullptr)) fn(std::nullopt);
    });
    return [pending, timer](std::optional<std::string> answer) {
        timer.cancel();
        if (auto fn = std::exchange(*pending, nullptr)) fn(std::move(answer));
    };
}
}  // namespace

std::shared_ptr<ClipboardInserter> ClipboardInserter::create(MainQueue& queue, std::shared_ptr<Clipboard> clipboard,
                                                             std::shared_ptr<Keystrokes> keystrokes,
                                                             std::shared_ptr<Accessibility> accessibility,
                                                             InserterTiming timing) {
    return std::shared_ptr<ClipboardInserter>(
        new ClipboardInserter(queue, std::move(clipboard), std::move(keystrokes), std::move(accessibility), timing));
}

ClipboardInserter::ClipboardInserter(MainQueue& queue, std::shared_ptr<Clipboard> clipboard,
                                     std::shared_ptr<Keystrokes> keystrokes, std::shared_ptr<Accessibility> accessibility,
                                     InserterTiming timing)
    : queue_(queue),
      clipboard_(std::move(clipboard)),
      keystrokes_(std::move(keystrokes)),
      accessibility_(std::move(accessibility)),
      timing_(timing) {}

void ClipboardInserter::key(const Chord& chord) { keystrokes_->key(chord); }

std::optional<std::string> ClipboardInserter::undoPaste(const std::string& pasted) {
    auto terminal = accessibility_->focusedTerminal();
    if (!terminal) {
        auto keystrokes = keystrokes_;
        whenKeysReady([keystrokes](bool ready) {
            if (ready) keystrokes->key(Chord::undo);
        });
        return std::nullopt;
    }
    // Ctrl+Z would suspend the running program: our text is erased with BackSpace instead,
    // which is only safe when it is known to be what stands before the cursor.
    if (!pastedTerminal_)
        return std::string(
            "Not swapped: Tarnwick didn't paste into this terminal itself, so BackSpace could erase "
            "your own typing.");
    if (*pastedTerminal_ != terminal->window)
        return std::string("Not swapped: this isn't the terminal window the text was pasted into.");
    auto typed = typing_ ? typing_->typedSinceMark() : std::nullopt;
    if (!typed)
        return std::string(
            "Not swapped: Tarnwick can't tell on this desktop whether you typed since the paste, so "
            "BackSpace could erase your own typing.");
    if (*typed) return std::string("Not swapped: you typed since the paste, and BackSpace would erase it.");
    // One BackSpace per character (UTF-8 continuation bytes are not characters). A line break
    // is one character too: a bracketed paste leaves it in the command line being edited.
    size_t characters = 0;
    for (unsigned char byte : pasted)
        if ((byte & 0xC0) != 0x80) ++characters;
    if (characters > maxErasedCharacters) return std::string("Not swapped: the text is too long to erase in a terminal.");
    keystrokes_->keys(std::vector<Chord>(characters, Chord::backspace));
    // Erased: what stands before the cursor is the user's again until the next paste.
    pastedTerminal_.reset();
    return std::nullopt;
}

void ClipboardInserter::paste(std::string text, std::function<void()> done) {
    if (!spacing_ || !spacing_()) return pasteAsIs(std::move(text), std::move(done));
    // Once asked for, the paste goes ahead, as an unspaced paste would.
    auto self = shared_from_this();
    accessibility_->textBeforeCaret(
        answeredWithin(queue_, timing_.accessibilityLimit,
                       [self, text = std::move(text), done = std::move(done)](std::optional<std::string> before) mutable {
                           self->pasteAsIs(spacedForCaret(before, text), std::move(done));
                       }));
}

void ClipboardInserter::whenKeysReady(std::function<void(bool ready)> step) {
    // Where nothing needs allowing the answer comes at once, on this thread, and the step runs
    // right away as it always did; an answer from elsewhere comes back to the main queue.
    auto caller = std::this_thread::get_id();
    auto& queue = queue_;
    keystrokes_->whenReady([caller, &queue, step = std::move(step)](bool ready) {
        if (std::this_thread::get_id() == caller) return step(ready);
        queue.post([step, ready] { step(ready); });
    });
}

void ClipboardInserter::pasteAsIs(std::string text, std::function<void()> done) {
    // Where the desktop asks the user before anything may type for them, the paste waits for
    // the answer while the program goes on; without leave, the text stays on the clipboard.
    auto self = shared_from_this();
    whenKeysReady([self, text = std::move(text), done = std::move(done)](bool ready) mutable {
        if (ready) return self->pasteWithKeys(std::move(text), std::move(done));
        self->pastedTerminal_.reset();
        auto terminal = self->accessibility_->focusedTerminal();
        self->clipboard_->writeText(text, false);
        self->lastPaste_ = {terminal ? std::string(label(usualTerminalPaste)) : std::string("Ctrl+V")};
        if (done) done();
    });
}

void ClipboardInserter::pasteWithKeys(std::string text, std::function<void()> done) {
    pastedTerminal_.reset();
    lastPaste_ = {};
    if (auto terminal = accessibility_->focusedTerminal())
        return pasteIntoTerminal(std::move(text), *terminal, std::move(done));
    auto saved = clipboard_->snapshot();
    clipboard_->writeText(text, true);
    uint64_t count = clipboard_->changeCount();
    // The steps hold the services, not `this`: a paste that has begun always finishes, so the
    // user's clipboard is never left holding our text.
    auto clipboard = clipboard_;
    auto keystrokes = keystrokes_;
    auto& queue = queue_;
    auto restoreDelay = timing_.beforeRestore;
    queue_.after(timing_.beforeChord, [=, &queue, saved = std::move(saved), done = std::move(done)]() mutable {
        keystrokes->key(Chord::paste);
        queue.after(restoreDelay, [=, saved = std::move(saved), done = std::move(done)] {
            // Anything written meanwhile (the user copying) wins over the snapshot.
            if (clipboard->changeCount() == count) clipboard->restore(saved);
            if (done) done();
        });
    });
}

void ClipboardInserter::pasteIntoTerminal(std::string text, const FocusedTerminal& terminal, std::function<void()> done) {
    const TerminalRow* row = findTerminal(terminal.names);
    const bool primary = row && row->keys == TerminalPasteKeys::shiftInsert;
    if (!row || (primary && !clipboard_->hasPrimary())) {
        // Keys it may not take could type a control character into the command line, and
        // nothing would tell whether the text arrived: the text is the user's to paste.
        clipboard_->writeText(text, false);
        lastPaste_ = {std::string(label(usualTerminalPaste))};
        queue_.post([done = std::move(done)] {
            if (done) done();
        });
        return;
    }
    auto saved = clipboard_->snapshot();
    clipboard_->writeText(text, true);
    uint64_t count = clipboard_->changeCount();
    // Shift+Insert pastes what is highlighted: our text is offered there too for the moment.
    ClipboardSnapshot savedPrimary;
    uint64_t primaryCount = 0;
    if (primary) {
        savedPrimary = clipboard_->primarySnapshot();
        clipboard_->writePrimaryText(text);
        primaryCount = clipboard_->primaryChangeCount();
    }
    const Chord keys = chord(row->keys);
    auto clipboard = clipboard_;
    auto keystrokes = keystrokes_;
    auto typing = typing_;
    std::weak_ptr<ClipboardInserter> weak = weak_from_this();
    auto& queue = queue_;
    auto restoreDelay = timing_.beforeRestore;
    std::string window = terminal.window;
    queue_.after(timing_.beforeChord, [=, &queue, saved = std::move(saved), savedPrimary = std::move(savedPrimary),
                                       done = std::move(done)]() mutable {
        keystrokes->key(keys);
        // From here on, a key the user presses may have changed what stands before the cursor.
        if (typing) typing->mark();
        if (auto self = weak.lock()) self->pastedTerminal_ = window;
        queue.after(restoreDelay,
                    [=, saved = std::move(saved), savedPrimary = std::move(savedPrimary), done = std::move(done)] {
                        if (clipboard->changeCount() == count) clipboard->restore(saved);
                        if (primary && clipboard->primaryChangeCount() == primaryCount)
                            clipboard->restorePrimary(savedPrimary);
                        if (done) done();
                    });
    });
}

void ClipboardInserter::selectedText(std::function<void(std::optional<std::string>)> done) {
    std::weak_ptr<ClipboardInserter> weak = weak_from_this();
    accessibility_->selectedText(answeredWithin(queue_, timing_.accessibilityLimit,
                                                [weak, done = std::move(done)](std::optional<std::string> text) mutable {
                                                    if (text && !text->empty()) {
                                                        if (done) done(std::move(text));
                                                        return;
                                                    }
                                                    auto self = weak.lock();
                                                    if (!self) {
                                                        if (done) done(std::nullopt);
                                                        return;
                                                    }
                                                    // Ctrl+C interrupts the program running in a terminal; what is
                                                    // highlighted there is already the primary selection.
                                                    if (self->accessibility_->focusedIsTerminal()) {
                                                        if (done) done(nonEmpty(self->clipboard_->primaryText()));
                                                        return;
                                                    }
                                                    self->copyFallback(std::move(done));
                                                }));
}

void ClipboardInserter::copyFallback(std::function<void(std::optional<std::string>)> done) {
    auto self = shared_from_this();
    whenKeysReady([self, done = std::move(done)](bool ready) mutable {
        if (!ready) {
            if (done) done(std::nullopt);
            return;
        }
        auto saved = self->clipboard_->snapshot();
        uint64_t count = self->clipboard_->changeCount();
        self->keystrokes_->key(Chord::copy);
        self->poll(std::move(saved), count, 0, std::move(done));
    });
}

void ClipboardInserter::poll(ClipboardSnapshot saved, uint64_t count, int polls,
                             std::function<void(std::optional<std::string>)> done) {
    auto self = shared_from_this();
    queue_.after(timing_.pollInterval, [self, saved = std::move(saved), count, polls, done = std::move(done)]() mutable {
        int made = polls + 1;
        if (self->clipboard_->changeCount() != count) {
            auto text = nonEmpty(self->clipboard_->text());
            self->clipboard_->restore(saved);
            if (done) done(std::move(text));
            return;
        }
        if (made >= self->timing_.maxPolls) {
            // Nothing was copied, so nothing needs restoring.
            if (done) done(std::nullopt);
            return;
        }
        self->poll(std::move(saved), count, made, std::move(done));
    });
}

}  // namespace tarnwick
