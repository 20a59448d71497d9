#include "fakes/Fakes.h"
#include "windows/AccountBinding.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

// The shape of the program's account session, as the binding uses it.
struct AccountLike {
    std::optional<std::string> email() const { return email_; }
    std::optional<std::string> name() const { return name_; }
    void signIn(std::string email, std::string password, std::function<void(Status)> done) {
        sent = {email, password};
        // Held back instead of being called, so the test decides when the answer arrives and what
        // it is.
        pending = std::move(done);
    }
    void refresh(std::function<void()> done = {}) {
        ++refreshes;
        // The default argument is an empty std::function, and calling one throws.
        if (done) done();
    }
    void signOut() { ++signOuts; }
    static std::string url(std::string_view path) { return "http://127.0.0.1:1/" + std::string(path); }

    std::optional<std::string> email_ = "ada@example.com", name_;
    std::pair<std::string, std::string> sent;
    std::function<void(Status)> pending;
    int refreshes = 0, signOuts = 0;
    Signal<> changed;
};

TEST(AccountBinding, PassesCallsThroughAndReadsTheKeychain) {
    AccountLike account;
    MemoryKeychain keychain;
    std::vector<std::string> opened;
    AccountBinding<AccountLike> binding(account, keychain, [&](const std::string& url) { opened.push_back(url); });

    EXPECT_FALSE(binding.signedIn());
    // The token alone flips signedIn(); the session object has not changed.
    keychain.set("token");
    EXPECT_TRUE(binding.signedIn());
    EXPECT_EQ(binding.email(), "ada@example.com");
    EXPECT_EQ(binding.name(), std::nullopt);

    std::vector<std::optional<std::string>> results;
    binding.signIn("ada@example.com", "pw", [&](std::optional<std::string> e) { results.push_back(e); });
    EXPECT_EQ(account.sent, (std::pair<std::string, std::string>{"ada@example.com", "pw"}));
    // An error reaches the caller as its bare message, and nullopt, meaning success, stays
    // nullopt.
    account.pending(TarnwickError{"Wrong email or password."});
    account.pending(std::nullopt);
    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{"Wrong email or password.", std::nullopt}));

    int refreshed = 0, changes = 0;
    binding.refresh([&] { ++refreshed; });
    binding.signOut();
    // Registered after refresh() and signOut(), so the single emit below is the one change it can
    // count.
    auto observer = binding.observe([&] { ++changes; });
    account.changed.emit();
    binding.openPage("signup");
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(account.signOuts, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:1/signup"}));
}

}  // namespace
}  // namespace tarnwick::testing
