/*
 * Drives the account section through its real widgets, found by object name, against the fixture's
 * fake account. A click or key press makes the fake record a request, and the test later calls the
 * recorded done callback to play the server's answer. The section then has to switch between the
 * sign-in form, the busy state, an error and the signed-in view.
 */
#include "WindowsFixture.h"
#include "windows/AccountSection.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tarnwick::testing {
namespace {

class AccountSectionTest : public WindowsTest {
protected:
    // Built on first use, so a test can prepare the account beforehand and see how the section
    // looks when it starts in that state.
    AccountSection& section() {
        if (!section_) {
            section_ = std::make_unique<AccountSection>(&account);
            section_->show();
        }
        return *section_;
    }
    template <typename T>
    T* find(const char* name) {
        auto* w = section().findChild<T*>(name);
        // ASSERT cannot be used in a function that returns a value, so a wrong name is reported
        // here and null is returned.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // isVisibleTo() asks whether the widget would show if the section did, so the answer does not
    // depend on a window really being on screen.
    bool shown(const char* name) { return find<QWidget>(name)->isVisibleTo(&section()); }
    std::unique_ptr<AccountSection> section_;
};

TEST_F(AccountSectionTest, SignInButtonNeedsBothFieldsButReturnAlwaysSends) {
    EXPECT_FALSE(section().showsSignedIn());
    EXPECT_TRUE(shown("email"));
    EXPECT_FALSE(shown("signOut"));
    EXPECT_FALSE(shown("error"));
    auto* signIn = find<QPushButton>("signIn");
    EXPECT_EQ(signIn->text(), "Sign in");
    EXPECT_FALSE(signIn->isEnabled());
    find<QLineEdit>("email")->setText("ada@example.com");
    EXPECT_FALSE(signIn->isEnabled());
    find<QLineEdit>("password")->setText(" ");
    EXPECT_TRUE(signIn->isEnabled()) << "emptiness is tested on the raw text";
    find<QLineEdit>("email")->clear();
    EXPECT_FALSE(signIn->isEnabled());

    // Return bypasses the disabled button, so the request goes out even with the email field just
    // cleared.
    QTest::keyClick(find<QLineEdit>("password"), Qt::Key_Return);
    ASSERT_EQ(account.signIns.size(), 1u);
    EXPECT_EQ(account.signIns[0].email, "");
    EXPECT_TRUE(section().busy());
    QTest::keyClick(find<QLineEdit>("password"), Qt::Key_Return);  // even while one is running
    EXPECT_EQ(account.signIns.size(), 2u);
    // The first request is answered while the second is still open, and its message is shown all
    // the same.
    account.signIns[0].done("Couldn't sign in (400).");
    EXPECT_EQ(find<QLabel>("error")->text(), "Couldn't sign in (400).");
    EXPECT_TRUE(shown("error"));
}

TEST_F(AccountSectionTest, BusyWhileSigningInThenSignedIn) {
    // Only the email is trimmed on sending. A space in a password may be part of it, so "secret
    // pass " must arrive with its last character.
    find<QLineEdit>("email")->setText("  ada@example.com\t");
    find<QLineEdit>("password")->setText("secret pass ");
    find<QPushButton>("signIn")->click();
    ASSERT_EQ(account.signIns.size(), 1u);
    EXPECT_EQ(account.signIns[0].email, "ada@example.com");
    EXPECT_EQ(account.signIns[0].password, "secret pass ");
    EXPECT_EQ(find<QLineEdit>("email")->text(), "  ada@example.com\t") << "the field keeps its spaces";
    EXPECT_EQ(find<QPushButton>("signIn")->text(), "Signing in…");
    EXPECT_FALSE(find<QPushButton>("signIn")->isEnabled());

    // Set before the callback runs, because writing these fields announces nothing: done() is what
    // makes the section look at the account again.
    account.hasToken = true;
    account.email_ = "ada@example.com";
    account.signIns[0].done(std::nullopt);
    EXPECT_FALSE(section().busy());
    EXPECT_TRUE(section().showsSignedIn());
    EXPECT_TRUE(shown("signOut"));
    EXPECT_FALSE(shown("email"));
    EXPECT_EQ(find<QLabel>("accountName")->text(), "ada@example.com");

    find<QPushButton>("signOut")->click();
    EXPECT_EQ(account.signOuts, 1);
    EXPECT_FALSE(section().showsSignedIn());
    // Signing out empties the password but leaves the email as typed, ready for the next sign-in.
    EXPECT_TRUE(find<QLineEdit>("password")->text().isEmpty());
    EXPECT_EQ(find<QLineEdit>("email")->text(), "  ada@example.com\t");
}

TEST_F(AccountSectionTest, FailureShowsTheMessageUntilTheNextAttemptStarts) {
    find<QLineEdit>("email")->setText("ada@example.com");
    find<QLineEdit>("password")->setText("wrong");
    find<QPushButton>("signIn")->click();
    account.signIns[0].done("Wrong email or password.");
    EXPECT_FALSE(section().busy());
    EXPECT_EQ(section().error(), QString("Wrong email or password."));
    EXPECT_EQ(find<QLineEdit>("password")->text(), "wrong") << "both fields keep their text";
    EXPECT_EQ(find<QPushButton>("signIn")->text(), "Sign in");
    find<QPushButton>("signIn")->click();
    // The second request is never answered here, so the message must have been cleared by the
    // start of the attempt and not by its result.
    EXPECT_FALSE(section().error().has_value());
    EXPECT_FALSE(shown("error"));
}

// The title falls back from name to email to "Signed in". With no name, the email therefore
// appears in both labels; with neither, the second line is empty.
TEST_F(AccountSectionTest, SignedInLayoutNamesTheUser) {
    struct Case {
        std::optional<std::string> email, name;
        QString title, line;
    };
    const Case cases[] = {
        {"ada@example.com", "Ada Lovelace", "Ada Lovelace", "ada@example.com"},
        {"ada@example.com", std::nullopt, "ada@example.com", "ada@example.com"},
        {std::nullopt, std::nullopt, "Signed in", ""},
    };
    for (const auto& c : cases) {
        // The first case is set before the section exists, and the later ones must reach a section
        // already on display.
        account.setUser(true, c.email, c.name);
        EXPECT_EQ(find<QLabel>("accountName")->text(), c.title);
        EXPECT_EQ(find<QLabel>("accountEmail")->text(), c.line);
    }
}

TEST_F(AccountSectionTest, RefreshThatLosesTheSessionShowsTheForm) {
    account.setUser(true, "ada@example.com", "Ada");
    // Runs as part of the fake's refresh, so the session disappears while the section's own
    // request is being handled.
    account.onRefresh = [this] { account.setUser(false, std::nullopt, std::nullopt); };  // "/api/me" said 401
    find<QPushButton>("refresh")->click();
    EXPECT_EQ(account.refreshes, 1);
    EXPECT_FALSE(section().showsSignedIn());
    EXPECT_TRUE(shown("email"));
}

TEST_F(AccountSectionTest, PagesOpenOnTheServer) {
    find<QPushButton>("createAccount")->click();
    find<QPushButton>("forgotPassword")->click();
    // The section passes bare page names; turning them into full addresses is left to the account
    // behind it.
    EXPECT_EQ(account.pages, (std::vector<std::string>{"signup", "login"}));
}

TEST_F(AccountSectionTest, ACallbackAfterTheSectionIsGoneDoesNothing) {
    find<QLineEdit>("password")->setText("x");
    QTest::keyClick(find<QLineEdit>("password"), Qt::Key_Return);
    // The fake still holds the callback of the destroyed section. There is nothing left to
    // compare, so the test passes if calling it touches no dead widget and does not crash.
    section_.reset();
    account.signIns[0].done("late");
}

}  // namespace
}  // namespace tarnwick::testing
