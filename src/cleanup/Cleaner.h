#pragma once
// Text cleanup: the on-device rules (pure functions, any thread) and the server's polish and
// edit requests (asynchronous; completions arrive on the main queue).
#include "platform/Expected.h"
#include "store/Snippet.h"
#include "store/Tone.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Snippet markers wrapped around expanded snippet text; removed before anything is pasted.
inline constexpr std::string_view snippetOpen = "\u27E6";
inline constexpr std::string_view snippetClose = "\u27E7";
// The text without snippet markers, in one pass.
std::string withoutSnippetMarkers(std::string_view text);

class Cleaner {
public:
    struct Context {
        std::string app;
        Tone tone = Tone::natural;
        std::vector<std::string> vocabulary;
        std::vector<Snippet> snippets;
        bool scripture = false;
        bool operator==(const Context&) const = default;
    };

    struct Result {
        std::string text;
        bool usedAI = false;
        std::optional<std::string> note;
        bool operator==(const Result&) const = default;
    };

    // On-device rules. Pure, thread-safe, never fail.
    static std::string localClean(std::string_view text, const Context& context);
    static std::string formatScripture(std::string_view text);
    // A one-word book of the Bible as formatScripture wants it written ("john" → "John").
    static std::optional<std::string> scriptureBook(std::string_view word);
    static std::string expandSnippets(std::string_view text, const std::vector<Snippet>& snippets);

    virtual ~Cleaner() = default;
    // Server polish with on-device fallback; never fails. `done` runs on the main queue unless
    // `stop` was requested first, in which case the request is abandoned and `done` never runs.
    virtual void clean(std::string text, Context context, bool privateMode, std::stop_token stop,
                       std::function<void(Result)> done) = 0;
    // A voice edit: the replacement text, or the error to show. `done` runs on the main queue.
    virtual void command(std::string instruction, std::optional<std::string> selection, std::string app,
                         std::function<void(Expected<std::string>)> done) = 0;
    // Whether a voice edit needs the Tarnwick sign-in (it does unless another provider answers).
    virtual bool editNeedsSignIn() { return true; }
    // Whether private mode still lets requests out: only to a model on this machine the user
    // allowed for it.
    virtual bool allowedInPrivateMode() { return false; }
};

}  // namespace tarnwick
