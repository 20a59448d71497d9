// A stand-in for the Tarnwick server on 127.0.0.1, for the end-to-end tests and for trying the
// program by hand. Deterministic answers:
//   sign-in succeeds for the password "secret-pass", the token is "test-token-1";
//   /api/clean answers "Polished: <text>";
//   /api/edit upper-cases the selection when the instruction says "upper", else answers
//   "Edited (<instruction>): <selection>".
// It also plays an OpenAI-compatible model server under /v1 that wants the API key
// "test-model-key": /v1/models lists "test-model"; /v1/chat/completions answers a polish with
// "Model: <text>" wrapped in a preamble and quotes (as chatty models do), and an edit like
// /api/edit does.
// Prints the port it listens on as its first line (and to --port-file), then one line per
// request (method, path, whether it carried the token). Stops on SIGTERM or after --lifetime.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using nlohmann::json;

namespace {

const std::string token = "test-token-1";
std::mutex userMutex;
std::string userEmail = "test@example.com";
volatile std::sig_atomic_t terminateRequested = 0;
std::atomic<bool> finished{false};

bool authorized(const httplib::Request& req) { return req.get_header_value("authorization") == "Bearer " + token; }

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

json bodyOf(const httplib::Request& req) {
    auto j = json::parse(req.body, nullptr, false);
    return j.is_object() ? j : json::object();
}

std::string text(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string portFile, version = "0.0.1";
    int lifetime = 3600;
    const char* usage =
        "usage: tarnwick-test-server [--port-file FILE] [--version VERSION] [--lifetime SECONDS]\n"
        "A stand-in for the Tarnwick server on 127.0.0.1, for tests and trying the program by hand.\n"
        "Prints the port it listens on, then one line per request; stops on SIGTERM or after SECONDS\n"
        "(default 3600). Sign-in accepts the password \"secret-pass\"; /api/version answers VERSION.\n";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            return 0;
        }
        bool takesValue = a == "--port-file" || a == "--version" || a == "--lifetime";
        if (!takesValue || i + 1 >= argc) {
            std::cerr << "tarnwick-test-server: " << (takesValue ? a + " needs a value" : "unknown option " + a) << "\n"
                      << usage;
            return 2;
        }
        std::string value = argv[++i];
        if (a == "--port-file") portFile = value;
        else if (a == "--version") version = value;
        else lifetime = std::atoi(value.c_str());
    }

    httplib::Server server;
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::cout << req.method << " " << req.path << " " << res.status << (authorized(req) ? " (token)" : "") << std::endl;
    });

    server.Post("/api/app/login", [](const httplib::Request& req, httplib::Response& res) {
        json body = bodyOf(req);
        if (text(body, "password") != "secret-pass") return reply(res, 401, {{"error", "Wrong email or password."}});
        std::lock_guard lock(userMutex);
        userEmail = text(body, "email");
        reply(res, 200, {{"token", token}, {"user", {{"email", userEmail}, {"name", "Test User"}}}});
    });
    server.Get("/api/me", [](const httplib::Request& req, httplib::Response& res) {
        if (!authorized(req)) return reply(res, 401, {{"error", "Not signed in."}});
        std::lock_guard lock(userMutex);
        reply(res, 200, {{"user", {{"email", userEmail}, {"name", "Test User"}}}});
    });
    server.Post("/api/logout", [](const httplib::Request&, httplib::Response& res) { reply(res, 200, json::object()); });
    server.Get("/api/version", [version](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"version", version}});
    });
    server.Post("/api/clean", [](const httplib::Request& req, httplib::Response& res) {
        if (!authorized(req)) return reply(res, 401, {{"error", "Not signed in."}});
        reply(res, 200, {{"text", "Polished: " + text(bodyOf(req), "text")}});
    });
    server.Post("/api/edit", [](const httplib::Request& req, httplib::Response& res) {
        if (!authorized(req)) return reply(res, 401, {{"error", "Not signed in."}});
        json body = bodyOf(req);
        std::string instruction = text(body, "instruction"), selection = text(body, "selection");
        if (instruction.find("upper") != std::string::npos) {
            std::transform(selection.begin(), selection.end(), selection.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            return reply(res, 200, {{"text", selection}});
        }
        reply(res, 200, {{"text", "Edited (" + instruction + "): " + selection}});
    });

    auto modelKeyOk = [](const httplib::Request& req) {
        return req.get_header_value("authorization") == "Bearer test-model-key";
    };
    server.Get("/v1/models", [modelKeyOk](const httplib::Request& req, httplib::Response& res) {
        if (!modelKeyOk(req)) return reply(res, 401, {{"error", {{"message", "Invalid API key"}}}});
        reply(res, 200, {{"object", "list"}, {"data", {{{"id", "test-model"}, {"object", "model"}}}}});
    });
    server.Post("/v1/chat/completions", [modelKeyOk](const httplib::Request& req, httplib::Response& res) {
        if (!modelKeyOk(req)) return reply(res, 401, {{"error", {{"message", "Invalid API key"}}}});
        json body = bodyOf(req);
        auto messages = body.find("messages");
        if (messages == body.end() || !messages->is_array() || messages->size() < 2)
            return reply(res, 400, {{"error", {{"message", "messages missing"}}}});
        std::string system = text((*messages)[0], "content"), user = text((*messages)[1], "content");
        std::string answer;
        if (system.rfind("You edit text", 0) == 0) {
            auto cut = user.find("\n\n");
            std::string instruction = user.substr(0, cut), selection;
            const std::string marker = "Selected text:\n";
            if (auto at = user.find(marker); at != std::string::npos) selection = user.substr(at + marker.size());
            if (instruction.find("upper") != std::string::npos) {
                std::transform(selection.begin(), selection.end(), selection.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                answer = selection;
            } else {
                answer = "Edited (" + instruction + "): " + selection;
            }
        } else {
            answer = "Here is the cleaned-up text:\n\"Model: " + user + "\"";
        }
        json choice = {{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}}, {"finish_reason", "stop"}};
        reply(res, 200, {{"object", "chat.completion"}, {"model", text(body, "model")}, {"choices", {choice}}});
    });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "tarnwick-test-server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << port << std::endl;
    if (!portFile.empty()) std::ofstream(portFile) << port << "\n";

    // Stop on SIGTERM or when the lifetime is over, whichever comes first.
    std::signal(SIGTERM, [](int) { terminateRequested = 1; });
    std::thread watchdog([&server, lifetime] {
        for (int i = 0; i < lifetime * 10 && !terminateRequested && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.stop();
    });
    server.listen_after_bind();
    finished = true;
    watchdog.join();
    return 0;
}
