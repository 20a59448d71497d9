#pragma once
// Polish and voice edits by the user's own model, with the same limits and fallbacks as the
// Tarnwick server's: the on-device rules and a short note when the model fails, edits that
// report the failure. A rejected key is the key's problem; it never touches the Tarnwick sign-in.
#include "cleanup/Cleaner.h"
#include "cleanup/ModelClient.h"
#include "cleanup/ModelSettings.h"

namespace tarnwick {

class ModelCleaner : public Cleaner {
public:
    inline static const std::string setUpNote = "Set up your model for AI polish";
    inline static const std::string unreachableNote = "Model unreachable \u00B7 on-device cleanup";
    inline static const std::string keyNote = "Model key rejected \u00B7 on-device cleanup";
    inline static const std::string busyNote = "Model busy \u00B7 on-device cleanup";
    inline static const std::string failedNote = "Model failed \u00B7 on-device cleanup";
    inline static const std::string httpsNote = "Model key needs https \u00B7 on-device cleanup";
    // The note of a polish by the model ("polished by llama3.2").
    static std::string polishedNote(const ModelEndpoint& endpoint) { return "polished by " + endpoint.shortName(); }

    // What one request needs to know, read on the main thread when it is made.
    struct Setup {
        ModelEndpoint endpoint;
        bool localInPrivateMode = false;
        Keychain* keyring = nullptr;  // the API key, read on the request's thread
    };

    explicit ModelCleaner(ModelSettings& settings) : settings_(settings) {}

    void clean(std::string text, Context context, bool privateMode, std::stop_token stop,
               std::function<void(Result)> done) override;
    void command(std::string instruction, std::optional<std::string> selection, std::string app,
                 std::function<void(Expected<std::string>)> done) override;
    bool editNeedsSignIn() override { return false; }
    bool allowedInPrivateMode() override { return settings_.usableInPrivateMode(); }

    // The whole of `clean` and `command` on the calling (background) thread.
    static Result cleanNow(const std::string& text, const Context& context, bool privateMode, const Setup& setup,
                           std::stop_token stop = {});
    static Expected<std::string> commandNow(const std::string& instruction, const std::optional<std::string>& selection,
                                            const std::string& app, const Setup& setup, std::stop_token stop = {});

    Setup setup() const;

private:
    ModelSettings& settings_;
};

// The Cleaner the programs use: the Tarnwick server or the user's own model, as chosen in
// Settings at the moment of each request.
class ProviderCleaner : public Cleaner {
public:
    ProviderCleaner(ModelSettings& settings, Cleaner& server) : settings_(settings), server_(server), model_(settings) {}

    void clean(std::string text, Context context, bool privateMode, std::stop_token stop,
               std::function<void(Result)> done) override;
    void command(std::string instruction, std::optional<std::string> selection, std::string app,
                 std::function<void(Expected<std::string>)> done) override;
    bool editNeedsSignIn() override;
    bool allowedInPrivateMode() override;

private:
    Cleaner& chosen();

    ModelSettings& settings_;
    Cleaner& server_;
    ModelCleaner model_;
};

}  // namespace tarnwick
