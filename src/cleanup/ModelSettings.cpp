/*
 * Turns stored preference strings into a provider choice and a model endpoint, and writes changes
 * back. Addresses go through normalizedUrl both when they are set and when they are read, so the
 * endpoint's other methods work on a normalized address or an empty one. Nothing is cached here:
 * getters read Defaults afresh, and setters write first and emit `changed` afterwards, except that
 * a refused address does neither.
 */
#include "cleanup/ModelSettings.h"

#include "account/Account.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace tarnwick {

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isIpv4Loopback(std::string_view host) {
    int parts = 0;
    size_t i = 0;
    int first = -1;
    // `<=` lets a trailing dot produce one more, empty part, so "127.0.0.1." is refused. Counting
    // stops at five parts, which is enough to refuse a longer address.
    while (i <= host.size() && parts < 5) {
        size_t end = host.find('.', i);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(i, end - i);
        // At most three digits reach stoi, so it can neither throw nor overflow.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = std::stoi(std::string(part));
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        i = end + 1;
        if (end == host.size()) break;
    }
    return parts == 4 && first == 127;
}

}  // namespace

std::string_view rawValue(AiProvider provider) { return provider == AiProvider::ownModel ? "ownModel" : "tarnwick"; }

std::optional<AiProvider> aiProviderFromRaw(std::string_view raw) {
    if (raw == "tarnwick") return AiProvider::tarnwick;
    if (raw == "ownModel") return AiProvider::ownModel;
    return std::nullopt;
}

std::optional<std::string> ModelEndpoint::normalizedUrl(std::string_view url) {
    std::string s(url);
    auto ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::nullopt;
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
    // "127.0.0.1:11434/v1" is what people copy from a server's start-up line.
    if (s.find("://") == std::string::npos) s = "http://" + s;
    // So is the full endpoint address.
    for (std::string_view tail : {"/chat/completions", "/chat/completions/", "/models", "/models/"}) {
        if (s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0) {
            s.erase(s.size() - tail.size());
            break;
        }
    }
    // The server's address rules: http or https, a host, no credentials, query or fragment.
    static const std::string invalid = Account::serverFor(nullptr);
    std::string normalized = Account::serverFor(s.c_str());
    // A refusal shows as the same answer serverFor gives for null, so an address that normalizes
    // to that very answer is refused as well.
    if (normalized == invalid) return std::nullopt;
    return normalized;
}

std::string ModelEndpoint::host() const {
    auto sep = baseUrl.find("://");
    if (sep == std::string::npos) return {};
    std::string rest = baseUrl.substr(sep + 3);
    return rest.substr(0, rest.find('/'));
}

// Judges by the written name alone, with no lookup, so a name that merely resolves to this machine
// counts as remote.
bool ModelEndpoint::onThisMachine() const {
    std::string authority = lower(host());
    if (authority.empty()) return false;
    std::string name;
    // Brackets are handled before the port is cut off, because an IPv6 address has colons of its
    // own.
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return false;
        name = authority.substr(1, close - 1);
        return name == "::1" || name == "0:0:0:0:0:0:0:1";
    }
    name = authority.substr(0, authority.find(':'));
    return name == "localhost" || isIpv4Loopback(name);
}

std::string ModelEndpoint::shortName() const {
    std::string name = model;
    if (auto slash = name.find_last_of('/'); slash != std::string::npos && slash + 1 < name.size())
        name = name.substr(slash + 1);
    // The suffixes are tried in this order, so "a.gguf:latest" loses both and becomes "a". A name
    // that is nothing but a suffix is kept.
    for (std::string_view suffix : {":latest", ".gguf"}) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.erase(name.size() - suffix.size());
    }
    constexpr size_t longest = 24;
    if (name.size() > longest) {
        // The limit is in bytes. If byte 24 continues a UTF-8 character, the cut moves back to
        // that character's start: one that begins at byte 23 is dropped whole.
        size_t cut = longest;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        name = name.substr(0, cut) + "\u2026";
    }
    return name;
}

// Only references are kept, so both objects must outlive this one.
ModelSettings::ModelSettings(Defaults& defaults, Keychain& keyring) : defaults_(defaults), keyring_(keyring) {}

AiProvider ModelSettings::provider() const {
    auto raw = defaults_.string(providerKey);
    // A missing or unknown stored value counts as the Tarnwick server.
    return raw ? aiProviderFromRaw(*raw).value_or(AiProvider::tarnwick) : AiProvider::tarnwick;
}

ModelEndpoint ModelSettings::endpoint() const {
    ModelEndpoint e;
    // A hand-edited file gets the same checks as a typed address.
    if (auto url = defaults_.string(urlKey)) e.baseUrl = ModelEndpoint::normalizedUrl(*url).value_or("");
    e.model = defaults_.string(modelKey).value_or("");
    return e;
}

bool ModelSettings::localInPrivateMode() const { return defaults_.boolean(privateKey).value_or(false); }

bool ModelSettings::usableInPrivateMode() const {
    return provider() == AiProvider::ownModel && localInPrivateMode() && endpoint().onThisMachine();
}

void ModelSettings::setProvider(AiProvider provider) {
    defaults_.setString(providerKey, std::string(rawValue(provider)));
    changed.emit();
}

bool ModelSettings::setBaseUrl(std::string_view url) {
    auto normalized = ModelEndpoint::normalizedUrl(url);
    if (!normalized) return false;
    defaults_.setString(urlKey, *normalized);
    changed.emit();
    return true;
}

void ModelSettings::setModel(std::string model) {
    auto ws = " \t\r\n";
    auto b = model.find_first_not_of(ws);
    model = b == std::string::npos ? std::string() : model.substr(b, model.find_last_not_of(ws) - b + 1);
    // A blank name removes the preference, so endpoint() then reports an empty model and
    // configured() is false.
    if (model.empty()) defaults_.remove(modelKey);
    else defaults_.setString(modelKey, model);
    changed.emit();
}

void ModelSettings::setLocalInPrivateMode(bool allowed) {
    defaults_.setBoolean(privateKey, allowed);
    changed.emit();
}

void ModelSettings::reload() {
    // The effective values are compared, not the stored text, so an outside edit that only adds
    // blanks around the address emits nothing.
    auto before = std::make_tuple(provider(), endpoint(), localInPrivateMode());
    defaults_.reload();
    if (std::make_tuple(provider(), endpoint(), localInPrivateMode()) != before) changed.emit();
}

}  // namespace tarnwick
