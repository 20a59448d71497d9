// The sign-in session and the update check, against the loopback server.
#include "Harness.h"

#include "account/Account.h"
#include "account/Background.h"

#include <fstream>

namespace tarnwick::testing {
namespace {

using nlohmann::json;

// Drives Account through sign-in, refresh, sign-out and the update check, with the replies
// scripted on the loopback server, and checks version ordering and the device name by calling them
// directly. The fixture's helpers turn calls that end in a callback into blocking ones. The
// session tests then compare the places that have to agree: the account object, the stored
// defaults and the keychain. A test sets its reply with server.answer before the call and reads
// what went out from server.received or, for timeouts, from transport->requests. The base fixture
// has to be set up before the account is built and shared.
class AccountTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // GoogleTest builds a new fixture for each test, so a user stored by one test is not there
        // for the next.
        defaults = std::make_unique<Defaults>(home.configDir() / "defaults.json");
        account = std::make_shared<Account>(*defaults);
        Account::setShared(account);
    }
    void TearDown() override {
        ServerFixture::TearDown();
        // The shared slot is static and outlives the fixture, while the account works on a
        // Defaults object that dies with it, so the slot is emptied here.
        Account::setShared(nullptr);
    }
    // Blocks until the callback has run. No error means success in a Status, so a sign-in that
    // never finishes has to come back as a made-up error; a plain empty value would look like a
    // good sign-in.
    Status signIn(const std::string& email, const std::string& password) {
        auto status = await<Status>([&](auto done) { account->signIn(email, password, done); });
        EXPECT_TRUE(status.has_value()) << "sign-in never finished";
        return status.value_or(TarnwickError{"(never finished)"});
    }
    // The callback carries no result, so this proves only that the refresh finished. Callers look
    // at the keychain, account and defaults afterwards.
    void refresh() {
        EXPECT_TRUE(awaitDone([&](auto done) { account->refresh(done); }));
    }
    void checkForUpdate() {
        EXPECT_TRUE(awaitDone([&](auto done) { account->checkForUpdate(done); }));
    }
    // Puts the test in a signed-in state without a login request. The account is rebuilt last
    // because it reads the stored user when it is constructed; the earlier object would still show
    // the old one.
    void signedInAs(const std::string& token, const std::string& email, const std::string& name) {
        keychain->set(token);
        defaults->setString("accountEmail", email);
        defaults->setString("accountName", name);
        account = std::make_shared<Account>(*defaults);
        Account::setShared(account);
    }

    // Members are destroyed from the bottom up, so the account goes before the defaults it uses,
    // and the defaults before the directory their file is in.
    TempHome home;
    std::unique_ptr<Defaults> defaults;
    std::shared_ptr<Account> account;
};

TEST_F(AccountTest, ConstructionReadsTheStoredUserWhateverTheKeychainSays) {
    EXPECT_EQ(account->email(), std::nullopt);
    defaults->setString("accountEmail", "sam@example.com");
    // The email was stored after the fixture's account was built, so it takes a second Account to
    // show what construction reads. No name was stored, and that has to read as no value, not as
    // an empty string.
    Account again(*defaults);
    EXPECT_EQ(again.email(), "sam@example.com");
    EXPECT_EQ(again.name(), std::nullopt);
    EXPECT_EQ(again.updateAvailable(), std::nullopt);
}

TEST_F(AccountTest, SignInSendsTheCredentialsAndTheDeviceWithoutAToken) {
    // A token is already in place, so the missing authorization header below shows that login
    // leaves it out on purpose.
    keychain->set("old-token");
    server.answer("/api/app/login", Answer{200, R"({"token":"new-token","user":{"email":"sam@example.com","name":"Sam"}})"});
    // The spaces around the password are part of it. The body check below fails if they are
    // trimmed on the way.
    EXPECT_EQ(signIn("sam@example.com", " pass word "), std::nullopt);
    auto got = server.received("/api/app/login");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].header("authorization"), std::nullopt);
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    // Comparing parsed JSON ignores key order but still fails on an extra or missing field.
    EXPECT_EQ(json::parse(got[0].body),
              (json{{"email", "sam@example.com"}, {"password", " pass word "}, {"device", Account::deviceName()}}));
    // The timeout is not part of what the server receives, so it is read from the transport's own
    // record.
    EXPECT_EQ(transport->requests().back().timeout, Account::signInTimeout);
    EXPECT_EQ(Account::signInTimeout, Seconds(20));
}

// In these rows a sign-in succeeds only with status 200 and a string token. The email falls back
// to the typed address when the reply has none, but a missing name stays missing. A failure stores
// nothing and shows the server's error text or, without one, a fixed sentence with the status, as
// in "Couldn't sign in (502)."
TEST_F(AccountTest, SignInOutcomes) {
    struct Case {
        const char* what;
        int status;
        std::string reply;
        Status error;
        std::optional<std::string> token, email, name;
    } cases[] = {
        {"full user", 200, R"({"token":"t1","user":{"email":"a@b.example","name":"Ann"}})", std::nullopt, "t1",
         "a@b.example", "Ann"},
        {"user without email", 200, R"({"token":"t2","user":{"name":"Ann"}})", std::nullopt, "t2", "typed@example.com",
         "Ann"},
        {"no user", 200, R"({"token":"t3"})", std::nullopt, "t3", "typed@example.com", std::nullopt},
        {"user not an object", 200, R"({"token":"t4","user":"x"})", std::nullopt, "t4", "typed@example.com", std::nullopt},
        {"wrong password with a message", 401, R"({"error":"Wrong email or password."})",
         TarnwickError{"Wrong email or password."}, std::nullopt, std::nullopt, std::nullopt},
        {"wrong password without a message", 401, "{}", TarnwickError{"Couldn't sign in (401)."}, std::nullopt, std::nullopt,
         std::nullopt},
        {"200 without a token", 200, R"({"user":{"email":"a@b.example"}})", TarnwickError{"Couldn't sign in (200)."},
         std::nullopt, std::nullopt, std::nullopt},
        {"token not a string", 200, R"({"token":42})", TarnwickError{"Couldn't sign in (200)."}, std::nullopt, std::nullopt,
         std::nullopt},
        {"a token with an error status", 403, R"({"token":"t5","error":"Account locked."})",
         TarnwickError{"Account locked."}, std::nullopt, std::nullopt, std::nullopt},
        {"an HTML error page", 502, "<html>Bad gateway</html>", TarnwickError{"Couldn't sign in (502)."}, std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts signed out; otherwise the "t1" stored by the first row would still be
        // there when a failing row expects no token. The account is rebuilt after the removals
        // because it reads the stored user on construction.
        keychain->set(std::nullopt);
        defaults->remove("accountEmail");
        defaults->remove("accountName");
        account = std::make_shared<Account>(*defaults);
        server.answer("/api/app/login", Answer{c.status, c.reply});
        EXPECT_EQ(signIn("typed@example.com", "pw"), c.error);
        EXPECT_EQ(keychain->stored, c.token);
        EXPECT_EQ(account->email(), c.email);
        EXPECT_EQ(account->name(), c.name);
        EXPECT_EQ(defaults->string("accountEmail"), c.email);
        EXPECT_EQ(defaults->string("accountName"), c.name);
    }
}

TEST_F(AccountTest, SignInWithoutNetworkStoresNothingAndSaysWhy) {
    transport->failWith = "Couldn't connect to the Tarnwick server.";
    EXPECT_EQ(signIn("sam@example.com", "pw"), TarnwickError{"Couldn't connect to the Tarnwick server."});
    // Counting writes is stricter than finding the keychain empty: a token stored and then taken
    // back would fail here too.
    EXPECT_EQ(keychain->sets, 0);
    EXPECT_EQ(account->email(), std::nullopt);
}

// A keyring that accepts nothing: the user must not be told they are signed in.
class RefusingKeychain : public MemoryKeychain {
public:
    // Counts the call but leaves the stored value alone. Since set returns nothing, the caller can
    // notice the refusal only by reading the token back.
    void set(const std::optional<std::string>&) override { ++sets; }
};

TEST_F(AccountTest, SignInThatTheKeyringCannotKeepIsReportedAndTheSessionGivenBack) {
    Keychain::setShared(std::make_shared<RefusingKeychain>());
    server.answer("/api/app/login", Answer{200, R"({"token":"orphan","user":{"email":"a@b.example"}})"});
    server.answer("/api/logout", Answer{200, "{}"});
    auto status = signIn("a@b.example", "pw");
    ASSERT_TRUE(status);
    // Looks for one word only, so the rest of the message can be reworded freely.
    EXPECT_NE(status->message.find("keyring"), std::string::npos);
    EXPECT_EQ(account->email(), std::nullopt);
    // The server has already opened a session for this token, so it must be ended with the token
    // from the login reply, which the keyring never held. There is no wait here: the logout has to
    // have arrived by the time signIn returns.
    auto logout = server.received("/api/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].header("authorization"), "Bearer orphan");
}

// Signed out means no token in the keychain. The helper still expects the callback, so a refresh
// with nothing to do must finish all the same.
TEST_F(AccountTest, RefreshWhileSignedOutSendsNothing) {
    refresh();
    EXPECT_TRUE(transport->requests().empty());
}

// A 200 reply replaces the whole stored user, so whatever it lacks is cleared, and an HTML page
// counts as a reply without a user. Only the 401 row drops the token. A 500 or a failed connection
// says nothing about the session, so token and user stay.
TEST_F(AccountTest, RefreshOutcomes) {
    struct Case {
        const char* what;
        int status;
        std::string reply;
        bool network;
        std::optional<std::string> token, email, name;
    } cases[] = {
        {"fresh user", 200, R"({"user":{"email":"new@example.com","name":"New"}})", true, "tok", "new@example.com", "New"},
        {"user without a name", 200, R"({"user":{"email":"new@example.com"}})", true, "tok", "new@example.com",
         std::nullopt},
        {"no user object", 200, "{}", true, "tok", std::nullopt, std::nullopt},
        {"token rejected", 401, R"({"error":"Session expired."})", true, std::nullopt, std::nullopt, std::nullopt},
        {"server trouble", 500, "{}", true, "tok", "old@example.com", "Old"},
        {"HTML page", 200, "<html></html>", true, "tok", std::nullopt, std::nullopt},
        {"no network", 0, "", false, "tok", "old@example.com", "Old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signedInAs("tok", "old@example.com", "Old");
        // failWith stays set until changed, so every row sets or clears it.
        transport->failWith = c.network ? std::nullopt : std::optional<std::string>("offline");
        server.answer("/api/me", Answer{c.status, c.reply});
        refresh();
        EXPECT_EQ(keychain->stored, c.token);
        EXPECT_EQ(account->email(), c.email);
        EXPECT_EQ(account->name(), c.name);
        EXPECT_EQ(defaults->string("accountEmail"), c.email);
        EXPECT_EQ(defaults->string("accountName"), c.name);
    }
    auto me = server.received("/api/me");
    ASSERT_FALSE(me.empty());
    EXPECT_EQ(me[0].method, "GET");
    EXPECT_EQ(me[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(me[0].header("accept"), "application/json");
    EXPECT_EQ(me[0].header("content-type"), std::nullopt);
    EXPECT_EQ(transport->requests().back().timeout, Seconds(20));
}

TEST_F(AccountTest, SignOutForgetsAtOnceAndTheLogoutCarriesTheTokenItHad) {
    signedInAs("tok-before", "sam@example.com", "Sam");
    // The server takes the request but holds back its reply, so the checks below cannot be met by
    // something that happens only after the answer.
    server.answer("/api/logout", Answer{.hold = true});
    int changes = 0;
    auto sub = account->changed.connect([&] { ++changes; });
    account->signOut();
    // Gone before the server has even answered.
    EXPECT_EQ(keychain->stored, std::nullopt);
    EXPECT_EQ(account->email(), std::nullopt);
    EXPECT_EQ(account->name(), std::nullopt);
    EXPECT_FALSE(defaults->contains("accountEmail"));
    EXPECT_FALSE(defaults->contains("accountName"));
    // A second Defaults opened on the same path shows that the removal reached the file and not
    // just the object in memory.
    EXPECT_FALSE(Defaults(defaults->path()).contains("accountEmail"));
    // Token, email and name all go, yet listeners hear of it once.
    EXPECT_EQ(changes, 1);
    // The logout is not awaited by signOut, so the test waits before taking the first received
    // request; indexing an empty list would be undefined.
    ASSERT_TRUE(server.waitForRequest("/api/logout"));
    auto logout = server.received("/api/logout")[0];
    EXPECT_EQ(logout.method, "POST");
    // The keychain was empty before this request was answered, so the token must be taken out
    // before it is erased and handed to the request.
    EXPECT_EQ(logout.header("authorization"), "Bearer tok-before");
    EXPECT_EQ(logout.header("content-type"), "application/json");
    EXPECT_EQ(logout.body, "{}");
    EXPECT_EQ(transport->requests().back().timeout, Seconds(20));
}

// With no token the header must be absent altogether, not sent with an empty value.
TEST_F(AccountTest, SignOutWhileSignedOutStillTellsTheServerWithoutAToken) {
    server.answer("/api/logout", Answer{200, "{}"});
    account->signOut();
    ASSERT_TRUE(server.waitForRequest("/api/logout"));
    EXPECT_EQ(server.received("/api/logout")[0].header("authorization"), std::nullopt);
}

// Digits are compared as whole numbers: "1.10" against "1.9" is equal up to the dot, then 10 beats
// 9. Leading zeros do not count, so "1.02" equals "1.2". When one version is the start of the
// other the longer one wins, which puts "1.4-beta" above "1.4". The twenty-digit row does not fit
// in 64 bits, so a run cannot simply be parsed into an integer.
TEST(Versions, CompareDigitRunsByValue) {
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {
        {"1.10", "1.9", 1},
        {"1.4", "1.4", 0},
        {"1.3", "1.4", -1},
        {"1.4.1", "1.4", 1},
        {"2", "10", -1},
        {"1.0", "0", 1},
        {"0.1.0", "0", 1},
        {"1.2b", "1.2a", 1},
        {"1.02", "1.2", 0},
        {"", "0", -1},
        {"v2", "v10", -1},
        {"1.4-beta", "1.4", 1},
        {"99999999999999999999", "1", 1},
    };
    for (const auto& c : cases) {
        // The result must be exactly -1, 0 or 1, and swapping the arguments must flip its sign.
        EXPECT_EQ(Account::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(Account::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(Account::runningVersion(), TARNWICK_VERSION);
}

TEST_F(AccountTest, UpdateCheck) {
    // Versions relative to the running one, whatever CMake says it is.
    const std::string running = Account::runningVersion();
    // Appending ".1" gives a higher version for the same reason that "1.4.1" beats "1.4".
    const std::string newer = running + ".1", older = "0";
    // The table relies on "0" being lower than the running version, so the test stops here if that
    // does not hold.
    ASSERT_GT(Account::compareVersions(running, older), 0);
    struct Case {
        const char* what;
        // An offer to put in place first, through a real check; without one the row starts from
        // what the previous row left.
        std::optional<std::string> before;
        int status;
        std::string reply;
        bool network;
        std::optional<std::string> after;
    } cases[] = {
        {"newer", std::nullopt, 200, json{{"version", newer}}.dump(), true, newer},
        {"same clears an earlier offer", newer, 200, json{{"version", running}}.dump(), true, std::nullopt},
        {"older", std::nullopt, 200, json{{"version", older}}.dump(), true, std::nullopt},
        {"server trouble keeps the offer", newer, 500, json{{"version", older}}.dump(), true, newer},
        {"no version keeps the offer", newer, 200, "{}", true, newer},
        {"version not a string", newer, 200, R"({"version":2})", true, newer},
        {"unreachable keeps the offer", newer, 0, "", false, newer},
    };
    // The account is kept across rows, so their order matters: the "older" row expects no offer
    // and sets none up, relying on the row before it to have cleared the first one. Only a 200
    // with a readable version changes the offer; the other replies leave it as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transport->failWith = std::nullopt;
        if (c.before) {
            server.answer("/api/version", Answer{200, json{{"version", *c.before}}.dump()});
            checkForUpdate();
            ASSERT_EQ(account->updateAvailable(), c.before);
        }
        transport->failWith = c.network ? std::nullopt : std::optional<std::string>("offline");
        server.answer("/api/version", Answer{c.status, c.reply});
        checkForUpdate();
        EXPECT_EQ(account->updateAvailable(), c.after);
    }
    // A token is added for one last check, because a missing authorization header proves something
    // only when there was a token to send. The network comes back first, since the last row cut
    // it.
    keychain->set("tok");
    transport->failWith = std::nullopt;
    checkForUpdate();
    auto got = server.received("/api/version");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().method, "GET");
    EXPECT_EQ(got.back().header("authorization"), std::nullopt);
    EXPECT_EQ(got.back().header("accept"), "application/json");
    EXPECT_EQ(transport->requests().back().timeout, Seconds(20));
}

// The name is accepted in double quotes, in single quotes and with a backslash-escaped space. An
// empty name counts as none.
TEST(DeviceName, PrettyNameThenHostName) {
    TempHome home;
    auto file = home.root() / "machine-info";
    struct Case {
        const char* content;
        std::optional<std::string> expected;  // nothing: the host name
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Sam's Laptop\"\n", "Sam's Laptop"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME='Studio \"A\"'\n", "Studio \"A\""},
        {"PRETTY_HOSTNAME=Workstation\\ 2\n", "Workstation 2"},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"CHASSIS=laptop\n", std::nullopt},
    };
    // gethostname may leave a cut-off name unterminated, so the buffer starts zeroed and its last
    // byte is kept out of reach.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before deviceName reads it, and the previous row's content is replaced.
        std::ofstream(file) << c.content;
        std::string expected = c.expected.value_or(*host ? std::string(host) : "Linux");
        EXPECT_EQ(Account::deviceName(file.string()), expected) << c.content;
    }
    EXPECT_FALSE(Account::deviceName((home.root() / "missing").string()).empty());

    // Without a pretty name the host name is used, and without either the system's name.
    const auto missing = (home.root() / "missing").string();
    // The second argument takes the place of the machine's host name, so odd names can be tried
    // without changing the machine. It is trimmed before the test for emptiness, which is why two
    // spaces end up as "Linux".
    EXPECT_EQ(Account::deviceName(missing, " studio "), "studio");
    EXPECT_EQ(Account::deviceName(missing, ""), "Linux");
    EXPECT_EQ(Account::deviceName(missing, "  "), "Linux");
}

}  // namespace
}  // namespace tarnwick::testing
