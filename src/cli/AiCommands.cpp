// `ai`: which AI polishes dictations and answers voice edits — the Tarnwick account or the
// user's own OpenAI-compatible model — from the command line. The API key goes to the keyring
// from the terminal or standard input; it is never an argument and never printed.
#include "account/Account.h"
#include "account/Background.h"
#include "account/CurlTransport.h"
#include "cleanup/ModelClient.h"
#include "cleanup/ModelSettings.h"
#include "cli/AccountCommands.h"
#include "cli/Cli.h"
#include "store/SecretServiceKeychain.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace tarnwick::cli {

namespace {

// Needs neither main queue nor account, because these commands call ModelClient directly and block
// until it answers. `settings` refers to the two members above it and must stay after them.
struct AiSession {
    Defaults defaults;
    std::shared_ptr<Keychain> key = SecretServiceKeychain::modelKey();
    ModelSettings settings{defaults, *key};

    AiSession() { HttpTransport::setShared(std::make_shared<CurlTransport>()); }
    ~AiSession() { Background::stopAll(); }
};

// Address and model are printed whichever provider is active, since switching to the Tarnwick
// account leaves them stored.
void show(AiSession& s) {
    const auto endpoint = s.settings.endpoint();
    if (s.settings.provider() == AiProvider::tarnwick) {
        std::cout << "Provider: Tarnwick account\n";
    } else {
        std::cout << "Provider: your own model\n";
    }
    std::cout << "Address: " << (endpoint.baseUrl.empty() ? "-" : endpoint.baseUrl) << "\n";
    std::cout << "Model: " << (endpoint.model.empty() ? "-" : endpoint.model) << "\n";
    // Whether there is one, never what it is.
    std::cout << "API key: " << (s.key->get() ? "stored in the keyring" : "none") << "\n";
    std::cout << "On this machine: " << (endpoint.baseUrl.empty() ? "-" : endpoint.onThisMachine() ? "yes" : "no") << "\n";
    // Also says that nothing is sent when the provider is the Tarnwick account, because
    // usableInPrivateMode requires the own model.
    std::cout << "In private mode: " << (s.settings.usableInPrivateMode() ? "allowed" : "nothing is sent") << "\n";
}

// Works in three stages: parse, check everything that can be refused, then write. The key is
// written before the settings and put back if they can't be saved, so a failure leaves the earlier
// setup in force.
int use(AiSession& s, Args& args) {
    std::optional<std::string> url, model;
    bool readKey = false, forgetKey = false;
    // Three states: when neither flag is given it stays empty and the stored choice is left alone.
    std::optional<bool> inPrivate;
    while (!args.done()) {
        if (auto v = args.option("--url")) url = v;
        else if (auto v = args.option("--model")) model = v;
        else if (args.flag("--key")) readKey = true;
        else if (args.flag("--no-key")) forgetKey = true;
        else if (args.flag("--private-mode")) inPrivate = true;
        else if (args.flag("--no-private-mode")) inPrivate = false;
        else break;
    }
    auto rest = args.positional();
    // Switches only the provider. The model's address, name and key are kept for a later return to
    // it.
    if (rest.size() == 1 && rest[0] == "tarnwick") {
        if (url || model || readKey || forgetKey || inPrivate) throw UsageError("'ai use tarnwick' takes no options");
        requireWritable(s.defaults);
        s.settings.setProvider(AiProvider::tarnwick);
        requireSaved(s.defaults);
        std::cout << "Polish and voice edits now go to your Tarnwick account.\n";
        return exitOk;
    }
    if (!rest.empty()) throw UsageError("unexpected argument '" + rest[0] + "'");
    if (readKey && forgetKey) throw UsageError("--key and --no-key exclude each other");

    ModelEndpoint current = s.settings.endpoint();
    if (url && !isValidUtf8(*url)) throw Failure("the address is not valid UTF-8");
    if (model && !isValidUtf8(*model)) throw Failure("the model name is not valid UTF-8");
    // What isn't given is taken from the stored settings, so `ai use --model NAME` alone keeps the
    // current address.
    std::string newUrl = url ? ModelEndpoint::normalizedUrl(*url).value_or("") : current.baseUrl;
    if (url && newUrl.empty())
        throw UsageError("'" + *url + "' is not an http or https address (for example http://127.0.0.1:11434/v1)");
    if (newUrl.empty()) throw UsageError("needs --url URL (for example http://127.0.0.1:11434/v1)");
    std::string newModel = model.value_or(current.model);
    // Catches a name of blanks only, which setModel would treat as a request to remove the
    // preference.
    if (newModel.find_first_not_of(" \t") == std::string::npos) throw UsageError("needs --model NAME");

    // A change that can't be made whole is not made at all: nothing is switched, nothing saved.
    const ModelEndpoint wanted{newUrl, newModel};
    if (readKey && newUrl.rfind("http://", 0) == 0 && !wanted.onThisMachine())
        throw Failure(std::string(ModelClient::keyNeedsHttps) + " Use an https address; nothing was changed.");
    // Also before the prompt and before the keyring is touched, so preferences that can't be
    // written stop the command early.
    requireWritable(s.defaults);
    std::optional<std::string> key;
    if (readKey) {
        key = readSecret("API key");
        if (key->empty()) throw Failure("no API key given");
        if (!isValidUtf8(*key)) throw Failure("the API key is not valid UTF-8");
    }
    // Remembered for the rollback below. Empty means there was no key, and setting that again
    // removes the new one.
    const std::optional<std::string> previousKey = key ? s.key->get() : std::nullopt;
    if (key) {
        s.key->set(*key);
        // Reading the key back is how a failed store is noticed here. No preference has been
        // changed at this point.
        if (s.key->get() != key)
            throw Failure("the API key couldn't be saved: no keyring (Secret Service) is available; nothing was changed");
    }
    // The result isn't checked because newUrl has already come through normalizedUrl, whether
    // typed just now or read from the settings.
    s.settings.setBaseUrl(newUrl);
    s.settings.setModel(newModel);
    if (inPrivate) s.settings.setLocalInPrivateMode(*inPrivate);
    // The provider is switched last, once the address and model it will use are in place.
    s.settings.setProvider(AiProvider::ownModel);
    // Has to run before requireSaved, which ends the command when the save failed.
    if (s.defaults.saveError() && key) s.key->set(previousKey);  // the key goes with the rest or not at all
    requireSaved(s.defaults);
    // Removed only after the settings are saved, so a failed save leaves the old key where it was.
    if (forgetKey) s.key->set(std::nullopt);
    std::cout << "Polish and voice edits now go to " << s.settings.endpoint().model << " at "
              << s.settings.endpoint().baseUrl << ".\n";
    if (!s.settings.endpoint().onThisMachine())
        std::cout << "This address is not on this machine: your words are sent there.\n";
    // Looks at the keyring rather than --key, because a key stored earlier may now be paired with
    // a plain http address elsewhere. That case gets a warning, not a refusal.
    if (s.key->get() && s.settings.endpoint().baseUrl.rfind("http://", 0) == 0 && !s.settings.endpoint().onThisMachine())
        std::cout << ModelClient::keyNeedsHttps << " Use an https address.\n";
    return exitOk;
}

// Requires only the address. `models` is how a user finds a model name, so it must work without
// one; `test` checks for the name itself.
ModelEndpoint configured(AiSession& s) {
    auto endpoint = s.settings.endpoint();
    if (endpoint.baseUrl.empty()) throw Failure("no model address set: tarnwick-cli ai use --url URL --model NAME");
    return endpoint;
}

int models(AiSession& s) {
    auto endpoint = configured(s);
    auto list = ModelClient::models(endpoint, s.key->get(), Account::accountTimeout);
    if (!list) throw Failure(list.error().description());
    for (const auto& name : list.value()) std::cout << name << "\n";
    // An empty list counts as success. The remark goes to standard error, so standard output
    // carries model names and nothing else.
    if (list.value().empty()) std::cerr << "The endpoint lists no models.\n";
    return exitOk;
}

int test(AiSession& s) {
    auto endpoint = configured(s);
    if (endpoint.model.empty()) throw Failure("no model chosen: tarnwick-cli ai use --model NAME");
    // A steady clock, so a change of the system time during the request can't distort the latency.
    auto started = std::chrono::steady_clock::now();
    auto reply = ModelClient::chat(endpoint, s.key->get(),
                                   {{"system", "Answer in one short line."}, {"user", "Say hello to Tarnwick."}},
                                   Account::editTimeout);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    using O = ModelClient::Outcome;
    // A request that was never sent has no latency to show.
    if (reply.outcome == O::insecure) throw Failure(reply.message);
    std::cout << "Model: " << endpoint.model << "\n";
    // snprintf cuts the text to the buffer instead of writing past it. An elapsed time of 812.4
    // prints as "812 ms".
    char latency[32];
    std::snprintf(latency, sizeof latency, "%.0f ms", ms);
    std::cout << "Latency: " << latency << "\n";
    std::string code = " (" + std::to_string(reply.status) + ")";
    // Only an answer returns; the other outcomes throw, so the command fails with the reason.
    // `insecure` was dealt with above and is listed to keep the switch complete.
    switch (reply.outcome) {
        case O::answered: std::cout << "Answer: " << reply.text << "\n"; return exitOk;
        case O::unreachable:
        case O::insecure: throw Failure(reply.message);
        case O::keyRejected:
            throw Failure("the API key was rejected" + code + (reply.message.empty() ? "" : ": " + reply.message));
        case O::busy: throw Failure("the model is busy" + code + (reply.message.empty() ? "" : ": " + reply.message));
        case O::failed: throw Failure("the request failed" + code + (reply.message.empty() ? "" : ": " + reply.message));
        case O::unusable:
            // The shift turns bytes into whole units of 1048576: a limit of 4194304 would print as
            // 4.
            if (reply.message == replyTooLarge)
                throw Failure("the reply was too large (over " + std::to_string(ModelClient::maxReplyBytes >> 20) + " MB)");
            throw Failure("the reply held no usable answer");
    }
    // Each case above returns or throws, so this is reached only by a value outside the
    // enumerators listed.
    return exitFailure;
}

}  // namespace

// The first argument names the subcommand and the rest are parsed separately. Without arguments
// the current settings are shown.
int aiCommand(std::vector<std::string>& raw) {
    Args args(raw);
    std::string sub = args.done() ? std::string() : args.peek();
    AiSession session;
    // The comma calls show, which returns nothing, and then yields the exit code.
    if (sub.empty()) return show(session), exitOk;
    // Skipping one element is valid because a non-empty `sub` means `raw` has at least one.
    std::vector<std::string> rest(raw.begin() + 1, raw.end());
    Args restArgs(rest);
    if (sub == "use") return use(session, restArgs);
    // Comes after `use`, the one subcommand with arguments of its own. An unknown name followed by
    // more words therefore gets this message rather than the last one.
    if (!restArgs.positional().empty()) throw UsageError("'ai " + sub + "' takes no arguments");
    if (sub == "models") return models(session);
    if (sub == "test") return test(session);
    throw UsageError("unknown subcommand '" + sub + "'");
}

}  // namespace tarnwick::cli
