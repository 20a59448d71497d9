/*
 * Builds the rows for both the signed-out and the signed-in state once, then switches between them
 * by visibility. refresh() re-reads the account and fills the user labels, then calls update(),
 * which applies the busy, error and signed-in members to the widgets. signIn() starts the request
 * and finishes in a callback that ends in refresh(). The account pointer may be null: the form
 * then shows as signed out and its buttons send nothing.
 */
#include "windows/AccountSection.h"

#include "platform/Trim.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Adds a label and its field to the row and returns the field for further setup. The shared
// minimum label width lines up the fields of separate rows, and the accessible name gives screen
// readers the label's text.
QLineEdit* labelledField(QHBoxLayout* row, const QString& label, QWidget* parent) {
    auto* text = new QLabel(label, parent);
    text->setMinimumWidth(80);
    auto* field = new QLineEdit(parent);
    text->setBuddy(field);
    field->setAccessibleName(label);
    row->addWidget(text);
    row->addWidget(field, 1);
    return field;
}
}  // namespace

AccountSection::AccountSection(AccountActions* account, QWidget* parent)
    : ui::FormSection(QStringLiteral("Tarnwick account"), {}, parent), account_(account) {
    setObjectName("accountSection");
    QHBoxLayout* h = addRow();
    // The layout's parent is the row's widget; it is kept so that update() can hide the whole row,
    // label included.
    emailRow_ = h->parentWidget();
    email_ = labelledField(h, QStringLiteral("Email"), emailRow_);
    email_->setObjectName("email");
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);

    h = addRow();
    passwordRow_ = h->parentWidget();
    password_ = labelledField(h, QStringLiteral("Password"), passwordRow_);
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);

    h = addRow();
    errorRow_ = h->parentWidget();
    errorLabel_ = ui::caption({}, errorRow_);
    errorLabel_->setObjectName("error");
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::setTextColor(errorLabel_, ui::red());
    h->addWidget(errorLabel_, 1);

    h = addRow();
    actionsRow_ = h->parentWidget();
    signInButton_ = new QPushButton(QStringLiteral("Sign in"), actionsRow_);
    signInButton_->setObjectName("signIn");
    ui::makeProminent(signInButton_, ui::orange());
    auto* create = new QPushButton(QStringLiteral("Create a free account"), actionsRow_);
    create->setObjectName("createAccount");
    // In a dialog, an auto-default button could be pressed by Return typed in a field; turning it
    // off keeps Return for signing in.
    create->setAutoDefault(false);
    auto* forgot = ui::linkButton(QStringLiteral("Forgot password?"), actionsRow_);
    forgot->setObjectName("forgotPassword");
    h->addWidget(signInButton_, 0, Qt::AlignVCenter);
    h->addWidget(create, 0, Qt::AlignVCenter);
    h->addStretch(1);
    h->addWidget(forgot, 0, Qt::AlignVCenter);

    h = addRow();
    userRow_ = h->parentWidget();
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    nameLabel_ = new QLabel(userRow_);
    nameLabel_->setObjectName("accountName");
    nameLabel_->setFont(ui::scaledFont(1.0, true));
    // The name is account data. Qt's default format guesses, and would render a name containing
    // tags as rich text.
    nameLabel_->setTextFormat(Qt::PlainText);
    emailLabel_ = ui::caption({}, userRow_);
    emailLabel_->setObjectName("accountEmail");
    column->addWidget(nameLabel_);
    column->addWidget(emailLabel_);
    h->addLayout(column);
    h->addStretch(1);

    h = addRow();
    userActionsRow_ = h->parentWidget();
    auto* refreshButton = new QPushButton(QStringLiteral("Refresh"), userActionsRow_);
    refreshButton->setObjectName("refresh");
    refreshButton->setAutoDefault(false);
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), userActionsRow_);
    signOut->setObjectName("signOut");
    signOut->setAutoDefault(false);
    h->addStretch(1);
    h->addWidget(refreshButton);
    h->addWidget(signOut);

    connect(email_, &QLineEdit::textChanged, this, [this] { update(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { update(); });
    // Return in the password field sends at once, whatever the button's state.
    connect(password_, &QLineEdit::returnPressed, this, [this] { signIn(); });
    connect(signInButton_, &QPushButton::clicked, this, [this] {
        if (!busy_ && !email_->text().isEmpty() && !password_->text().isEmpty()) signIn();
    });
    connect(create, &QPushButton::clicked, this, [this] {
        if (account_) account_->openPage("signup");
    });
    connect(forgot, &QPushButton::clicked, this, [this] {
        if (account_) account_->openPage("login");
    });
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        // Nothing waits on the completion here; the rows are re-read when the account's observer
        // fires.
        if (account_) account_->refresh([] {});
    });
    connect(signOut, &QPushButton::clicked, this, [this] {
        if (account_) account_->signOut();
    });
    // The callback captures this, so the subscription is held as a member of the section. The call
    // below is still needed, since observing reports later changes and not the present state.
    if (account_) observer_ = account_->observe([this] { refresh(); });
    refresh();
}

void AccountSection::refresh() {
    signedIn_ = account_ && account_->signedIn();
    if (signedIn_) {
        auto name = account_->name();
        auto email = account_->email();
        // Falls back from name to email to a fixed text. With an email but no name, both lines
        // show the email.
        nameLabel_->setText(name ? qs(*name) : email ? qs(*email) : QStringLiteral("Signed in"));
        emailLabel_->setText(email ? qs(*email) : QString());
    }
    update();
}

// Pushes the current members into the widgets without asking the account, which makes it cheap
// enough to run on each keystroke. It hides QWidget::update(), so a plain update() in this class
// means this method.
void AccountSection::update() {
    for (QWidget* w : {emailRow_, passwordRow_, actionsRow_}) w->setVisible(!signedIn_);
    // An error stays in error_ until the next attempt, but its row takes no space while there is
    // none or while the user is signed in.
    errorRow_->setVisible(!signedIn_ && error_.has_value());
    userRow_->setVisible(signedIn_);
    userActionsRow_->setVisible(signedIn_);
    errorLabel_->setText(error_.value_or(QString()));
    signInButton_->setText(busy_ ? QStringLiteral("Signing in…") : QStringLiteral("Sign in"));
    signInButton_->setEnabled(!busy_ && !email_->text().isEmpty() && !password_->text().isEmpty());
    card()->update();
}

void AccountSection::signIn() {
    // Set and shown before the request goes out, so the button already reads "Signing in…" and is
    // disabled while the answer is pending.
    busy_ = true;
    error_.reset();
    update();
    if (!account_) {
        busy_ = false;
        update();
        return;
    }
    // The answer may arrive after the settings window has closed; the guarded pointer is null by
    // then and the callback stops.
    QPointer<AccountSection> self(this);
    // Spaces and tabs around the email are dropped, as pasting often brings them along. The
    // password goes out exactly as typed, since a space can be part of it.
    account_->signIn(std::string(trim(email_->text().toStdString(), " \t")), password_->text().toStdString(),
                     [self](std::optional<std::string> failure) {
                         if (!self) return;
                         // After a failure the password stays in the field for another try; after
                         // a success it is cleared so that it doesn't linger in the hidden row.
                         if (failure) self->error_ = qs(*failure);
                         else self->password_->clear();
                         self->busy_ = false;
                         // A success changes the signed-in state, so the account is read again
                         // rather than just redrawn. busy_ must be false by now, because refresh()
                         // ends in update(), which sets the button from it.
                         self->refresh();
                     });
}

}  // namespace tarnwick
