#pragma once
// Binds the windows' AccountActions to the program's account session. A template so the
// windows build without the HTTP client; the program instantiates it with its Account:
//     AccountBinding<Account> binding(Account::shared(), Keychain::shared());
// `AccountType` provides email(), name() (optional strings), signIn(email, password,
// function<void(Status)>), refresh(function<void()>), signOut(), a `changed` Signal<> and a
// static url(path).
#include "platform/Expected.h"
#include "platform/Signal.h"
#include "store/Keychain.h"
#include "windows/WindowServices.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

namespace tarnwick {

template <typename AccountType>
class AccountBinding : public AccountActions {
public:
    using OpenUrl = std::function<void(const std::string&)>;

    // `keychainChanged`, when given, tells that the signed-in state may read differently now.
    AccountBinding(AccountType& account, Keychain& keychain, OpenUrl openUrl = {}, Signal<>* keychainChanged = nullptr)
        : account_(account), keychain_(keychain), openUrl_(std::move(openUrl)), keychainChanged_(keychainChanged) {
        if (!openUrl_)
            openUrl_ = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    }

    // Signed in means a token is stored; the account's email and name are display data only.
    // The program hands in a keychain that answers from memory on the main thread.
    bool signedIn() override { return keychain_.get().has_value(); }
    std::optional<std::string> email() override { return account_.email(); }
    std::optional<std::string> name() override { return account_.name(); }
    void signIn(const std::string& email, const std::string& password,
                std::function<void(std::optional<std::string>)> done) override {
        account_.signIn(email, password, [done = std::move(done)](Status status) {
            done(status ? std::optional<std::string>(status->description()) : std::nullopt);
        });
    }
    void refresh(std::function<void()> done) override { account_.refresh(std::move(done)); }
    void signOut() override { account_.signOut(); }
    Subscription observe(std::function<void()> changed) override {
        if (!keychainChanged_) return account_.changed.connect(std::move(changed));
        auto both = std::make_shared<std::pair<Subscription, Subscription>>(account_.changed.connect(changed),
                                                                            keychainChanged_->connect(changed));
        return Subscription([both] {
            both->first.reset();
            both->second.reset();
        });
    }
    void openPage(const std::string& path) override { openUrl_(AccountType::url(path)); }

private:
    AccountType& account_;
    Keychain& keychain_;
    OpenUrl openUrl_;
    Signal<>* keychainChanged_;
};

}  // namespace tarnwick
