/*
 * Builds the settings page for choosing who polishes text and for connecting a model server of the
 * user's own. Edits are written to ModelSettings, whose changed signal leads back to update(),
 * which copies the settings into the widgets. The API key goes to the keyring instead, and its
 * state is shown through setStatus(). Listing models and testing first commit what is typed, then
 * run on a background thread and post their result to the main queue, where the widgets are
 * touched.
 */
#include "windows/AiSection.h"

#include "account/Account.h"
#include "account/Background.h"
#include "cleanup/ModelClient.h"
#include "windows/Form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

namespace tarnwick {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Created without a parent; adding it to a row's layout gives it one. Takes the field as buddy, so
// the field must exist first.
QLabel* fieldLabel(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setMinimumWidth(70);
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    return label;
}

// The first line of an answer, short enough for one row.
QString firstLine(const std::string& text) {
    // Trimming comes first, so an answer that starts with blank lines still yields its first real
    // line. A line of 80 characters is kept whole; one of 100 becomes its first 79 plus the
    // ellipsis, 80 again.
    QString line = qs(text).trimmed().section(QLatin1Char('\n'), 0, 0);
    if (line.size() > 80) line = line.left(79) + QStringLiteral("…");
    return line;
}

}  // namespace

AiSection::AiSection(ModelSettings& settings, MainQueue& queue, QWidget* parent)
    : QWidget(parent), settings_(settings), queue_(queue) {
    setObjectName("aiSection");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* sections = nullptr;
    outer->addWidget(ui::formPage(&sections));

    auto* choice = new ui::FormSection(
        QStringLiteral("Polish and edit by voice"),
        QStringLiteral("Tarnwick account: your words go to the Tarnwick server, are polished by Claude and then "
                       "discarded. Your own model: any server that speaks the OpenAI chat API — Ollama, llama.cpp's "
                       "server, LM Studio, vLLM or a hosted service. Speech is always recognised on this computer."));
    provider_ = new QButtonGroup(this);
    for (auto [provider, text] : {std::pair{AiProvider::tarnwick, QStringLiteral("Tarnwick account")},
                                  std::pair{AiProvider::ownModel, QStringLiteral("Your own model")}}) {
        auto* button = new QRadioButton(text);
        button->setObjectName(QStringLiteral("provider_") + qs(std::string(rawValue(provider))));
        // The enum value serves as the button's id, which lets the click handler cast the id back
        // and update() find the button to check.
        provider_->addButton(button, int(provider));
        choice->addRow(button);
    }
    // idClicked reports user clicks and not setChecked(), so update() can check a button without
    // writing the setting back.
    connect(provider_, &QButtonGroup::idClicked, this, [this](int id) { settings_.setProvider(AiProvider(id)); });
    sections->addWidget(choice);

    model_ = new ui::FormSection(QStringLiteral("Your own model"));
    {
        QHBoxLayout* h = model_->addRow();
        url_ = new QLineEdit;
        url_->setObjectName("url");
        url_->setPlaceholderText(QStringLiteral("http://127.0.0.1:11434/v1"));
        url_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        h->addWidget(fieldLabel(QStringLiteral("Address"), url_));
        h->addWidget(url_, 1);
        // Fires on Return and when the field loses focus, so half-typed addresses are not checked
        // on each keystroke.
        connect(url_, &QLineEdit::editingFinished, this, [this] { commitUrl(); });
    }
    {
        QHBoxLayout* h = model_->addRow();
        urlError_ =
            ui::caption(QStringLiteral("Enter an http or https address, such as http://127.0.0.1:11434/v1 "
                                       "(Ollama) or http://127.0.0.1:8080/v1 (llama.cpp)."));
        urlError_->setObjectName("urlError");
        ui::setTextColor(urlError_, ui::red());
        h->addWidget(urlError_, 1);
    }
    {
        QHBoxLayout* h = model_->addRow();
        modelName_ = new QComboBox;
        modelName_->setObjectName("model");
        modelName_->setEditable(true);
        // Without this, Return in the editable box would add the typed name to the list of models
        // the server offered.
        modelName_->setInsertPolicy(QComboBox::NoInsert);
        modelName_->lineEdit()->setPlaceholderText(QStringLiteral("llama3.2"));
        refresh_ = new QPushButton(QStringLiteral("List models"));
        refresh_->setObjectName("listModels");
        refresh_->setAutoDefault(false);
        h->addWidget(fieldLabel(QStringLiteral("Model"), modelName_));
        h->addWidget(modelName_, 1);
        h->addWidget(refresh_);
        // Typed names arrive through the line edit and picked ones through activated. Both may
        // fire for one choice, which is harmless because commitModel() skips an unchanged name.
        connect(modelName_->lineEdit(), &QLineEdit::editingFinished, this, [this] { commitModel(); });
        connect(modelName_, &QComboBox::activated, this, [this] { commitModel(); });
        connect(refresh_, &QPushButton::clicked, this, [this] { refreshModels(); });
    }
    {
        QHBoxLayout* h = model_->addRow();
        key_ = new QLineEdit;
        key_->setObjectName("apiKey");
        key_->setEchoMode(QLineEdit::Password);
        key_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        key_->setPlaceholderText(QStringLiteral("Optional — local servers need none"));
        saveKey_ = new QPushButton(QStringLiteral("Save key"));
        saveKey_->setObjectName("saveKey");
        saveKey_->setAutoDefault(false);
        removeKey_ = new QPushButton(QStringLiteral("Remove"));
        removeKey_->setObjectName("removeKey");
        removeKey_->setAutoDefault(false);
        h->addWidget(fieldLabel(QStringLiteral("API key"), key_));
        h->addWidget(key_, 1);
        h->addWidget(saveKey_);
        h->addWidget(removeKey_);
        connect(key_, &QLineEdit::textChanged, this, [this] { saveKey_->setEnabled(!key_->text().trimmed().isEmpty()); });
        // Return works even while the button is disabled, so saveKey() checks for an empty key
        // itself.
        connect(key_, &QLineEdit::returnPressed, this, [this] { saveKey(); });
        connect(saveKey_, &QPushButton::clicked, this, [this] { saveKey(); });
        connect(removeKey_, &QPushButton::clicked, this, [this] { removeKey(); });
    }
    {
        QHBoxLayout* h = model_->addRow();
        keyState_ = ui::caption({});
        keyState_->setObjectName("keyState");
        h->addWidget(keyState_, 1);
    }
    {
        QHBoxLayout* h = model_->addRow();
        test_ = new QPushButton(QStringLiteral("Test"));
        test_->setObjectName("test");
        test_->setAutoDefault(false);
        status_ = new QLabel;
        status_->setObjectName("status");
        status_->setWordWrap(true);
        status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        h->addWidget(test_, 0, Qt::AlignTop);
        h->addWidget(status_, 1);
        connect(test_, &QPushButton::clicked, this, [this] { testModel(); });
    }
    {
        QHBoxLayout* h = model_->addRow();
        place_ = ui::caption({});
        place_->setObjectName("place");
        h->addWidget(place_, 1);
    }
    sections->addWidget(model_);

    auto* privacy = new ui::FormSection(
        QStringLiteral("Private mode"),
        QStringLiteral("Private mode normally sends nothing anywhere. A model on this computer keeps your words on "
                       "it too, so you may let it polish and edit in private mode."));
    inPrivate_ = new QCheckBox(QStringLiteral("Use my own model in private mode when it runs on this computer"));
    inPrivate_->setObjectName("inPrivateMode");
    // toggled also fires when update() sets the box from the settings; updating_ tells that apart
    // from a click and keeps the value from being written back.
    connect(inPrivate_, &QCheckBox::toggled, this, [this](bool on) {
        if (!updating_) settings_.setLocalInPrivateMode(on);
    });
    privacy->addRow(inPrivate_);
    sections->addWidget(privacy);
    sections->addStretch(1);

    observer_ = settings_.changed.connect([this] { update(); });
    // Hides the whole row, not just the caption, so no gap is left. commitUrl() shows it again for
    // a refused address.
    urlError_->parentWidget()->setVisible(false);
    // Called with an empty text for its side effect: it fills in the key's state and enables or
    // disables Remove.
    setStatus({}, false);
    update();
}

AiSection::~AiSection() = default;

// Copies the settings into the widgets; runs once at construction and then on each change signal.
// updating_ is true throughout, so the checkbox handler can tell these changes from the user's.
// Hides QWidget::update().
void AiSection::update() {
    updating_ = true;
    const bool own = settings_.provider() == AiProvider::ownModel;
    if (auto* button = provider_->button(int(settings_.provider()))) button->setChecked(true);
    model_->setEnabled(own);
    const ModelEndpoint endpoint = settings_.endpoint();
    // A field with the focus is left alone, as a settings change from elsewhere would otherwise
    // overwrite what the user is typing.
    if (!url_->hasFocus()) url_->setText(qs(endpoint.baseUrl));
    if (!modelName_->lineEdit()->hasFocus()) modelName_->setEditText(qs(endpoint.model));
    // Listing needs just an address, since it serves to find a model name; testing needs an
    // endpoint that counts as configured.
    refresh_->setEnabled(!endpoint.baseUrl.empty());
    test_->setEnabled(endpoint.configured());
    saveKey_->setEnabled(!key_->text().trimmed().isEmpty());

    // The empty address is handled first, so that no claim about where words go is shown before
    // there is a server.
    if (endpoint.baseUrl.empty()) place_->setText({});
    else if (endpoint.onThisMachine())
        place_->setText(QStringLiteral("This model runs on this computer: your words never leave it."));
    else
        place_->setText(
            QStringLiteral("This model is not on this computer: your words are sent to %1.").arg(qs(endpoint.host())));

    // The stored choice is shown even while the box is disabled, so switching provider or address
    // doesn't lose it.
    inPrivate_->setChecked(settings_.localInPrivateMode());
    inPrivate_->setEnabled(own && endpoint.onThisMachine());
    updating_ = false;
}

// Validates and stores the typed address. An empty field with nothing stored is no mistake, so it
// clears the error and stops. A refused address stays in the field beside the error for
// correction.
void AiSection::commitUrl() {
    QString typed = url_->text().trimmed();
    if (typed.isEmpty() && settings_.endpoint().baseUrl.empty()) {
        urlError_->parentWidget()->setVisible(false);
        return;
    }
    bool ok = settings_.setBaseUrl(typed.toStdString());
    urlError_->parentWidget()->setVisible(!ok);
    // Shows the address as the settings now hold it, which may differ from what was typed.
    if (ok) url_->setText(qs(settings_.endpoint().baseUrl));
}

void AiSection::commitModel() {
    std::string name = modelName_->currentText().trimmed().toStdString();
    // Called from two signals and before each test, so an unchanged name is not stored again.
    if (name != settings_.endpoint().model) settings_.setModel(name);
}

// Shows a message, in red for a problem, and re-reads the key's state. Saving and removing a key
// both end here, which is what keeps the key line and the Remove button current.
void AiSection::setStatus(const QString& text, bool problem) {
    status_->setText(text);
    ui::setTextColor(status_, problem ? ui::red() : ui::secondaryColor(palette()));
    // The key's state is part of the same picture; the keyring is asked only here.
    keyState_->setText(settings_.keyring().get() ? QStringLiteral("A key is stored in your keyring.")
                                                 : QStringLiteral("No key stored."));
    // Judged by the label just set, which spares a second keyring query. The text must match the
    // one above exactly, or Remove stays enabled without a key.
    removeKey_->setEnabled(keyState_->text() != QStringLiteral("No key stored."));
}

QString AiSection::statusText() const { return status_->text(); }
QString AiSection::placeText() const { return place_->text(); }

void AiSection::saveKey() {
    std::string key = key_->text().trimmed().toStdString();
    if (key.empty()) return;
    settings_.keyring().set(key);
    // Clearing also fires textChanged, which disables the Save button again.
    key_->clear();
    // Reading the key back is how a failed save is noticed: with no keyring available nothing
    // comes back, and the user is told.
    bool kept = settings_.keyring().get().has_value();
    setStatus(kept ? QString() : QStringLiteral("The key couldn't be saved: no keyring (Secret Service) is available."),
              !kept);
}

void AiSection::removeKey() {
    settings_.keyring().set(std::nullopt);
    setStatus({}, false);
}

// Asks the server for its models and fills the drop-down, leaving the typed name alone. The button
// is disabled from the request until its answer, so clicks can't stack up requests.
void AiSection::refreshModels() {
    // A button click need not take the focus from the field, so the typed address is committed
    // here before the endpoint is read.
    commitUrl();
    ModelEndpoint endpoint = settings_.endpoint();
    if (endpoint.baseUrl.empty()) return;
    refresh_->setEnabled(false);
    setStatus(QStringLiteral("Asking %1 for its models…").arg(qs(endpoint.host())), false);
    // Taken here so that the worker needn't reach through this, which may be gone while it runs.
    // The keyring is read on the worker, where a slow answer doesn't freeze the window; keyring
    // and queue must outlive it.
    Keychain* keyring = &settings_.keyring();
    std::weak_ptr<int> life = life_;
    Background::run([this, life, endpoint, keyring, &queue = queue_](std::stop_token exiting) {
        auto list = ModelClient::models(endpoint, keyring->get(), Account::accountTimeout, exiting);
        // When the program is exiting the result is dropped, and nothing more is posted to the
        // queue.
        if (exiting.stop_requested()) return;
        queue.post([this, life, list = std::move(list)] {
            // The page may have been closed during the request. this is used only after the check,
            // in code run from the main queue, so the page can't vanish in between.
            if (!life.lock()) return;
            refresh_->setEnabled(true);
            // On failure the earlier list and the typed name stay as they were.
            if (!list) return setStatus(qs(list.error().description()), true);
            // Clearing the box and adding the first item both change its edit text, so the typed
            // name is saved and put back afterwards. The model setting itself is not touched; it
            // changes when the user picks or types.
            const QString typed = modelName_->currentText();
            {
                QSignalBlocker block(modelName_);
                modelName_->clear();
                for (const auto& name : list.value()) modelName_->addItem(qs(name));
                modelName_->setEditText(typed);
            }
            const auto count = list.value().size();
            setStatus(count == 0   ? QStringLiteral("The server lists no models: type the name.")
                      : count == 1 ? QStringLiteral("1 model offered: pick it from the list.")
                                   : QStringLiteral("%1 models offered: pick one from the list.").arg(count),
                      false);
        });
    });
}

// Sends a short chat request with the settings as typed and reports the answer with its time. It
// stops before disabling the button if the endpoint isn't configured.
void AiSection::testModel() {
    commitUrl();
    commitModel();
    ModelEndpoint endpoint = settings_.endpoint();
    if (!endpoint.configured()) return;
    test_->setEnabled(false);
    setStatus(QStringLiteral("Asking %1…").arg(qs(endpoint.shortName())), false);
    Keychain* keyring = &settings_.keyring();
    std::weak_ptr<int> life = life_;
    Background::run([this, life, endpoint, keyring, &queue = queue_](std::stop_token exiting) {
        // The clock starts before the keyring is read, so the reported time covers that as well as
        // the request.
        auto started = std::chrono::steady_clock::now();
        auto reply = ModelClient::chat(endpoint, keyring->get(),
                                       {{"system", "Answer in one short line."}, {"user", "Say hello to Tarnwick."}},
                                       Account::editTimeout, exiting);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (exiting.stop_requested()) return;
        queue.post([this, life, endpoint, reply = std::move(reply), ms] {
            if (!life.lock()) return;
            test_->setEnabled(true);
            using O = ModelClient::Outcome;
            // Appended to the messages that name a kind of failure: status 429 on a busy model
            // reads "The model is busy (429)."
            const QString code = QStringLiteral(" (%1)").arg(reply.status);
            switch (reply.outcome) {
                case O::answered:
                    // The reply is filled in last, so a %1 inside the model's own text is not
                    // taken for a placeholder.
                    return setStatus(QStringLiteral("%1 answered in %2 ms: “%3”")
                                         .arg(qs(endpoint.shortName()))
                                         .arg(ms.count())
                                         .arg(firstLine(reply.text)),
                                     false);
                case O::keyRejected:
                    return setStatus(QStringLiteral("The API key was rejected") + code + QStringLiteral("."), true);
                case O::busy: return setStatus(QStringLiteral("The model is busy") + code + QStringLiteral("."), true);
                case O::unreachable:
                // These two show the client's message alone, without the status code.
                case O::insecure: return setStatus(qs(reply.message), true);
                case O::failed:
                    // The client's message is preferred; the general text with the status code
                    // stands in when it is empty.
                    return setStatus(reply.message.empty()
                                         ? QStringLiteral("The request failed") + code + QStringLiteral(".")
                                         : qs(reply.message),
                                     true);
                case O::unusable: return setStatus(QStringLiteral("The answer couldn't be read."), true);
            }
        });
    });
}

}  // namespace tarnwick
