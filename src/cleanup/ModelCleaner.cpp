/*
 * Turns dictated text into polished text, or a spoken instruction into an edit, with the user's
 * own model. The static cleanNow and commandNow do the blocking work; clean and command copy what
 * they need into a background job, run them there and post the result to the main queue. A polish
 * the model can't deliver falls back to the on-device rules, while an edit has no fallback and
 * returns an error. ProviderCleaner hands each request to this cleaner or to the server's, by the
 * provider setting.
 */
#include "cleanup/ModelCleaner.h"

#include "account/Account.h"
#include "account/Background.h"
#include "account/HttpTransport.h"
#include "cleanup/ModelPrompts.h"

namespace tarnwick {

namespace {

using Outcome = ModelClient::Outcome;

std::string withoutMarkers(std::string text) {
    for (auto marker : {snippetOpen, snippetClose}) {
        // The search resumes where the marker was erased, so two markers side by side are both
        // found.
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
            text.erase(at, marker.size());
    }
    return text;
}

// Without a keyring there is no key, and the request goes out without an authorization header.
std::optional<std::string> keyFrom(const ModelCleaner::Setup& setup) {
    return setup.keyring ? setup.keyring->get() : std::nullopt;
}

// The endpoint's own words, short enough for the floating control.
std::string oneLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    constexpr size_t longest = 200;
    if (line.size() > longest) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where
        // one starts. With a three-byte character at bytes 199 to 201, the cut goes from 200 to
        // 199 and the character is dropped whole.
        size_t cut = longest;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line = line.substr(0, cut) + "\u2026";
    }
    return line;
}

constexpr const char* settingsPlace = "Settings \u2192 AI";

}  // namespace

// The keyring is passed as a pointer, so it has to outlive the background job that reads it.
ModelCleaner::Setup ModelCleaner::setup() const {
    return Setup{settings_.endpoint(), settings_.localInPrivateMode(), &settings_.keyring()};
}

Cleaner::Result ModelCleaner::cleanNow(const std::string& text, const Context& context, bool privateMode, const Setup& setup,
                                       std::stop_token stop) {
    // Expanded once, up front: the model, the on-device fallback and the size check all work from
    // the same text.
    const std::string expanded = expandSnippets(text, context.snippets);
    auto local = [&](std::optional<std::string> note) { return Result{localClean(expanded, context), false, note}; };
    // In private mode the text goes to the model only if the setting allows it and the endpoint is
    // on this machine. Nothing has failed otherwise, so there is no note.
    if (privateMode && !(setup.localInPrivateMode && setup.endpoint.onThisMachine())) return local(std::nullopt);
    // Tested after private mode, so a private dictation kept on the device brings no request to
    // set up a model.
    if (!setup.endpoint.configured()) return local(setUpNote);

    auto reply =
        ModelClient::chat(setup.endpoint, keyFrom(setup), prompts::polish(expanded, context), Account::cleanTimeout, stop);
    switch (reply.outcome) {
        case Outcome::answered: {
            auto tidied = prompts::tidy(reply.text, expanded);
            // An empty or overgrown answer is dropped in favour of the on-device result.
            if (!tidied || prompts::oversized(*tidied, expanded)) return local(failedNote);
            // The markers go first, so the scripture pass sees the text as it will be delivered.
            std::string out = withoutMarkers(*tidied);
            if (context.scripture) out = formatScripture(out);
            return Result{out, true, polishedNote(setup.endpoint)};
        }
        case Outcome::unreachable: return local(unreachableNote);
        case Outcome::keyRejected: return local(keyNote);
        case Outcome::busy: return local(busyNote);
        case Outcome::insecure: return local(httpsNote);
        case Outcome::failed:
        case Outcome::unusable: return local(failedNote);
    }
    return local(failedNote);
}

Expected<std::string> ModelCleaner::commandNow(const std::string& instruction, const std::optional<std::string>& selection,
                                               const std::string& app, const Setup& setup, std::stop_token stop) {
    if (!setup.endpoint.configured())
        return TarnwickError{std::string("Choose your model in ") + settingsPlace + " to edit by voice."};
    auto reply = ModelClient::chat(setup.endpoint, keyFrom(setup), prompts::edit(instruction, selection, app),
                                   Account::editTimeout, stop);
    // Used only for outcomes that follow an HTTP reply, for example " (429)".
    const std::string code = " (" + std::to_string(reply.status) + ")";
    switch (reply.outcome) {
        case Outcome::answered:
            // The selection is tidy's input, so quotes or a fence it already had are kept. No size
            // limit applies, since an instruction may ask for much more text than was selected.
            if (auto tidied = prompts::tidy(reply.text, selection.value_or(""))) return *tidied;
            return TarnwickError{"Your model gave no answer."};
        case Outcome::unreachable:
        case Outcome::insecure: return TarnwickError{reply.message};
        case Outcome::keyRejected:
            return TarnwickError{"Your model's API key was rejected" + code + ". Check it in " + settingsPlace + "."};
        case Outcome::busy: return TarnwickError{"Your model is busy" + code + ". Try again in a moment."};
        case Outcome::failed:
            if (!reply.message.empty()) return TarnwickError{oneLine(reply.message)};
            return TarnwickError{"Couldn't reach your model" + code + "."};
        case Outcome::unusable:
            // Two causes share this outcome; chat passes the transport's message on, and that text
            // tells them apart.
            if (reply.message == replyTooLarge) return TarnwickError{"Your model's answer was too large."};
            return TarnwickError{"Your model's answer couldn't be used."};
    }
    return TarnwickError{"Your model's answer couldn't be used."};
}

void ModelCleaner::clean(std::string text, Context context, bool privateMode, std::stop_token stop,
                         std::function<void(Result)> done) {
    // setup() runs while the lambda is built, on the calling thread, so later changes to the
    // endpoint setting don't touch this request.
    Background::run([text = std::move(text), context = std::move(context), privateMode, stop, setup = setup(),
                     done = std::move(done)](std::stop_token exiting) {
        StopEither either(stop, exiting);
        Result result = cleanNow(text, context, privateMode, setup, either.token());
        // A cancelled request would come back as an unreachable model with a fallback text, so it
        // is dropped and `done` is not called.
        if (exiting.stop_requested() || stop.stop_requested()) return;
        MainQueue::shared().post([stop, done, result = std::move(result)] {
            // Tested again because the stop may come while the result waits in the main queue.
            if (!stop.stop_requested()) done(result);
        });
    });
}

void ModelCleaner::command(std::string instruction, std::optional<std::string> selection, std::string app,
                           std::function<void(Expected<std::string>)> done) {
    Background::run([instruction = std::move(instruction), selection = std::move(selection), app = std::move(app),
                     setup = setup(), done = std::move(done)](std::stop_token exiting) {
        // There is no caller's token here: only the background runner's own can cancel an edit.
        auto result = commandNow(instruction, selection, app, setup, exiting);
        if (exiting.stop_requested()) return;
        MainQueue::shared().post([done, result = std::move(result)] { done(result); });
    });
}

// ---- The provider chosen in Settings ----

Cleaner& ProviderCleaner::chosen() {
    // The command line may have switched it while the program runs.
    settings_.reload();
    if (settings_.provider() == AiProvider::ownModel) return model_;
    return server_;
}

// Each forwarding method asks chosen() afresh, so two calls in a row can reach different cleaners
// if the setting changes between them. A request already handed over stays where it is.
void ProviderCleaner::clean(std::string text, Context context, bool privateMode, std::stop_token stop,
                            std::function<void(Result)> done) {
    chosen().clean(std::move(text), std::move(context), privateMode, std::move(stop), std::move(done));
}

void ProviderCleaner::command(std::string instruction, std::optional<std::string> selection, std::string app,
                              std::function<void(Expected<std::string>)> done) {
    chosen().command(std::move(instruction), std::move(selection), std::move(app), std::move(done));
}

bool ProviderCleaner::editNeedsSignIn() { return chosen().editNeedsSignIn(); }

bool ProviderCleaner::allowedInPrivateMode() { return chosen().allowedInPrivateMode(); }

}  // namespace tarnwick
