#include "insertion/ClipboardInserter.h"

#include "insertion/CaretSpacing.h"
#include "shortcuts/Trigger.h"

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
    return std::shared_ptr<ClipboardInserter>(new ClipboardInserter(queue, std::move(clipboard), std::move(keystrokes),
                                                                    std::move(accessibility), timing));
}

ClipboardInserter::ClipboardInserter(MainQueue& queue, std::shared_ptr<Clipboard> clipboard,
                                     std::shared_ptr<Keystrokes> keystrokes,
                                     std::shared_ptr<Accessibility> accessibility, InserterTiming timing)
    : queue_(queue),
      clipboard_(std::move(clipboard)),
      keystrokes_(std::move(keystrokes)),
      accessibility_(std::move(accessibility)),
      timing_(timing) {}

void ClipboardInserter::key(uint32_t keyCode, uint64_t flags) { keystrokes_->key(keyCode, flags); }

void ClipboardInserter::undoPaste(const std::string& pasted) {
    if (!accessibility_->focusedIsTerminal()) return keystrokes_->key(keyCodes::z, eventFlags::command);
    // One BackSpace per character (UTF-8 continuation bytes are not characters). A line break
    // is one character too: a bracketed paste leaves it in the command line being edited.
    size_t characters = 0;
    for (unsigned char byte : pasted)
        if ((byte & 0xC0) != 0x80) ++characters;
    if (characters > maxErasedCharacters) return;
    for (size_t i = 0; i < characters; ++i) keystrokes_->key(keyCodes::backspace, 0);
}

void ClipboardInserter::paste(std::string text, std::function<void()> done) {
    if (!spacing_ || !spacing_()) return pasteAsIs(std::move(text), std::move(done));
    // Once asked for, the paste goes ahead, as an unspaced paste would.
    auto self = shared_from_this();
    accessibility_->textBeforeCaret(answeredWithin(
        queue_, timing_.accessibilityLimit,
        [self, text = std::move(text), done = std::move(done)](std::optional<std::string> before) mutable {
            self->pasteAsIs(spacedForCaret(before, text), std::move(done));
        }));
}

void ClipboardInserter::pasteAsIs(std::string text, std::function<void()> done) {
    auto saved = clipboard_->snapshot();
    clipboard_->writeText(text, true);
    uint64_t count = clipboard_->changeCount();
    // Terminals take Ctrl+V as a literal control character; their paste is Ctrl+Shift+V.
    uint64_t flags = eventFlags::command;
    if (accessibility_->focusedIsTerminal()) flags |= eventFlags::shift;
    // The steps hold the services, not `this`: a paste that has begun always finishes, so the
    // user's clipboard is never left holding our text.
    auto clipboard = clipboard_;
    auto keystrokes = keystrokes_;
    auto& queue = queue_;
    auto restoreDelay = timing_.beforeRestore;
    queue_.after(timing_.beforeChord, [=, &queue, saved = std::move(saved), done = std::move(done)]() mutable {
        keystrokes->key(keyCodes::v, flags);
        queue.after(restoreDelay, [=, saved = std::move(saved), done = std::move(done)] {
            // Anything written meanwhile (the user copying) wins over the snapshot.
            if (clipboard->changeCount() == count) clipboard->restore(saved);
            if (done) done();
        });
    });
}

void ClipboardInserter::selectedText(std::function<void(std::optional<std::string>)> done) {
    std::weak_ptr<ClipboardInserter> weak = weak_from_this();
    accessibility_->selectedText(answeredWithin(queue_, timing_.accessibilityLimit, [weak, done = std::move(done)](std::optional<std::string> text) mutable {
        if (text && !text->empty()) {
            if (done) done(std::move(text));
            return;
        }
        auto self = weak.lock();
        if (!self) {
            if (done) done(std::nullopt);
            return;
        }
        // Ctrl+C interrupts the program running in a terminal; what is highlighted there is
        // already the primary selection.
        if (self->accessibility_->focusedIsTerminal()) {
            if (done) done(nonEmpty(self->clipboard_->primaryText()));
            return;
        }
        self->copyFallback(std::move(done));
    }));
}

void ClipboardInserter::copyFallback(std::function<void(std::optional<std::string>)> done) {
    auto saved = clipboard_->snapshot();
    uint64_t count = clipboard_->changeCount();
    keystrokes_->key(keyCodes::c, eventFlags::command);
    poll(std::move(saved), count, 0, std::move(done));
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
