#pragma once
// The "Tarnwick account" section at the top of Settings: the sign-in form while no session
// token is stored, the signed-in user with Refresh and Sign out once one is.
#include "windows/Form.h"
#include "windows/WindowServices.h"

#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace tarnwick {

class AccountSection : public ui::FormSection {
public:
    explicit AccountSection(AccountActions* account, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    bool showsSignedIn() const { return signedIn_; }
    // Re-reads the account: which layout, and who is signed in.
    void refresh();

private:
    void signIn();
    void update();

    AccountActions* account_;
    Subscription observer_;
    bool busy_ = false;
    bool signedIn_ = false;
    std::optional<QString> error_;

    // Signed-out rows.
    QWidget* emailRow_;
    QWidget* passwordRow_;
    QWidget* errorRow_;
    QWidget* actionsRow_;
    QLineEdit* email_;
    QLineEdit* password_;
    QLabel* errorLabel_;
    QPushButton* signInButton_;
    // Signed-in rows.
    QWidget* userRow_;
    QWidget* userActionsRow_;
    QLabel* nameLabel_;
    QLabel* emailLabel_;
};

}  // namespace tarnwick
