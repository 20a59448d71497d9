#pragma once
// Who answers polish and voice edits: the Tarnwick server (for a signed-in user) or the user's
// own model behind an OpenAI-compatible endpoint (Ollama, llama.cpp's server, LM Studio, vLLM,
// a hosted API). The choice, the address and the model name are preferences; the API key is a
// keyring item of its own and never a preference, a log line or an argument.
#include "platform/Signal.h"
#include "store/Defaults.h"
#include "store/Keychain.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class AiProvider { tarnwick, ownModel };

std::string_view rawValue(AiProvider provider);
std::optional<AiProvider> aiProviderFromRaw(std::string_view raw);

// Where the user's own model answers. No key here: it is read from the keyring when a request
// is made, on the thread that makes it.
struct ModelEndpoint {
    std::string baseUrl;  // e.g. http://127.0.0.1:11434/v1, without a trailing slash
    std::string model;    // e.g. llama3.2

    bool configured() const { return !baseUrl.empty() && !model.empty(); }
    // The address names this machine (localhost, 127.0.0.0/8 or ::1): nothing leaves it.
    bool onThisMachine() const;
    // host[:port], for messages.
    std::string host() const;
    // The model's name, short enough for the floating control ("llama3.2").
    std::string shortName() const;
    bool operator==(const ModelEndpoint&) const = default;

    // An http or https address without credentials, query or fragment, trailing slashes
    // removed; nothing when it is not one.
    static std::optional<std::string> normalizedUrl(std::string_view url);
};

class ModelSettings {
public:
    // Preference keys.
    static constexpr const char* providerKey = "aiProvider";
    static constexpr const char* urlKey = "aiBaseURL";
    static constexpr const char* modelKey = "aiModel";
    static constexpr const char* privateKey = "aiLocalInPrivateMode";

    // `keyring` holds the API key (an item apart from the session token).
    ModelSettings(Defaults& defaults, Keychain& keyring);

    AiProvider provider() const;
    ModelEndpoint endpoint() const;
    // Private mode may still use the own model when it runs on this machine and this is on.
    bool localInPrivateMode() const;
    Keychain& keyring() { return keyring_; }

    void setProvider(AiProvider provider);
    // Stores the address normalized; false (and nothing stored) when it is not a usable one.
    bool setBaseUrl(std::string_view url);
    void setModel(std::string model);
    void setLocalInPrivateMode(bool allowed);

    // Whether the polish and edit requests may go to the own model at all in private mode.
    bool usableInPrivateMode() const;
    // Picks up changes another process (the command line) wrote; emits `changed` if any.
    void reload();

    // After any setting changed (main thread).
    Signal<> changed;

private:
    Defaults& defaults_;
    Keychain& keyring_;
};

}  // namespace tarnwick
