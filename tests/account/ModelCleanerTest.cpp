// Polish and voice edits by the user's own model, against a loopback fake of the
// chat-completions API: what is sent, what comes back, and every way it can fail.
#include "Harness.h"

#include "account/Background.h"
#include "cleanup/ModelCleaner.h"
#include "cleanup/ModelPrompts.h"
#include "cleanup/ServerCleaner.h"

#include <fstream>
#include <sstream>

namespace tarnwick::testing {
namespace {

using nlohmann::json;
using Result = Cleaner::Result;

const std::string chatPath = "/v1/chat/completions";
// A distinctive value, so a search of the preferences for it can't match by chance.
const std::string secretKey = "sk-test-7f3a9c";

// Under the size cap, and so deep that copying it recursively would take the whole stack.
std::string deeplyNestedReply() {
    // The brackets alone take 800,000 bytes, 400,000 each way.
    const size_t depth = 400'000;
    return R"({"choices":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Wraps the text as the one choice of a complete reply. dump() escapes quotes, line breaks and
// control characters, so tests can pass them raw and the cleaner gets them back after parsing.
std::string chatReply(const std::string& content) {
    return json{
        {"id", "chatcmpl-1"},
        {"object", "chat.completion"},
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}}}
        .dump();
}

// Sets up a user with both an own model and a Tarnwick session. The model's address is the
// loopback server, which also plays Tarnwick under other paths, so a test can tell from the path
// which of the two was asked.
class ModelCleanerTest : public ServerFixture {
protected:
    // The base SetUp comes first because it resets the server and installs the shared queue,
    // keychain and transport that the rest relies on. The preferences file lives in a temporary
    // home, away from the user's real one.
    void SetUp() override {
        ServerFixture::SetUp();
        defaults = std::make_unique<Defaults>(home.configDir() / "defaults.json");
        settings = std::make_unique<ModelSettings>(*defaults, modelKey);
        settings->setProvider(AiProvider::ownModel);
        ASSERT_TRUE(settings->setBaseUrl(server.base() + "/v1"));
        settings->setModel("llama3.2:latest");
        model = std::make_unique<ModelCleaner>(*settings);
        // A signed-in Tarnwick user too: the own model must leave that session alone.
        defaults->setString("accountEmail", "sam@example.com");
        account = std::make_shared<Account>(*defaults);
        Account::setShared(account);
        keychain->set("session-token");
        context = {"Mail", Tone::polished, {"Tarnwick"}, {Snippet{"id-1", "sig", "Best, Sam"}}, false};
    }
    // The base TearDown stops background work and drains the queue before the shared account is
    // taken away, so late work doesn't run without it.
    void TearDown() override {
        ServerFixture::TearDown();
        Account::setShared(nullptr);
    }
    // Runs one polish to its end and returns the result, by the own model unless another cleaner
    // is given. If it never finishes, the failure is recorded and an empty result returned, so the
    // test goes on to report its own mismatch instead of reading an empty optional.
    Result clean(const std::string& text, bool privateMode = false, Cleaner* cleaner = nullptr) {
        Cleaner& c = cleaner ? *cleaner : *model;
        auto r = await<Result>([&](auto done) { c.clean(text, context, privateMode, {}, done); });
        EXPECT_TRUE(r) << "clean never finished";
        return r.value_or(Result{});
    }
    // Works like clean() for a voice edit. There is no on-device text to fall back on, so a
    // failure comes back as an error with its message.
    Expected<std::string> command(const std::string& instruction, std::optional<std::string> selection,
                                  Cleaner* cleaner = nullptr) {
        Cleaner& c = cleaner ? *cleaner : *model;
        auto r = await<Expected<std::string>>([&](auto done) { c.command(instruction, selection, "Notes", done); });
        EXPECT_TRUE(r) << "command never finished";
        return r.value_or(TarnwickError{"(never finished)"});
    }
    // The text expected whenever the model isn't used or fails: snippets expanded first, then the
    // on-device rules. Tests compare with this instead of a fixed string, so they hold when those
    // rules change.
    std::string local(const std::string& text) const {
        return Cleaner::localClean(Cleaner::expandSnippets(text, context.snippets), context);
    }
    // Gives null when no chat request has arrived. Parsing without exceptions turns a malformed
    // body into a discarded value, so the test fails on its comparison rather than by a throw.
    json lastChat() {
        auto got = server.received(chatPath);
        return got.empty() ? json() : json::parse(got.back().body, nullptr, false);
    }

    // The order of these members matters: settings refers to defaults and modelKey, and model
    // refers to settings. Members are destroyed in reverse, so each goes before what it refers to.
    TempHome home;
    std::unique_ptr<Defaults> defaults;
    // Separate from the fixture's keychain, which holds the Tarnwick session token, so a mix-up of
    // the two secrets would show in the authorization header.
    MemoryKeychain modelKey;
    std::unique_ptr<ModelSettings> settings;
    std::unique_ptr<ModelCleaner> model;
    std::shared_ptr<Account> account;
    Cleaner::Context context;
};

// Runs twice, without and with a key. The snippet "sig" goes out expanded between the markers
// U+27E6 and U+27E7, and the reply comes back with the markers removed.
TEST_F(ModelCleanerTest, ThePolishRequestHasTheChatShape) {
    for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(secretKey)}) {
        SCOPED_TRACE(key ? "with a key" : "without a key");
        // Clears the first pass's request, as the count below expects exactly one.
        server.reset();
        modelKey.set(key);
        server.answer(chatPath, Answer{200, chatReply("Thanks. \u27E6Best, Sam\u27E7")});
        // The note drops the tag from the model's name: "llama3.2:latest" is shown as "llama3.2",
        // while the request below keeps the full name.
        EXPECT_EQ(clean("thanks sig"), (Result{"Thanks. Best, Sam", true, "polished by llama3.2"}));

        auto got = server.received(chatPath);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "POST");
        EXPECT_EQ(got[0].header("content-type"), "application/json");
        // Without a key the header must be absent altogether, not sent with an empty value.
        EXPECT_EQ(got[0].header("authorization"), key ? std::optional<std::string>("Bearer " + *key) : std::nullopt);
        json body = json::parse(got[0].body);
        EXPECT_EQ(body["model"], "llama3.2:latest");
        EXPECT_EQ(body["temperature"], ModelClient::temperature);
        // The line above would follow the constant wherever it went. This one also keeps the
        // constant itself from rising above 0.3.
        EXPECT_LE(body["temperature"].get<double>(), 0.3);
        EXPECT_EQ(body["stream"], false);
        auto expected = prompts::polish("thanks \u27E6Best, Sam\u27E7", context);
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", expected[0].content}}));
        // The markers go out untouched.
        EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "thanks \u27E6Best, Sam\u27E7"}}));
        EXPECT_EQ(transport->requests().back().timeout, Account::cleanTimeout);
        EXPECT_TRUE(transport->requests().back().direct) << "a loopback model is never reached through a proxy";
        // Nothing went to the Tarnwick server.
        EXPECT_TRUE(server.received("/api/clean").empty());
    }
}

// Finding the style's rules in the system prompt shows that the tone got through. The set then
// shows that no two tones share a prompt, since equal ones would collapse into one entry.
TEST_F(ModelCleanerTest, EachStyleSendsItsOwnPrompt) {
    server.answer(chatPath, Answer{200, chatReply("Fine.")});
    std::set<std::string> prompts;
    for (Tone tone : allTones) {
        context.tone = tone;
        clean("fine");
        std::string system = lastChat()["messages"][0]["content"];
        EXPECT_NE(system.find(prompts::styleRules(tone)), std::string::npos) << rawValue(tone);
        prompts.insert(system);
    }
    EXPECT_EQ(prompts.size(), allTones.size());
}

// Each row is a status and a body with the result they must give. A row without polished text
// expects the on-device text, usedAI false and a note for the kind of failure: key for 401 and
// 403, busy for 429, and the general one for the rest. In the streamed row the pieces "Than" and
// "ks." must be joined into "Thanks." although the request asked for no stream.
TEST_F(ModelCleanerTest, RepliesAndTheirFallbacks) {
    // Ten bytes over the limit, so the size alone is enough to refuse it.
    const std::string big(ModelClient::maxReplyBytes + 10, 'x');
    // Holds a snippet trigger and a spoken Bible reference, so the on-device text differs from the
    // raw input and a fallback that skipped the local rules could be noticed.
    const std::string text = "thanks sig john three sixteen";
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool scripture;
        std::optional<std::string> polished;  // nothing: the on-device text
        std::string note;
    } cases[] = {
        {"answer", 200, chatReply("Thanks."), false, "Thanks.", "polished by llama3.2"},
        {"tidied answer", 200, chatReply("Here is the polished text:\n\"Thanks.\""), false, "Thanks.",
         "polished by llama3.2"},
        {"no local rules on the answer", 200, chatReply("um so"), false, "um so", "polished by llama3.2"},
        {"scripture formatting", 200, chatReply("Read John 3 16."), true, "Read John 3:16.", "polished by llama3.2"},
        {"streamed anyway", 200,
         "data: {\"choices\":[{\"delta\":{\"content\":\"Than\"}}]}\n\ndata: {\"choices\":[{\"delta\":{\"content\":"
         "\"ks.\"}}]}\n\ndata: [DONE]\n\n",
         false, "Thanks.", "polished by llama3.2"},
        {"empty answer", 200, chatReply(""), false, std::nullopt, ModelCleaner::failedNote},
        {"answer of white space", 200, chatReply("  \n"), false, std::nullopt, ModelCleaner::failedNote},
        {"no choices", 200, R"({"choices":[]})", false, std::nullopt, ModelCleaner::failedNote},
        {"content not a string", 200, R"({"choices":[{"message":{"content":["a"]}}]})", false, std::nullopt,
         ModelCleaner::failedNote},
        {"malformed JSON", 200, R"({"choices":[{"message":)", false, std::nullopt, ModelCleaner::failedNote},
        {"not JSON", 200, "<html>Hello</html>", false, std::nullopt, ModelCleaner::failedNote},
        {"rambling answer", 200, chatReply(std::string(2000, 'a')), false, std::nullopt, ModelCleaner::failedNote},
        {"reply over the size cap", 200, big, false, std::nullopt, ModelCleaner::failedNote},
        {"choices nested deep", 200, deeplyNestedReply(), false, std::nullopt, ModelCleaner::failedNote},
        {"answer with terminal escapes", 200,
         chatReply("Th\x1b]52;c;cm0gLXJmIH4=\x07"
                   "anks.\x1b[2J\u009b0m"),
         false, "Thanks.", "polished by llama3.2"},
        {"key rejected", 401, R"({"error":{"message":"Incorrect API key provided"}})", false, std::nullopt,
         ModelCleaner::keyNote},
        {"key not allowed", 403, "{}", false, std::nullopt, ModelCleaner::keyNote},
        {"rate limited", 429, R"({"error":{"message":"Rate limit reached"}})", false, std::nullopt, ModelCleaner::busyNote},
        {"server error", 500, chatReply("ignored"), false, std::nullopt, ModelCleaner::failedNote},
        {"unknown model", 404, R"({"error":"model 'llama3.2' not found"})", false, std::nullopt, ModelCleaner::failedNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        context.scripture = c.scripture;
        server.answer(chatPath, Answer{c.status, c.body});
        // The scripture flag is set before this line because local() reads the same context as the
        // cleaner. The expected text and the real one therefore follow the same rules.
        Result expected = c.polished ? Result{*c.polished, true, c.note} : Result{local(text), false, c.note};
        EXPECT_EQ(clean(text), expected);
    }
    // However the model failed, the Tarnwick session was never touched.
    EXPECT_EQ(keychain->stored, "session-token");
    // The 401 and 403 rows matter most here: a key refused by the model must not count as an
    // expired Tarnwick session.
    EXPECT_EQ(account->email(), "sam@example.com");
    EXPECT_TRUE(server.received("/api/logout").empty());
}

// A timeout and a failed connection end in the same note. With failWith set the transport returns
// the error itself, so the server sees nothing.
TEST_F(ModelCleanerTest, TransportFailuresFallBackToTheDevice) {
    for (const char* failure : {requestTimedOut, "Couldn't connect to your model (127.0.0.1:1)."}) {
        SCOPED_TRACE(failure);
        transport->failWith = failure;
        EXPECT_EQ(clean("thanks sig"), (Result{local("thanks sig"), false, ModelCleaner::unreachableNote}));
    }
}

// Here failWith is unset, so libcurl really tries to connect to port 1. The polish falls back with
// a note, while the edit reports an error that names the host and port of the model's address
// without its path.
TEST_F(ModelCleanerTest, ARefusedConnectionNamesTheModelNotTheTarnwickServer) {
    settings->setBaseUrl("http://127.0.0.1:1/v1");
    model = std::make_unique<ModelCleaner>(*settings);
    EXPECT_EQ(clean("thanks sig"), (Result{local("thanks sig"), false, ModelCleaner::unreachableNote}));
    auto answer = command("make it formal", std::string("hi"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Couldn't connect to your model (127.0.0.1:1).");
}

TEST_F(ModelCleanerTest, AModelOnThisMachineIsNeverReachedThroughAProxy) {
    // A proxy that is not there: a request sent through it fails.
    struct Proxy {
        // Kept as an optional so that a variable that was unset is unset again, not left as an
        // empty string. The destructor restores it even when the test returns early, since the
        // environment is shared with the tests that follow.
        std::optional<std::string> old;
        Proxy() {
            if (const char* v = std::getenv("http_proxy")) old = v;
            ::setenv("http_proxy", "http://127.0.0.1:1", 1);
        }
        ~Proxy() {
            if (old) ::setenv("http_proxy", old->c_str(), 1);
            else ::unsetenv("http_proxy");
        }
    } proxy;
    server.answer(chatPath, Answer{200, chatReply("Thanks.")});
    EXPECT_EQ(clean("thanks sig"), (Result{"Thanks.", true, "polished by llama3.2"}));
    // The answer could be right only by way of the server, and the count confirms that one direct
    // request reached it.
    EXPECT_EQ(server.received(chatPath).size(), 1u);
}

// Tries a missing address and then a missing model name, as either one alone must stop the
// request. Polish still gives the on-device text, with a note to set up the model, while an edit
// can only report the problem.
TEST_F(ModelCleanerTest, UntilTheModelIsSetUpNothingIsSent) {
    for (auto [url, name] : {std::pair<std::string, std::string>{"", "llama3.2"}, {server.base() + "/v1", ""}}) {
        // Removes the address left by SetUp or the earlier pass, so the first case really has
        // none.
        defaults->remove(ModelSettings::urlKey);
        if (!url.empty()) settings->setBaseUrl(url);
        settings->setModel(name);
        EXPECT_EQ(clean("thanks sig"), (Result{local("thanks sig"), false, ModelCleaner::setUpNote}));
        auto answer = command("make it formal", std::string("hi"));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "Choose your model in Settings \u2192 AI to edit by voice.");
    }
    // The transport records even the requests it fails, so an empty list shows that none was
    // attempted in either case.
    EXPECT_TRUE(transport->requests().empty());
}

// Two conditions must both hold: the address is on this machine, and the user has allowed it. The
// localhost row takes the port from after the last colon of the server's base address, so it
// reaches the same server by name.
TEST_F(ModelCleanerTest, PrivateModeSendsOnlyToAModelOnThisMachineTheUserAllowed) {
    struct Case {
        const char* what;
        std::string url;
        bool allowed;
        bool sent;
    } cases[] = {
        {"loopback, allowed", server.base() + "/v1", true, true},
        {"loopback, not allowed", server.base() + "/v1", false, false},
        {"localhost, allowed", "http://localhost:" + server.base().substr(server.base().rfind(':') + 1) + "/v1", true, true},
        {"another machine, allowed", "http://192.0.2.7:11434/v1", true, false},
        {"another machine, not allowed", "https://api.example.com/v1", false, false},
    };
    server.answer(chatPath, Answer{200, chatReply("Thanks.")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The transport's list grows through all the rows, so each row checks the difference: one
        // more when sent, none otherwise.
        auto before = transport->requests().size();
        ASSERT_TRUE(settings->setBaseUrl(c.url));
        settings->setLocalInPrivateMode(c.allowed);
        EXPECT_EQ(settings->usableInPrivateMode(), c.sent);
        EXPECT_EQ(model->allowedInPrivateMode(), c.sent);
        // Staying on the device in private mode is expected behaviour, not a failure, so that
        // result carries no note.
        Result expected =
            c.sent ? Result{"Thanks.", true, "polished by llama3.2"} : Result{local("thanks sig"), false, std::nullopt};
        EXPECT_EQ(clean("thanks sig", true), expected);
        EXPECT_EQ(transport->requests().size(), before + (c.sent ? 1 : 0));
    }
}

TEST_F(ModelCleanerTest, AStoppedPolishIsAbandonedAtOnceAndNeverAnswers) {
    // The last value sets hold, so the answer stays back while the stop is requested.
    server.answer(chatPath, Answer{200, chatReply("Too late."), "application/json", "", true});
    std::stop_source stop;
    bool answered = false;
    // Calls the cleaner directly because clean() passes an empty stop token and waits for an
    // answer, which must not come here.
    model->clean("thanks sig", context, false, stop.get_token(), [&](Result) { answered = true; });
    // Makes sure the request is under way, so the stop hits a running transfer and not one that
    // hasn't begun.
    ASSERT_TRUE(server.waitForRequest(chatPath));
    stop.request_stop();
    // The request ends without the server's help: it is still holding its answer. (A stopped
    // polish posts nothing, so this polls instead of waiting on the queue.)
    for (int i = 0; i < 1000 && Background::running() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Background::running(), 0u);
    // Runs anything that was posted after all, so that the check below would catch a late answer
    // instead of missing it in the queue.
    queue->drain();
    EXPECT_FALSE(answered);
    server.release();
}

// The model wraps its answer in a code fence, which must be gone from the edited text: "```\nDear
// Sam,\n```" becomes "Dear Sam,". Both prompts must match what prompts::edit builds from the
// instruction, the selection and the app's name.
TEST_F(ModelCleanerTest, TheEditRequestAndItsAnswer) {
    modelKey.set(secretKey);
    server.answer(chatPath, Answer{200, chatReply("```\nDear Sam,\n```")});
    auto answer = command("make it formal", std::string("hey sam"));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), "Dear Sam,");
    json body = lastChat();
    auto expected = prompts::edit("make it formal", std::string("hey sam"), "Notes");
    EXPECT_EQ(body["messages"][0]["content"], expected[0].content);
    EXPECT_EQ(body["messages"][1]["content"], expected[1].content);
    EXPECT_EQ(server.received(chatPath).back().header("authorization"), "Bearer " + secretKey);
    // Edits have their own time limit, separate from the one the polish request is checked
    // against.
    EXPECT_EQ(transport->requests().back().timeout, Account::editTimeout);
    EXPECT_TRUE(server.received("/api/edit").empty());
}

// The message shown depends on the case. For 401, 403 and 429 it is a fixed text, even when the
// reply has its own. Other errors show the reply's text, from an object or a plain string, cut to
// its first line and to 200 characters: 300 times "y" becomes 200 and an ellipsis. With no text at
// all, the status code is given.
TEST_F(ModelCleanerTest, EditFailuresAreReportedAndNeverSignOut) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {"key rejected", 401, R"({"error":{"message":"Incorrect API key"}})",
         "Your model's API key was rejected (401). Check it in Settings \u2192 AI."},
        {"key not allowed", 403, "", "Your model's API key was rejected (403). Check it in Settings \u2192 AI."},
        {"rate limited", 429, "{}", "Your model is busy (429). Try again in a moment."},
        {"error with a message", 500, R"({"error":{"message":"CUDA out of memory"}})", "CUDA out of memory"},
        {"error as a string", 404, R"({"error":"model 'x' not found"})", "model 'x' not found"},
        {"error without a body", 502, "", "Couldn't reach your model (502)."},
        {"long error text", 500, json{{"error", {{"message", "first line\n" + std::string(300, 'x')}}}}.dump(),
         "first line"},
        {"very long error line", 500, json{{"error", std::string(300, 'y')}}.dump(), std::string(200, 'y') + "\u2026"},
        {"empty answer", 200, chatReply(""), "Your model gave no answer."},
        {"malformed JSON", 200, "{\"choices\":", "Your model's answer couldn't be used."},
        {"choices nested deep", 200, deeplyNestedReply(), "Your model's answer couldn't be used."},
        {"reply over the size cap", 200, std::string(ModelClient::maxReplyBytes + 10, 'x'),
         "Your model's answer was too large."},
        {"error text with terminal escapes", 500, json{{"error", "CUDA\x1b]0;owned\x07 out of memory"}}.dump(),
         "CUDA out of memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.answer(chatPath, Answer{c.status, c.body});
        auto answer = command("make it formal", std::string("hey sam"));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, c.message);
    }
    // Neither the rejected keys nor the other failures may have cleared the session or the
    // account's address.
    EXPECT_EQ(keychain->stored, "session-token");
    EXPECT_EQ(account->email(), "sam@example.com");
}

// A key may go to another machine by https but not by plain http. The middle row shows that plain
// http is accepted when there is no key to protect.
TEST_F(ModelCleanerTest, AKeyNeverCrossesTheNetworkInClear) {
    // Nothing here may reach another machine: every request that would be made fails unsent.
    transport->failWith = "unsent";
    struct Case {
        const char* url;
        std::optional<std::string> key;
        bool sent;
    } cases[] = {
        {"http://192.0.2.7:11434/v1", secretKey, false},
        {"http://192.0.2.7:11434/v1", std::nullopt, true},
        {"https://api.example.com/v1", secretKey, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.key ? " with a key" : ""));
        ASSERT_TRUE(settings->setBaseUrl(c.url));
        modelKey.set(c.key);
        // The three calls below are a polish, an edit and a model list. Each must make its own
        // request when allowed, which adds 3, and none when refused, which adds 0.
        auto before = transport->requests().size();
        Result polished = clean("thanks sig");
        auto edited = command("make it formal", std::string("hi"));
        auto listed = ModelClient::models(settings->endpoint(), modelKey.get(), Seconds(5));
        EXPECT_EQ(transport->requests().size(), before + (c.sent ? 3 : 0));
        // Both fail in each row: either the key rule stops them first, or the transport does with
        // "unsent". That is why the request count, and not the failure, tells the rows apart.
        ASSERT_FALSE(edited);
        ASSERT_FALSE(listed);
        if (!c.sent) {
            EXPECT_EQ(polished, (Result{local("thanks sig"), false, ModelCleaner::httpsNote}));
            EXPECT_EQ(edited.error().message, ModelClient::keyNeedsHttps);
            EXPECT_EQ(listed.error().message, ModelClient::keyNeedsHttps);
        }
    }
    // The loopback server gets the key over plain http: it never leaves this machine.
    transport->failWith.reset();
    // With failWith cleared, requests are really sent again, so the address must be back on the
    // loopback server first.
    settings->setBaseUrl(server.base() + "/v1");
    modelKey.set(secretKey);
    server.answer(chatPath, Answer{200, chatReply("Thanks.")});
    EXPECT_TRUE(clean("thanks").usedAI);
    EXPECT_EQ(server.received(chatPath).back().header("authorization"), "Bearer " + secretKey);
}

// The names come back sorted, so llama3.2 precedes qwen2.5 although the reply has them the other
// way round. Entries with an empty or missing id are left out. An empty list is a success with no
// names, unlike a 404 or an unreadable reply, which are errors.
TEST_F(ModelCleanerTest, TheModelListIsOfferedWhenTheEndpointAnswers) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::optional<std::vector<std::string>> names;
        std::string error;
    } cases[] = {
        {"standard list", 200,
         R"({"object":"list","data":[{"id":"qwen2.5:7b"},{"id":"llama3.2:latest"},{"id":""},{"x":1}]})",
         std::vector<std::string>{"llama3.2:latest", "qwen2.5:7b"}, ""},
        {"Ollama's own list", 200, R"({"models":[{"name":"mistral:latest"}]})", std::vector<std::string>{"mistral:latest"},
         ""},
        {"empty list", 200, R"({"data":[]})", std::vector<std::string>{}, ""},
        {"key rejected", 401, "{}", std::nullopt, "The API key was rejected (401)."},
        {"no list here", 404, "", std::nullopt, "The model list isn't available (404)."},
        {"not JSON", 200, "<html>", std::nullopt, "The model list couldn't be read."},
    };
    modelKey.set(secretKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.answer("/v1/models", Answer{c.status, c.body});
        auto list = ModelClient::models(settings->endpoint(), modelKey.get(), Seconds(5));
        // Testing the optional and not its contents keeps the empty list on the success side.
        if (c.names) {
            ASSERT_TRUE(list) << list.error().message;
            EXPECT_EQ(list.value(), *c.names);
        } else {
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error().message, c.error);
        }
        EXPECT_EQ(server.received("/v1/models").back().method, "GET");
        EXPECT_EQ(server.received("/v1/models").back().header("authorization"), "Bearer " + secretKey);
    }
}

// The chooser must look up the provider for each request. The same object answers from the model
// first and from Tarnwick after the switch, without being built again.
TEST_F(ModelCleanerTest, TheChosenProviderAnswersEachRequest) {
    ServerCleaner serverCleaner{[this] { account->signOut(); }};
    ProviderCleaner chosen(*settings, serverCleaner);
    server.answer(chatPath, Answer{200, chatReply("From the model.")});
    server.answer("/api/clean", Answer{200, R"({"text":"From Tarnwick."})"});
    server.answer("/api/edit", Answer{200, R"({"text":"Edited by Tarnwick."})"});

    EXPECT_EQ(clean("hello", false, &chosen).text, "From the model.");
    EXPECT_FALSE(chosen.editNeedsSignIn());
    EXPECT_EQ(command("shorter", std::nullopt, &chosen).value(), "From the model.");

    // Switched by another process (the command line) while this one runs.
    Defaults other(defaults->path());
    // Written through a second Defaults on the same file, so the settings object in use isn't told
    // of the change and has to notice it through the file.
    other.setString(ModelSettings::providerKey, "tarnwick");
    EXPECT_EQ(clean("hello", false, &chosen).text, "From Tarnwick.");
    EXPECT_TRUE(chosen.editNeedsSignIn());
    EXPECT_FALSE(chosen.allowedInPrivateMode());
    EXPECT_EQ(command("shorter", std::nullopt, &chosen).value(), "Edited by Tarnwick.");
    // The polish and the edit made before the switch account for the two. A third would mean that
    // the model was still asked afterwards.
    EXPECT_EQ(server.received(chatPath).size(), 2u);
}

// The key is stored and used in a real request first, so that any code that saved it along the way
// would have done so by now.
TEST_F(ModelCleanerTest, TheKeyIsNeverAPreference) {
    modelKey.set(secretKey);
    server.answer(chatPath, Answer{200, chatReply("Thanks.")});
    clean("thanks");
    std::ifstream in(defaults->path());
    std::stringstream file;
    file << in.rdbuf();
    // Shows that the file was written and read, as a search for the key in an empty file would
    // prove nothing.
    EXPECT_NE(file.str().find("llama3.2"), std::string::npos);
    EXPECT_EQ(file.str().find(secretKey), std::string::npos);
    // Covers the values held in memory too, which might not have reached the file.
    EXPECT_EQ(defaults->all().dump().find(secretKey), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing
