// Dictations and voice edits through the engine with the user's own model answering from a
// loopback fake: the 12-second race, the message naming the model, edits without a Tarnwick
// account. Virtual time for the engine's timers, real threads for the requests.
#include "Harness.h"

#include "account/Background.h"
#include "cleanup/ModelCleaner.h"
#include "cleanup/ServerCleaner.h"
#include "engine/EngineFakes.h"

namespace tarnwick::testing {
namespace {

const std::string chatPath = "/v1/chat/completions";

std::string chatReply(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

class ModelRunTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        settings.setProvider(AiProvider::ownModel);
        ASSERT_TRUE(settings.setBaseUrl(server.base() + "/v1"));
        settings.setModel("llama3.2");
        engine =
            Engine::create({*queue, transcriber, inserter, cleaner, store, *keychain, workspace, trust, sounds, clipboard});
    }
    void TearDown() override {
        engine.reset();
        ServerFixture::TearDown();
    }
    // Start, speak, stop; the run then waits for the model.
    void record(Mode mode, const std::string& words) {
        engine->press(mode);
        queue->drain();
        transcriber->transcript = words;
        engine->press(mode);
        queue->drain();
    }
    bool waitForPhase(Phase::Kind kind) {
        return queue->waitUntil([&] { return engine->phase().is(kind); }, Seconds(10));
    }

    TempHome home;
    Defaults defaults;
    NotificationCenter notifications{*queue};
    Store store{defaults, notifications, home.dataDir()};
    MemoryKeychain modelKey;
    ModelSettings settings{defaults, modelKey};
    ServerCleaner serverCleaner{[] {}};  // no Tarnwick account in these runs
    ProviderCleaner cleaner{settings, serverCleaner};
    Log log;
    FakeInserter inserter{*queue, log};
    FakeWorkspace workspace{log};
    FakeTrust trust{log};
    FakeSounds sounds{log};
    FakeClipboard clipboard;
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(*queue, log);
    std::shared_ptr<Engine> engine;
};

TEST_F(ModelRunTest, ADictationIsPolishedByTheModelAndSaysSo) {
    server.answer(chatPath, Answer{200, chatReply("Hello world.")});
    record(Mode::dictate, "hello world");
    ASSERT_TRUE(waitForPhase(Phase::Kind::done));
    EXPECT_EQ(engine->phase(), Phase::done("Pasted \u00B7 polished by llama3.2"));
    EXPECT_EQ(inserter.pasted, (std::vector<std::string>{"Hello world."}));
}

TEST_F(ModelRunTest, ASlowModelLosesTheRaceAt12SecondsAndItsRequestIsAbandoned) {
    server.answer(chatPath, Answer{200, chatReply("Too late."), "application/json", "", true});
    record(Mode::dictate, "hello world");
    ASSERT_TRUE(server.waitForRequest(chatPath));
    queue->advance(Seconds(11.9));
    EXPECT_TRUE(engine->phase().is(Phase::Kind::working));
    queue->advance(Seconds(0.2));
    EXPECT_EQ(engine->phase(), Phase::done("Pasted \u00B7 Slow connection \u00B7 on-device cleanup"));
    Cleaner::Context context{"Slack", store.tone("Slack"), store.vocabulary(), store.snippets(),
                             store.scriptureFormatting()};
    EXPECT_EQ(inserter.pasted, (std::vector<std::string>{Cleaner::localClean("hello world", context)}));
    // The request ends while the model still holds its answer.
    for (int i = 0; i < 1000 && Background::running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Background::running(), 0u);
    server.release();
    queue->drain();
    EXPECT_EQ(inserter.pasted.size(), 1u);
    EXPECT_EQ(store.history().size(), 1u);
}

TEST_F(ModelRunTest, AVoiceEditNeedsNoTarnwickAccount) {
    keychain->set(std::nullopt);
    inserter.selection = "hey sam";
    server.answer(chatPath, Answer{200, chatReply("Dear Sam,")});
    record(Mode::command, "make it formal");
    ASSERT_TRUE(waitForPhase(Phase::Kind::done)) << engine->phase().describe();
    EXPECT_EQ(engine->phase(), Phase::done("Replaced selection"));
    EXPECT_EQ(inserter.pasted, (std::vector<std::string>{"Dear Sam,"}));
    EXPECT_EQ(store.history().at(0).command, "make it formal");
}

TEST_F(ModelRunTest, PrivateModeEditsOnlyWithTheUsersLeave) {
    store.setPrivateMode(true);
    server.answer(chatPath, Answer{200, chatReply("Dear Sam,")});
    record(Mode::command, "make it formal");
    EXPECT_EQ(engine->phase(), Phase::error("Edit by voice needs AI: turn off Private mode."));
    EXPECT_TRUE(server.received(chatPath).empty());
    queue->advance(Seconds(6));

    settings.setLocalInPrivateMode(true);
    record(Mode::command, "make it formal");
    ASSERT_TRUE(waitForPhase(Phase::Kind::done)) << engine->phase().describe();
    EXPECT_EQ(server.received(chatPath).size(), 1u);
}

}  // namespace
}  // namespace tarnwick::testing
