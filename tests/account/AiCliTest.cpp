// `tarnwick-cli ai` end to end: the real program, the real keyring, a loopback model server.
#include "Harness.h"

#include "cleanup/ModelClient.h"
#include "store/SecretServiceKeychain.h"

#include <fstream>
#include <sstream>

namespace tarnwick::testing {
namespace {

// Runs the ai, clean and edit commands and checks their exit status and output, the keyring items,
// the defaults file and the requests the model server received. The commands in a test build on
// each other through stored state: "ai use" saves the address and model that "ai test", "clean"
// and "edit" then read. The model key and the account's session token are separate keyring items,
// and the tests watch that work on one leaves the other alone. Without the test services the whole
// suite is skipped.
const std::string chatPath = "/v1/chat/completions";
const std::string key = "sk-cli-2b7e41";

// nlohmann reads a brace list as an object when every item is a pair led by a string, and as an
// array otherwise. The three braces after "choices" are thus the array, its one object and the
// "message" pair; losing a level changes the shape of the reply.
std::string chatReply(const std::string& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

class AiCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs, so it has
        // to check for the keyring itself.
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/test-services";
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_KEYRING")) << "the test desktop has no Secret Service";
        ASSERT_TRUE(std::getenv("TARNWICK_BIN_DIR"));
        // The server and the keyring outlive a single test, so old requests and keys are cleared
        // before the next one.
        server.reset();
        modelKey->set(std::nullopt);
        // A session is always present, so a test can tell that a model command did not use or
        // remove it.
        session.set("session-token");
    }
    void TearDown() override {
        if (!std::getenv("TARNWICK_TEST_KEYRING")) return;
        modelKey->set(std::nullopt);
        session.set(std::nullopt);
    }
    // Reads the file afresh each time because the program rewrites it between calls. A missing
    // file reads as empty text.
    std::string defaultsFile() {
        std::ifstream in(home.configDir() / "defaults.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void expectNoKeyIn(const CliRun& r) { EXPECT_EQ(r.out.find(key), std::string::npos) << r.out; }

    TempHome home;
    TestServer& server = TestServer::shared();
    std::shared_ptr<SecretServiceKeychain> modelKey = SecretServiceKeychain::modelKey();
    SecretServiceKeychain session;
    // Has to stay below server, since members are initialized in the order they are declared.
    std::string url = server.base() + "/v1";
};

TEST_F(AiCliTest, ChoosingTheModelKeepsTheKeyInTheKeyringOnly) {
    auto r = cli("ai");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Provider: Tarnwick account"), std::string::npos) << r.out;

    // The key goes in on standard input, not as an argument. Its trailing newline must be dropped,
    // because the keyring is compared with the bare key below.
    r = cli("ai use --url " + url + " --model test-model --key", key + "\n");
    EXPECT_EQ(r.status, 0) << r.out;
    expectNoKeyIn(r);
    EXPECT_EQ(modelKey->get(), key);
    EXPECT_EQ(session.get(), "session-token") << "the Tarnwick session is a separate item";
    // Finding the model name first shows that the settings were saved, so the missing key on the
    // next line is not just an empty file.
    EXPECT_NE(defaultsFile().find("test-model"), std::string::npos);
    EXPECT_EQ(defaultsFile().find(key), std::string::npos);

    r = cli("ai");
    expectNoKeyIn(r);
    for (const std::string& line : std::vector<std::string>{"Provider: your own model", "Address: " + url,
                                                            "Model: test-model", "API key: stored in the keyring",
                                                            "On this machine: yes", "In private mode: nothing is sent"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    server.answer(chatPath, Answer{200, chatReply("Hello from the model.")});
    r = cli("ai test");
    EXPECT_EQ(r.status, 0) << r.out;
    expectNoKeyIn(r);
    // The match stops after "Latency: " because the measured value differs from run to run.
    EXPECT_NE(r.out.find("Model: test-model\nLatency: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Answer: Hello from the model."), std::string::npos) << r.out;
    EXPECT_EQ(server.received(chatPath).back().header("authorization"), "Bearer " + key);

    server.answer("/v1/models", Answer{200, R"({"data":[{"id":"test-model"},{"id":"other"}]})"});
    r = cli("ai models");
    EXPECT_EQ(r.status, 0) << r.out;
    // The server lists "test-model" first, so this order shows that the names are sorted.
    EXPECT_EQ(r.out, "other\ntest-model\n");

    // Address and model are already stored, so the key can be dropped without repeating them.
    r = cli("ai use --no-key");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(modelKey->get(), std::nullopt);
    r = cli("ai use tarnwick");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(cli("ai").out.find("Provider: Tarnwick account"), std::string::npos);
}

TEST_F(AiCliTest, CleanAndEditGoToTheChosenModel) {
    ASSERT_EQ(cli("ai use --url " + url + " --model test-model").status, 0);
    // The lead-in sentence and the quotes around the answer are the model's additions; only Hello
    // there. may be printed.
    server.answer(chatPath, Answer{200, chatReply("Here is the cleaned text:\n\"Hello there.\"")});
    auto r = cli("clean --polish 'um hello there'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "polished by test-model\nHello there.\n");
    // No key was stored, so no header is sent, and the session token must not be sent in its
    // place.
    EXPECT_EQ(server.received(chatPath).back().header("authorization"), std::nullopt);

    server.answer(chatPath, Answer{200, chatReply("Dear Sam,")});
    r = cli("edit --instruction 'make it a greeting' --selection 'hi sam'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Dear Sam,\n");
    // Neither command may fall back to the account's own endpoints, even though a session exists.
    EXPECT_TRUE(server.received("/api/clean").empty());
    EXPECT_TRUE(server.received("/api/edit").empty());

    server.answer(chatPath, Answer{401, R"({"error":{"message":"Invalid API key"}})"});
    r = cli("edit --instruction 'again'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Your model's API key was rejected (401)."), std::string::npos) << r.out;
    EXPECT_EQ(session.get(), "session-token") << "a rejected model key never signs out of Tarnwick";
}

// Status 2 means the arguments themselves are wrong; status 1 means a well-formed command could
// not be carried out, as with "ai test" before any address is set.
TEST_F(AiCliTest, BadChoicesAreRefused) {
    struct Case {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"ai use --url ftp://127.0.0.1/v1 --model m", 2, "is not an http or https address"},
        {"ai use --model m", 2, "needs --url URL"},
        {"ai use --url http://127.0.0.1:1/v1", 2, "needs --model NAME"},
        {"ai use --url http://127.0.0.1:1/v1 --model m --key --no-key", 2, "exclude each other"},
        {"ai use --model m tarnwick", 2, "takes no options"},
        {"ai use --url http://127.0.0.1:1/v1 --model m " + std::string("sk-in-argv"), 2, "unexpected argument"},
        {"ai frobnicate", 2, "unknown subcommand"},
        {"ai test", 1, "no model address set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // Checked once after all rows: a refused command must leave no part of its choice behind.
    EXPECT_EQ(defaultsFile().find("ownModel"), std::string::npos);
    // With --key but nothing on standard input, nothing is stored.
    auto r = cli("ai use --url " + url + " --model m --key", "");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(modelKey->get(), std::nullopt);
}

TEST_F(AiCliTest, AChangeThatCannotBeMadeWholeIsNotMadeAtAll) {
    // The key would travel in clear to another machine: neither it nor the address is taken.
    auto r = cli("ai use --url http://example.com/v1 --model x --key", key + "\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Your API key is sent only over https"), std::string::npos) << r.out;
    // The confirmation must not be printed when the change was turned down.
    EXPECT_EQ(r.out.find("now go to"), std::string::npos) << r.out;
    // Key, address and provider are checked one by one, since saving just one of them would leave
    // a half-made choice.
    EXPECT_EQ(modelKey->get(), std::nullopt);
    EXPECT_EQ(defaultsFile().find("example.com"), std::string::npos) << defaultsFile();
    EXPECT_EQ(defaultsFile().find("ownModel"), std::string::npos) << defaultsFile();
    EXPECT_NE(cli("ai").out.find("Provider: Tarnwick account"), std::string::npos);
}

TEST_F(AiCliTest, WhatTheTestShowsIsTrueAndHarmless) {
    struct Case {
        const char* what;
        std::string url;
        std::optional<Answer> answer;  // nothing: no request may be made
        int status;
        std::string says;
        bool latency;
    };
    // The large reply holds exactly maxReplyBytes of content, so the JSON around it takes the body
    // over the cap. In the last row each escape sequence must go as a whole: dropping only the
    // control bytes would leave "]52;c;" inside "Hello."
    const Case cases[] = {
        {"a request never sent has no latency", "http://example.com/v1", std::nullopt, 1,
         "Your API key is sent only over https", false},
        {"a reply over the cap is called too large", url,
         Answer{200, chatReply(std::string(ModelClient::maxReplyBytes, 'x'))}, 1, "too large", true},
        {"terminal escapes never reach the terminal", url,
         Answer{200, chatReply("Hel\x1b]52;c;cm0gLXJmIH4=\x07lo\x1b[2J.\x07")}, 0, "Answer: Hello.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(cli("ai use --url " + c.url + " --model test-model").status, 0);
        // Written straight to the keyring, because "ai use --key" refuses a plain http address on
        // another machine and the first row needs just that pairing.
        modelKey->set(key);
        // Received requests pile up across rows, so an unsent one is shown by the count staying
        // the same.
        const size_t before = server.received(chatPath).size();
        if (c.answer) server.answer(chatPath, *c.answer);
        auto r = cli("ai test");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // A latency is shown when a reply came back, even one that was too large, and left out
        // when nothing was sent.
        EXPECT_EQ(r.out.find("Latency:") != std::string::npos, c.latency) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
        if (!c.answer) {
            EXPECT_EQ(server.received(chatPath).size(), before);
        }
    }
}

TEST_F(AiCliTest, AnUnreachableModelIsNamedInTheMessage) {
    ASSERT_EQ(cli("ai use --url http://127.0.0.1:1/v1 --model m").status, 0);
    auto r = cli("ai test");
    EXPECT_EQ(r.status, 1);
    // The message has to name the host and port the user chose.
    EXPECT_NE(r.out.find("Couldn't connect to your model (127.0.0.1:1)."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarnwick::testing
