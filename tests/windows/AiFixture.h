#pragma once
// The AI tab's world: model settings over the test's defaults, a memory keyring for the API key,
// and an HTTP transport that answers like a model server (no network at all).
#include "WindowsFixture.h"

#include "account/Background.h"
#include "account/HttpTransport.h"
#include "cleanup/ModelSettings.h"

#include <map>
#include <mutex>

namespace tarnwick::testing {

class ScriptedTransport : public HttpTransport {
public:
    Expected<HttpResponse> perform(const HttpRequest& request, std::stop_token) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        auto it = answers.find(request.url);
        if (it == answers.end()) return TarnwickError{"Couldn't connect to " + request.peer + "."};
        return it->second;
    }
    std::mutex mutex;
    std::map<std::string, HttpResponse> answers;  // by URL
    std::vector<HttpRequest> requests;
};

class AiTest : public WindowsTest {
protected:
    AiTest() {
        HttpTransport::setShared(transport);
        settings = std::make_unique<ModelSettings>(*defaults, modelKey);
    }
    ~AiTest() override {
        Background::stopAll();
        HttpTransport::setShared(nullptr);
    }
    WindowServices aiServices() {
        auto s = services();
        s.models = settings.get();
        return s;
    }
    // Waits (bounded) for a background request's answer to be shown.
    bool settle(const std::function<bool()>& done) { return queue.waitUntil(done, Seconds(10)); }

    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    MemoryKeychain modelKey;
    std::unique_ptr<ModelSettings> settings;
};

}  // namespace tarnwick::testing
