// The polish and edit requests: every path of clean and command against the loopback server.
#include "Harness.h"

#include "account/Background.h"
#include "cleanup/ServerCleaner.h"

namespace tarnwick::testing {
namespace {

using nlohmann::json;
using Result = Cleaner::Result;

// Checks which text a dictation ends up with, the server's or the on-device one, and what the user
// is told about it. Clean always hands back text and adds a note when it had to fall back, whereas
// command returns either the edited text or an error. Both send a request only when the keychain
// holds a token, so tests set "tok" to count as signed in. Expected fallback text comes from the
// same on-device functions, with the context set up in the fixture.
class CleanerTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        defaults = std::make_unique<Defaults>(home.configDir() / "defaults.json");
        // Stored before the account is built, because it reads the user on construction. The email
        // alone does not make a session: no token is set here.
        defaults->setString("accountEmail", "sam@example.com");
        account = std::make_shared<Account>(*defaults);
        Account::setShared(account);
        context.app = "Mail";
        context.tone = Tone::polished;
        context.vocabulary = {"Tarnwick", "Kubernetes"};
        // The trigger "sig" stands for "Best, Sam"; most tests below dictate it to see the
        // expansion.
        context.snippets = {Snippet{"id-1", "sig", "Best, Sam"}};
        context.scripture = false;
    }
    void TearDown() override {
        ServerFixture::TearDown();
        Account::setShared(nullptr);
    }
    // The empty braces pass a stop token that can never be stopped, so the callback is expected on
    // every call through this helper.
    Result clean(const std::string& text, bool privateMode = false) {
        auto r = await<Result>([&](auto done) { cleaner.clean(text, context, privateMode, {}, done); });
        EXPECT_TRUE(r) << "clean never finished";
        return r.value_or(Result{});
    }
    Expected<std::string> command(const std::string& instruction, std::optional<std::string> selection) {
        auto r = await<Expected<std::string>>([&](auto done) { cleaner.command(instruction, selection, "Notes", done); });
        EXPECT_TRUE(r) << "command never finished";
        return r.value_or(TarnwickError{"(never finished)"});
    }
    // Repeats the fallback in its order, snippets first and then the cleanup. Tests that use it
    // check which path was taken, not the cleanup rules themselves.
    std::string local(const std::string& text) const {
        return Cleaner::localClean(Cleaner::expandSnippets(text, context.snippets), context);
    }

    TempHome home;
    std::unique_ptr<Defaults> defaults;
    std::shared_ptr<Account> account;
    // The cleaner is built before SetUp creates the account. The lambda reaches the account
    // through this when it runs, so the later assignment is seen.
    ServerCleaner cleaner{[this] { account->signOut(); }};
    Cleaner::Context context;
};

TEST_F(CleanerTest, PrivateModeSendsNothingAndAddsNoNote) {
    // With a token present, only private mode can be the reason that nothing is sent.
    keychain->set("tok");
    EXPECT_EQ(clean("um thanks sig", true), (Result{local("um thanks sig"), false, std::nullopt}));
    EXPECT_TRUE(transport->requests().empty());
}

// The stored email is not enough; without a token the text stays on the device and the note asks
// for a sign-in.
TEST_F(CleanerTest, SignedOutCleansOnTheDevice) {
    EXPECT_EQ(clean("um thanks sig"), (Result{local("um thanks sig"), false, "Sign in for AI polish"}));
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(CleanerTest, ThePolishRequestCarriesTheExpandedTextAndTheContext) {
    keychain->set("tok");
    // The expanded snippet travels between ⟦ and ⟧, so "thanks sig" goes out as "thanks ⟦Best,
    // Sam⟧". The reply may keep the marks, and they must be gone from the final text.
    server.answer("/api/clean", Answer{200, R"({"text":"Thanks. ⟦Best, Sam⟧"})"});
    EXPECT_EQ(clean("thanks sig"), (Result{"Thanks. Best, Sam", true, std::nullopt}));
    auto got = server.received("/api/clean");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(json::parse(got[0].body), (json{{"text", "thanks ⟦Best, Sam⟧"},
                                              {"app", "Mail"},
                                              {"tone", "polished"},
                                              {"vocabulary", {"Tarnwick", "Kubernetes"}},
                                              {"scripture", false}}));
    EXPECT_EQ(transport->requests().back().timeout, Seconds(15));
}

// Builds 1,048,576 pairs, a little over two million markers of three bytes each, or 6 MiB of
// UTF-8. At that size, work that grows with the square of the length shows up as a hang.
std::string manyMarkers() {
    std::string out;
    for (int i = 0; i < (1 << 20); ++i) out += "\u27E6\u27E7";
    return out;
}

// Server text is used only with status 200 and a non-empty string; any other row falls back to the
// on-device text with "Offline cleanup". Apart from removing markers and formatting scripture,
// server text is left as it came, even its outer spaces.
TEST_F(CleanerTest, ServerReplies) {
    struct Case {
        const char* what;
        int status;
        std::string reply;
        bool scripture;
        std::optional<std::string> polished;  // nothing: the on-device text
        std::optional<std::string> note;
    } cases[] = {
        {"polished as is", 200, R"({"text":"hello there"})", false, "hello there", std::nullopt},
        {"no local rules on server text", 200, R"({"text":"  um so  "})", false, "  um so  ", std::nullopt},
        {"scripture formatting", 200, R"({"text":"Read John 3 16."})", true, Cleaner::formatScripture("Read John 3 16."),
         std::nullopt},
        {"empty text", 200, R"({"text":""})", false, std::nullopt, "Offline cleanup"},
        {"no text", 200, R"({"result":"x"})", false, std::nullopt, "Offline cleanup"},
        {"text not a string", 200, R"({"text":["a"]})", false, std::nullopt, "Offline cleanup"},
        {"not JSON", 200, "Hello", false, std::nullopt, "Offline cleanup"},
        {"server error", 500, R"({"text":"ignored"})", false, std::nullopt, "Offline cleanup"},
        {"rate limited", 429, R"({"error":"Slow down."})", false, std::nullopt, "Offline cleanup"},
        {"markers removed", 200, R"({"text":"\u27E6Best, Sam\u27E7 thanks"})", false, "Best, Sam thanks", std::nullopt},
        // Removed in one pass: one at a time, each moving the rest, this never finished.
        {"a million markers", 200, json{{"text", "a" + manyMarkers() + "b"}}.dump(), false, "ab", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keychain->set("tok");
        // Set before the expected value is worked out, because local() reads the same context.
        context.scripture = c.scripture;
        server.answer("/api/clean", Answer{c.status, c.reply});
        Result expected = c.polished ? Result{*c.polished, true, std::nullopt}
                                     : Result{local("thanks sig john three sixteen"), false, c.note};
        EXPECT_EQ(clean("thanks sig john three sixteen"), expected);
        // None of these failures is about the token, so it must survive them, even the 429.
        EXPECT_EQ(keychain->stored, "tok");
    }
    // The scripture row takes its expected text from formatScripture itself, so the actual result
    // is pinned here: "3 16" becomes "3:16".
    EXPECT_EQ(Cleaner::formatScripture("Read John 3 16."), "Read John 3:16.");
}

TEST_F(CleanerTest, ARejectedTokenSignsOut) {
    keychain->set("tok");
    server.answer("/api/clean", Answer{401, R"({"error":"Session expired."})"});
    // Signing out sends a logout of its own, so that needs an answer too.
    server.answer("/api/logout", Answer{200, "{}"});
    // The dictation is not lost with the session: the on-device text still comes back, with a note
    // that says why.
    EXPECT_EQ(clean("thanks sig"), (Result{local("thanks sig"), false, "Signed out \u00B7 on-device cleanup"}));
    EXPECT_EQ(keychain->stored, std::nullopt);
    EXPECT_EQ(account->email(), std::nullopt);
    EXPECT_FALSE(defaults->contains("accountEmail"));
}

// The cleaner knows no account of its own: what a rejected token does is given to it, and it
// runs once, on the main queue, before the text is handed back.
TEST_F(CleanerTest, ARejectedTokenRunsTheGivenSignOutOnceOnTheMainQueue) {
    // With no shared account, the given function is the only way left to sign out.
    Account::setShared(nullptr);
    int signOuts = 0;
    // Starts at -1 so that "never answered" differs from "answered before any sign-out".
    int signOutsWhenAnswered = -1;
    ServerCleaner own([&signOuts] { ++signOuts; });
    keychain->set("tok");
    server.answer("/api/clean", Answer{401, R"({"error":"Session expired."})"});
    auto r = await<Result>([&](auto done) {
        // done is copied because the reply arrives after the outer lambda has returned; the
        // counters live in the test and can be held by reference.
        own.clean("thanks sig", context, false, {}, [&, done](Result result) {
            signOutsWhenAnswered = signOuts;
            done(std::move(result));
        });
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->note, "Signed out \u00B7 on-device cleanup");
    EXPECT_EQ(signOutsWhenAnswered, 1);
    // Runs whatever is still queued, so a second sign-out would be counted.
    queue->drain();
    EXPECT_EQ(signOuts, 1);
}

TEST_F(CleanerTest, NoNetworkCleansOnTheDevice) {
    keychain->set("tok");
    transport->failWith = "Couldn't connect to the Tarnwick server.";
    EXPECT_EQ(clean("thanks sig"), (Result{local("thanks sig"), false, "Offline cleanup"}));
    // A failed connection proves nothing about the token, so it stays, unlike after a 401.
    EXPECT_EQ(keychain->stored, "tok");
}

TEST_F(CleanerTest, StoppingCleanAbandonsTheRequestAndNeverAnswers) {
    keychain->set("tok");
    server.answer("/api/clean", Answer{.hold = true});
    std::stop_source stop;
    bool answered = false;
    // Called directly, since the helper would wait for an answer that must not come.
    cleaner.clean("thanks", context, false, stop.get_token(), [&](Result) { answered = true; });
    // The stop has to hit a request already under way; stopping earlier would test a different
    // path.
    ASSERT_TRUE(server.waitForRequest("/api/clean"));
    stop.request_stop();
    // The background task ends at once although the server still holds the request.
    bool ended = false;
    // Polls for at least five seconds before giving up, and leaves as soon as no background task
    // is running.
    for (int i = 0; i < 5000 && !(ended = Background::running() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ended);
    // An answer could still be waiting in the queue, so it is run out before checking that none
    // was given.
    queue->drain();
    EXPECT_FALSE(answered);
}

// An edit has no on-device substitute, so being signed out is an error here and not a note.
TEST_F(CleanerTest, CommandWhileSignedOutSendsNothing) {
    auto r = command("make it formal", "hi");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Sign in to edit by voice.");
    EXPECT_TRUE(transport->requests().empty());
}

// An empty selection is treated like none: the field is left out, not sent as "".
TEST_F(CleanerTest, CommandRequestBody) {
    struct Case {
        std::optional<std::string> selection;
        json body;
    } cases[] = {
        {"hi there", json{{"instruction", "make it formal"}, {"app", "Notes"}, {"selection", "hi there"}}},
        {"", json{{"instruction", "make it formal"}, {"app", "Notes"}}},
        {std::nullopt, json{{"instruction", "make it formal"}, {"app", "Notes"}}},
    };
    keychain->set("tok");
    server.answer("/api/edit", Answer{200, R"({"text":"Hello."})"});
    for (const auto& c : cases) {
        // Clears the requests of the row before, so each row sees exactly one. The answer is set
        // again afterwards.
        server.reset();
        server.answer("/api/edit", Answer{200, R"({"text":"Hello."})"});
        EXPECT_TRUE(command("make it formal", c.selection).ok());
        auto got = server.received("/api/edit");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(json::parse(got[0].body), c.body);
        EXPECT_EQ(got[0].header("authorization"), "Bearer tok");
    }
    // An edit may take 30 seconds, twice what clean allows.
    EXPECT_EQ(transport->requests().back().timeout, Seconds(30));
}

// Edited text comes back untouched, with its spaces and even the ⟦ ⟧ that clean would remove. A
// failure shows the server's own error text, or a fixed sentence with the status when there is
// none. Status 200 with empty text is a failure too, hence "(200)".
TEST_F(CleanerTest, CommandReplies) {
    struct Case {
        int status;
        std::string reply;
        std::optional<std::string> text;
        std::optional<std::string> error;
    } cases[] = {
        {200, R"({"text":"  Dear Sam,\n⟦x⟧ "})", "  Dear Sam,\n⟦x⟧ ", std::nullopt},
        {500, R"({"error":"The model is busy."})", std::nullopt, "The model is busy."},
        {500, "", std::nullopt, "Couldn't reach Tarnwick (500)."},
        {200, R"({"text":""})", std::nullopt, "Couldn't reach Tarnwick (200)."},
        {200, R"({"error":"Nothing to edit."})", std::nullopt, "Nothing to edit."},
        {401, R"({"error":"Session expired."})", std::nullopt, "Session expired."},
        {404, "<html>Not found</html>", std::nullopt, "Couldn't reach Tarnwick (404)."},
    };
    keychain->set("tok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        server.answer("/api/edit", Answer{c.status, c.reply});
        auto r = command("make it formal", "hi");
        if (c.text) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(r.value(), *c.text);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, *c.error);
        }
    }
    // Set after the loop because it would stop every later request. The transport's message has to
    // reach the user word for word.
    transport->failWith = "The request timed out.";
    auto r = command("make it formal", "hi");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The request timed out.");
}

}  // namespace
}  // namespace tarnwick::testing
