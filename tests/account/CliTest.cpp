// The account commands end to end: the real program, the real keyring, a loopback server.
#include "Harness.h"

#include "store/SecretServiceKeychain.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace tarnwick::testing {
namespace {

// Each test runs the real binary through cli() and judges it from both ends: what the loopback
// server received and what the desktop keyring holds. The keyring lives outside this process and
// outlasts it, so it is emptied before and after each test.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp and the test body doesn't run, but GoogleTest still calls
        // TearDown.
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/test-services";
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_KEYRING")) << "the test desktop has no Secret Service";
        ASSERT_TRUE(std::getenv("TARNWICK_BIN_DIR"));
        server.reset();
        keyring.set(std::nullopt);
    }
    void TearDown() override {
        // Checked again because TearDown also runs after a skipped or failed SetUp, when there may
        // be no keyring to clear.
        if (std::getenv("TARNWICK_TEST_KEYRING")) keyring.set(std::nullopt);
    }
    // Binding this starts the server on first use and sets TARNWICK_SERVER in this process's
    // environment, which the programs started by cli() inherit.
    TestServer& server = TestServer::shared();
    SecretServiceKeychain keyring;
};

TEST_F(CliTest, SignInEditAndSignOutKeepTheTokenInTheKeyringExactlyWhileSignedIn) {
    server.answer("/api/app/login", Answer{200, R"({"token":"cli-token","user":{"email":"sam@example.com","name":"Sam"}})"});
    server.answer("/api/me", Answer{200, R"({"user":{"email":"sam@example.com","name":"Sam"}})"});
    server.answer("/api/version", Answer{200, R"({"version":"999.0"})"});
    server.answer("/api/edit", Answer{200, R"({"text":"Dear Sam,"})"});
    server.answer("/api/logout", Answer{200, "{}"});

    // The newline ends the typed line. The server must get the password with its inner space and
    // without that newline.
    auto r = cli("signin sam@example.com", "pass word\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(keyring.get(), "cli-token");
    auto login = server.received("/api/app/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(login[0].body)["password"], "pass word");
    // cli() merges standard error into the output, so this covers both streams.
    EXPECT_EQ(r.out.find("pass word"), std::string::npos);

    r = cli("account");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Signed in: yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sam@example.com"), std::string::npos);
    EXPECT_NE(r.out.find("Update available (999.0)"), std::string::npos);
    EXPECT_EQ(r.out.find("cli-token"), std::string::npos) << "the token is never shown";

    r = cli("edit --instruction 'make it a greeting' --selection 'hi sam'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Dear Sam,\n");
    EXPECT_EQ(server.received("/api/edit").at(0).header("authorization"), "Bearer cli-token");

    r = cli("signout");
    EXPECT_EQ(r.status, 0);
    // The keyring is empty although the logout below carried the token, so the token has to be
    // read before it is cleared.
    EXPECT_EQ(keyring.get(), std::nullopt);
    ASSERT_EQ(server.received("/api/logout").size(), 1u);
    EXPECT_EQ(server.received("/api/logout")[0].header("authorization"), "Bearer cli-token");

    // The server would still answer /api/edit with 200, so this refusal comes from the missing
    // token.
    r = cli("edit --instruction 'again'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Sign in to edit by voice."), std::string::npos);
}

// Signing out gives the server's logout its chance, at most 40 s, and ends as soon as the
// server has answered. Before, the command stayed the whole 40 s whenever the answer came after
// the keyring was cleared: nothing woke its wait.
TEST_F(CliTest, SignOutEndsOnceTheServerHasAnsweredTheLogout) {
    keyring.set("cli-token");
    server.answer("/api/logout", Answer{.hold = true});
    std::optional<CliRun> r;
    // cli() blocks until the program exits, hence the thread. It writes r, which is read after the
    // join.
    std::thread signout([&] { r = cli("signout"); });
    ASSERT_TRUE(server.waitForRequest("/api/logout"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the keyring's clearing
    server.release();
    const auto answered = std::chrono::steady_clock::now();
    signout.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << r->out;
    EXPECT_EQ(r->out, "Signed out.\n");
    EXPECT_EQ(keyring.get(), std::nullopt);
    // A hang, not a speed: the wait's own limit is 40 s.
    EXPECT_LT(std::chrono::steady_clock::now() - answered, std::chrono::seconds(20)) << "the command waited out its limit";
}

TEST_F(CliTest, ARefusedSignInStoresNothingAndExitsWithTheServersWords) {
    server.answer("/api/app/login", Answer{401, R"({"error":"Wrong email or password."})"});
    auto r = cli("signin sam@example.com", "nope\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Wrong email or password."), std::string::npos);
    EXPECT_EQ(keyring.get(), std::nullopt);
}

// Status 2 sets wrong usage apart from the 1 of a refused sign-in. received() without a path
// returns all requests, so empty means that nothing was sent.
TEST_F(CliTest, ThePasswordIsNeverAnArgument) {
    auto r = cli("signin sam@example.com secret");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace tarnwick::testing
