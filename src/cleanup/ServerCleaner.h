#pragma once
// The Cleaner the program uses: server polish for a signed-in user with the on-device rules as
// the fallback, and voice edits by the server. Requests run on background threads.
#include "cleanup/Cleaner.h"

#include <functional>

namespace tarnwick {

class ServerCleaner : public Cleaner {
public:
    inline static const std::string signInNote = "Sign in for AI polish";
    inline static const std::string signedOutNote = "Signed out \u00B7 on-device cleanup";
    inline static const std::string offlineNote = "Offline cleanup";

    // `signOut` runs on the main thread when the server rejected the stored token (the
    // program's account signs the user out).
    explicit ServerCleaner(std::function<void()> signOut);

    void clean(std::string text, Context context, bool privateMode, std::stop_token stop,
               std::function<void(Result)> done) override;
    void command(std::string instruction, std::optional<std::string> selection, std::string app,
                 std::function<void(Expected<std::string>)> done) override;

    // The whole of `clean` on the calling (background) thread. `signOut` is set when the
    // server rejected the token and the caller must sign out on the main thread.
    static Result cleanNow(const std::string& text, const Context& context, bool privateMode, std::stop_token stop,
                           bool& signOut);
    static Expected<std::string> commandNow(const std::string& instruction, const std::optional<std::string>& selection,
                                            const std::string& app, std::stop_token stop = {});

private:
    std::function<void()> signOut_;
};

}  // namespace tarnwick
