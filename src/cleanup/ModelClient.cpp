/*
 * Sends chat and model-list requests to the endpoint and turns the replies into plain results.
 * chat and models both refuse first if the key would travel in clear, then build on baseRequest,
 * block in the shared transport and sort the reply by HTTP status. Reply bodies go through
 * answerIn, which reads whole and streamed answers, and errorIn, which finds the endpoint's own
 * error text. No state is kept here between calls.
 */
#include "cleanup/ModelClient.h"

#include "account/HttpTransport.h"
#include "platform/Json.h"
#include "platform/PlainText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <sstream>

namespace tarnwick {

using nlohmann::json;

namespace {

// A key that would break the header line is never sent.
bool usableKey(const std::optional<std::string>& key) {
    // Bytes 0x21 to 0x7E pass, so a space, a line break or a non-ASCII byte anywhere disqualifies
    // the key. The request is then sent as if there were no key.
    return key && !key->empty() && std::none_of(key->begin(), key->end(), [](char c) {
               auto u = static_cast<unsigned char>(c);
               return u <= 0x20 || u >= 0x7F;
           });
}

HttpRequest baseRequest(const ModelEndpoint& endpoint, const std::optional<std::string>& key, std::string method,
                        std::string path, Seconds timeout) {
    HttpRequest r;
    r.method = std::move(method);
    // Plain concatenation: the paths passed in start with a slash, so a base ending in "/v1" gives
    // "/v1/models".
    r.url = endpoint.baseUrl + path;
    r.timeout = timeout;
    r.peer = "your model (" + endpoint.host() + ")";
    r.maxBody = ModelClient::maxReplyBytes;
    // Traffic meant for this machine never takes a detour through a proxy.
    r.direct = endpoint.onThisMachine();
    r.headers.emplace_back("accept", "application/json");
    if (usableKey(key)) r.headers.emplace_back("authorization", "Bearer " + *key);
    return r;
}

// Takes a null `choice`, so firstChoice's result can be passed straight in. Content that is null
// or not a string gives nothing, but an empty string is returned as an empty answer.
std::optional<std::string> contentOf(const json* choice, const char* member) {
    if (!choice || !choice->is_object()) return std::nullopt;
    auto m = choice->find(member);
    if (m == choice->end() || !m->is_object()) return std::nullopt;
    auto c = m->find("content");
    if (c == m->end() || !c->is_string()) return std::nullopt;
    return c->get<std::string>();
}

// A key sent in clear to another machine could be read on the way.
bool keyWouldLeakInClear(const ModelEndpoint& endpoint, const std::optional<std::string>& key) {
    // Asks usableKey first, because baseRequest sends no other key. Searching backwards from
    // position 0 makes rfind a test of the prefix alone.
    return usableKey(key) && endpoint.baseUrl.rfind("http://", 0) == 0 && !endpoint.onThisMachine();
}

// The result points into `object`, so the caller must keep the parsed JSON in a variable while
// using it.
const json* firstChoice(const json& object) {
    if (!object.is_object()) return nullptr;
    auto choices = object.find("choices");
    if (choices == object.end() || !choices->is_array() || choices->empty()) return nullptr;
    return &choices->front();
}

}  // namespace

std::optional<std::string> ModelClient::answerIn(const std::string& body) {
    auto start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::nullopt;
    // The first five characters after white space decide the format, not the content type. This
    // way a server that streams although told not to is still understood.
    if (body.compare(start, 5, "data:") != 0) {
        const json reply = parseJson(body);
        return contentOf(firstChoice(reply), "message");
    }
    // Server-sent events: one JSON chunk per "data:" line until "[DONE]".
    std::istringstream lines(body);
    std::string line, joined;
    // Tells a stream whose pieces were all empty, which gives an empty answer, from one without
    // any piece, which gives none.
    bool any = false;
    // Lines beyond the cap are ignored; what was joined up to there still counts.
    for (int count = 0; std::getline(lines, line) && count < 1'000'000; ++count) {
        if (line.rfind("data:", 0) != 0) continue;
        std::string data = line.substr(5);
        auto b = data.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        data = data.substr(b);
        while (!data.empty() && (data.back() == '\r' || data.back() == ' ')) data.pop_back();
        // Compared after trimming, so a carriage return at the line's end doesn't hide the mark. A
        // stream that stops without the mark keeps its text too.
        if (data == "[DONE]") break;
        const json parsed = parseJson(data);
        const json* chunk = firstChoice(parsed);
        // Pieces are joined as they come, with nothing between them: "Hel" and "lo" give "Hello".
        // Chunks without text, such as one carrying only a role, are passed over.
        if (auto piece = contentOf(chunk, "delta")) {
            joined += *piece;
            any = true;
        } else if (auto whole = contentOf(chunk, "message")) {
            joined += *whole;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return joined;
}

std::optional<std::string> ModelClient::errorIn(const std::string& body) {
    json object = parseJson(body);
    if (!object.is_object()) return std::nullopt;
    auto e = object.find("error");
    if (e == object.end()) return std::nullopt;
    // The type is tested first because get_ref throws on a value that isn't a string. An empty
    // error text counts as none.
    if (e->is_string() && !e->get_ref<const std::string&>().empty()) return e->get<std::string>();
    if (e->is_object()) {
        auto m = e->find("message");
        if (m != e->end() && m->is_string() && !m->get_ref<const std::string&>().empty()) return m->get<std::string>();
    }
    return std::nullopt;
}

ModelClient::Reply ModelClient::chat(const ModelEndpoint& endpoint, const std::optional<std::string>& key,
                                     const std::vector<Message>& messages, Seconds timeout, std::stop_token stop) {
    if (keyWouldLeakInClear(endpoint, key)) return Reply{Outcome::insecure, {}, keyNeedsHttps, 0};
    HttpRequest r = baseRequest(endpoint, key, "POST", "/chat/completions", timeout);
    // An explicit array, since a default json value is null and would be sent as such if there
    // were no messages.
    json list = json::array();
    for (const auto& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
    json body = {{"model", endpoint.model}, {"messages", list}, {"temperature", temperature}, {"stream", false}};
    try {
        // dump throws when a string isn't valid UTF-8; nothing has been sent by then, so the
        // status stays 0.
        r.body = body.dump();
    } catch (const json::exception&) {
        return Reply{Outcome::unusable, {}, {}, 0};
    }
    r.headers.emplace_back("content-type", "application/json");

    auto response = HttpTransport::shared().perform(r, stop);
    if (!response) {
        // An oversized reply shows that the endpoint was reached, so it isn't reported as
        // unreachable. The two are told apart by comparing the message text.
        auto outcome = response.error().message == replyTooLarge ? Outcome::unusable : Outcome::unreachable;
        return Reply{outcome, {}, response.error().message, 0};
    }
    const auto& [status, text] = response.value();
    // Nothing a model says reaches a terminal, a window or the history with its control characters.
    std::string said = withoutControls(errorIn(text).value_or(""));
    // These tests come before the general one for failure, which takes every other status but 200,
    // even a 201.
    if (status == 401 || status == 403) return Reply{Outcome::keyRejected, {}, said, status};
    if (status == 429) return Reply{Outcome::busy, {}, said, status};
    if (status != 200) return Reply{Outcome::failed, {}, said, status};
    // An empty string still counts as answered here; it is prompts::tidy that later turns it into
    // no answer.
    if (auto answer = answerIn(text)) return Reply{Outcome::answered, withoutControls(*answer), {}, status};
    return Reply{Outcome::unusable, {}, {}, status};
}

Expected<std::vector<std::string>> ModelClient::models(const ModelEndpoint& endpoint, const std::optional<std::string>& key,
                                                       Seconds timeout, std::stop_token stop) {
    if (keyWouldLeakInClear(endpoint, key)) return TarnwickError{keyNeedsHttps};
    auto response = HttpTransport::shared().perform(baseRequest(endpoint, key, "GET", "/models", timeout), stop);
    if (!response) return response.error();
    const auto& [status, text] = response.value();
    if (status == 401 || status == 403) return TarnwickError{"The API key was rejected (" + std::to_string(status) + ")."};
    if (status != 200)
        return TarnwickError{
            withoutControls(errorIn(text).value_or("The model list isn't available (" + std::to_string(status) + ")."))};
    json object = parseJson(text);
    // {"data":[{"id":…}]}, the standard; {"models":[{"name":…}]}, Ollama's own list.
    std::set<std::string> names;
    // Adds the string `member` of each object in the array `list`. Missing lists and entries of
    // another shape are skipped without an error.
    auto collect = [&](const char* list, const char* member) {
        if (!object.is_object()) return;
        auto it = object.find(list);
        if (it == object.end() || !it->is_array()) return;
        for (const auto& entry : *it) {
            if (!entry.is_object()) continue;
            auto id = entry.find(member);
            // Emptiness is tested twice, because a name made only of control characters is empty
            // once they are removed.
            if (id != entry.end() && id->is_string() && !id->get_ref<const std::string&>().empty())
                if (auto name = withoutControls(id->get_ref<const std::string&>()); !name.empty()) names.insert(name);
        }
    };
    // Both shapes are read and merged; the set sorts the names and keeps one that appears in both
    // lists only once.
    collect("data", "id");
    collect("models", "name");
    // Only a body that isn't a JSON object is an error. An object with neither list gives an empty
    // vector.
    if (!object.is_object()) return TarnwickError{"The model list couldn't be read."};
    return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace tarnwick
