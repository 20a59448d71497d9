#pragma once
// The OpenAI-compatible chat-completions API, as Ollama, llama.cpp's server, LM Studio, vLLM
// and the hosted services speak it: one blocking request per call, on a background thread.
#include "cleanup/ModelSettings.h"
#include "platform/Expected.h"
#include "platform/MainQueue.h"

#include <stop_token>
#include <string>
#include <vector>

namespace tarnwick {

class ModelClient {
public:
    struct Message {
        std::string role;  // "system" or "user"
        std::string content;
    };

    // What became of one chat request.
    enum class Outcome {
        answered,     // `text` holds the answer (not yet tidied)
        unreachable,  // no HTTP reply: connection, time-out, cancellation
        keyRejected,  // 401 or 403: the API key is missing, wrong or not allowed this model
        busy,         // 429
        failed,       // any other status
        unusable,     // a 200 reply without an answer, or one too large to take
        insecure,     // not sent: the key would cross the network unencrypted
    };
    struct Reply {
        Outcome outcome = Outcome::unreachable;
        std::string text;  // the answer
        // Not answered: the transport's description, or the endpoint's own error text (may be empty).
        std::string message;
        int status = 0;
    };

    static constexpr double temperature = 0.2;
    // Why a key is not sent over plain http to another machine.
    static constexpr const char* keyNeedsHttps = "Your API key is sent only over https, or to a model on this computer.";
    // No reply body larger than this is read.
    static constexpr size_t maxReplyBytes = 1 << 20;

    // POST {base}/chat/completions with the model, the messages, the temperature and no
    // streaming (a streamed reply is read all the same). `key` adds the authorization header.
    static Reply chat(const ModelEndpoint& endpoint, const std::optional<std::string>& key,
                      const std::vector<Message>& messages, Seconds timeout, std::stop_token stop = {});
    // GET {base}/models: the model names the endpoint offers, sorted.
    static Expected<std::vector<std::string>> models(const ModelEndpoint& endpoint, const std::optional<std::string>& key,
                                                     Seconds timeout, std::stop_token stop = {});

    // The answer in a reply body: choices[0].message.content, or the joined deltas of a
    // streamed ("data: …") reply. Nothing when there is none.
    static std::optional<std::string> answerIn(const std::string& body);
    // The error text in a reply body ({"error":{"message":…}} or {"error":"…"}), if any.
    static std::optional<std::string> errorIn(const std::string& body);
};

}  // namespace tarnwick
