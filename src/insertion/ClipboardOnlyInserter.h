#pragma once
// The inserter of a desktop that offers no way to type for the user: the text is left on the
// clipboard for them to paste (the messages say so), and a selection is read through
// accessibility only, since copying it would need a keystroke.
#include "insertion/Inserter.h"
#include "insertion/InsertionServices.h"
#include "platform/MainQueue.h"

#include <memory>

namespace tarnwick {

class ClipboardOnlyInserter : public Inserter {
public:
    ClipboardOnlyInserter(MainQueue& queue, std::shared_ptr<Clipboard> clipboard,
                          std::shared_ptr<Accessibility> accessibility)
        : queue_(queue), clipboard_(std::move(clipboard)), accessibility_(std::move(accessibility)) {}

    void paste(std::string text, std::function<void()> done) override {
        clipboard_->writeText(text, false);
        queue_.post(std::move(done));
    }
    void selectedText(std::function<void(std::optional<std::string>)> done) override {
        accessibility_->selectedText([done = std::move(done)](std::optional<std::string> text) {
            done(text && !text->empty() ? std::move(text) : std::nullopt);
        });
    }
    void key(const Chord&) override {}
    PasteOutcome lastPaste() const override { return {"Ctrl+V"}; }
    std::optional<std::string> undoPaste(const std::string&) override { return std::nullopt; }
    bool typesForTheUser() const override { return false; }

private:
    MainQueue& queue_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<Accessibility> accessibility_;
};

}  // namespace tarnwick
