/*
 * Polishes text and carries out voice edits through the server, with local rules to fall back on
 * for polish. clean and command copy their arguments into a background task, which runs the
 * blocking cleanNow or commandNow and posts the outcome to the main queue, where the callbacks
 * run. A polish that fails still yields locally cleaned text, usually with a note; an edit has no
 * local substitute and yields an error.
 */
#include "cleanup/ServerCleaner.h"

#include "account/Account.h"
#include "account/Background.h"
#include "store/Keychain.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

using nlohmann::json;

namespace {

// "text" when it is a non-empty string.
std::optional<std::string> usableText(const json& object) {
    auto it = object.find("text");
    // The type test has to precede get_ref, which throws on a value that is not a string.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

ServerCleaner::ServerCleaner(std::function<void()> signOut) : signOut_(std::move(signOut)) {}

Cleaner::Result ServerCleaner::cleanNow(const std::string& text, const Context& context, bool privateMode,
                                        std::stop_token stop, bool& signOut) {
    signOut = false;
    // Expanded before the branches so that the local rules and the server work on the same text.
    const std::string expanded = expandSnippets(text, context.snippets);
    auto local = [&](std::optional<std::string> note) { return Result{localClean(expanded, context), false, note}; };
    // Returns before the keyring or the network is touched, and without a note, since local
    // cleanup is the expected result here.
    if (privateMode) return local(std::nullopt);
    if (!Keychain::shared().get()) return local(signInNote);

    json vocabulary = json::array();
    for (const auto& word : context.vocabulary) vocabulary.push_back(word);
    json body = {{"text", expanded},
                 {"app", context.app},
                 {"tone", std::string(rawValue(context.tone))},
                 {"vocabulary", vocabulary},
                 {"scripture", context.scripture}};
    auto reply = Account::request("POST", "/api/clean", body, Account::Bearer::stored(), Account::cleanTimeout, stop);
    if (!reply) return local(offlineNote);
    // A 200 without usable text falls through to the offline note at the end.
    if (reply.value().status == 200) {
        if (auto polished = usableText(reply.value().object)) {
            // Markers come off before the scripture formatting, which then sees plain text.
            std::string out = withoutSnippetMarkers(*polished);
            if (context.scripture) out = formatScripture(out);
            return Result{out, true, std::nullopt};
        }
    }
    if (reply.value().status == 401) {
        signOut = true;
        return local(signedOutNote);
    }
    return local(offlineNote);
}

void ServerCleaner::clean(std::string text, Context context, bool privateMode, std::stop_token stop,
                          std::function<void(Result)> done) {
    // Captures a copy of signOut_ rather than `this`, and cleanNow is static, so a running task
    // doesn't depend on this object staying alive.
    Background::run([text = std::move(text), context = std::move(context), privateMode, stop, done = std::move(done),
                     signOutUser = signOut_](std::stop_token exiting) {
        // The request ends early on either the caller's stop or the program's exit.
        StopEither either(stop, exiting);
        bool signOut = false;
        Result result = cleanNow(text, context, privateMode, either.token(), signOut);
        // On exit nothing is posted, so `done` is not called.
        if (exiting.stop_requested()) return;
        // A 401 signs out even when the caller stopped waiting: the token is no good either way.
        if (stop.stop_requested() && !signOut) return;
        MainQueue::shared().post([stop, signOut, signOutUser, done, result = std::move(result)] {
            // Sign-out runs before `done`. The stop is tested again because the caller may have
            // given up after the result was posted.
            if (signOut && signOutUser) signOutUser();
            if (!stop.stop_requested()) done(result);
        });
    });
}

Expected<std::string> ServerCleaner::commandNow(const std::string& instruction, const std::optional<std::string>& selection,
                                                const std::string& app, std::stop_token stop) {
    if (!Keychain::shared().get()) return TarnwickError{"Sign in to edit by voice."};
    json body = {{"instruction", instruction}, {"app", app}};
    // An empty selection is sent as none, leaving the key out of the request.
    if (selection && !selection->empty()) body["selection"] = *selection;
    auto reply = Account::request("POST", "/api/edit", body, Account::Bearer::stored(), Account::editTimeout, stop);
    if (!reply) return reply.error();
    const auto& [status, object] = reply.value();
    if (status == 200)
        if (auto text = usableText(object)) return *text;
    // The server's own message is preferred. Without one, the status is shown: a 500 gives
    // "Couldn't reach Tarnwick (500)."
    if (auto it = object.find("error"); it != object.end() && it->is_string()) return TarnwickError{it->get<std::string>()};
    return TarnwickError{"Couldn't reach Tarnwick (" + std::to_string(status) + ")."};
}

// Takes no stop token from the caller: only the program's exit ends the request early, and then
// `done` is not called.
void ServerCleaner::command(std::string instruction, std::optional<std::string> selection, std::string app,
                            std::function<void(Expected<std::string>)> done) {
    Background::run([instruction = std::move(instruction), selection = std::move(selection), app = std::move(app),
                     done = std::move(done)](std::stop_token exiting) {
        auto result = commandNow(instruction, selection, app, exiting);
        if (exiting.stop_requested()) return;
        MainQueue::shared().post([done, result = std::move(result)] { done(result); });
    });
}

}  // namespace tarnwick
