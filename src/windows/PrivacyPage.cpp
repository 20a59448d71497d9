/*
 * Builds the privacy settings as one scrolling form and keeps it in step with the store. A control
 * writes its new value to the store, and the store's change signal returns through storeChanged(),
 * which updates that control without writing again. The caption about speech and polishing depends
 * on services instead, so it is rewritten when the model settings change and each time the page is
 * shown. The widgets are built and filled before the subscriptions are made, so an update always
 * finds them.
 */
#include "windows/PrivacyPage.h"

#include "cleanup/ModelSettings.h"
#include "windows/Form.h"
#include "windows/Symbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The label is fixed to the symbol's own size, so the texts beside a column of symbols start at
// the same place.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(ui::symbolForLabel(symbol, color, size));
    label->setFixedSize(size, size);
    return label;
}

// Days to keep, with the wording for each; 0 means no limit. The number travels as item data, so
// the order and the wording can change without altering what is stored.
const std::pair<int, const char*> keepChoices[] = {
    {1, "1 day"}, {7, "7 days"}, {30, "30 days"}, {365, "1 year"}, {0, "Forever"}};

}  // namespace

// Both placeholders are filled by a single arg() call, so a model name that itself contains "%2"
// is shown as it is. SettingsView has the same wording, so a change here belongs there too.
QString PrivacyPage::privacyText(const QString& engine, const QString& polisher) {
    return QStringLiteral(
               "Speech is always turned into text on this computer by %1: your audio is never uploaded or saved. "
               "Normally only the words are sent to be polished by %2 and then discarded. With Private mode on, "
               "cleanup also runs on this computer (fillers, punctuation, “new line”, snippets, Bible references), "
               "and voice editing is off.")
        .arg(engine, polisher);
}

// Says where the words go: "Claude" unless the provider is ownModel, then the model's short name
// with either "on this computer" or its host. Without model settings it is also "Claude".
QString PrivacyPage::polisherName() const {
    if (!services_.models || services_.models->provider() != AiProvider::ownModel) return QStringLiteral("Claude");
    const ModelEndpoint endpoint = services_.models->endpoint();
    const QString model = QString::fromStdString(endpoint.shortName());
    if (endpoint.onThisMachine()) return QStringLiteral("your own model %1 on this computer").arg(model);
    return QStringLiteral("your own model %1 at %2").arg(model, QString::fromStdString(endpoint.host()));
}

void PrivacyPage::updatePrivacy() {
    if (privacyCaption_) privacyCaption_->setText(privacyText(speechEngineName(), polisherName()));
}

QString PrivacyPage::historyText(const std::filesystem::path& file) {
    QString shown = QString::fromStdString(file.string());
    const QString home = QDir::homePath();
    // Shortens the home directory to "~". With home /home/u, the file /home/u/data/h becomes
    // ~/data/h, while /home/u2/h stays whole because the slash is part of the comparison.
    if (!home.isEmpty() && home != "/" && shown.startsWith(home + "/")) shown = "~" + shown.mid(home.size());
    return QStringLiteral(
               "History is saved only on this computer, in %1, which only your account can read. It is "
               "plain text, not encrypted. Your sign-in token is kept in the keyring.")
        .arg(shown);
}

QString PrivacyPage::speechEngineName() const {
    // The callback may be absent or return an empty name; both are shown as PocketSphinx.
    std::string name = services_.speechEngineName ? services_.speechEngineName() : std::string();
    return name.empty() ? QStringLiteral("PocketSphinx") : QString::fromStdString(name);
}

PrivacyPage::PrivacyPage(Store& store, WindowServices services, QWidget* parent)
    : QWidget(parent), store_(store), services_(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* sections = nullptr;
    outer->addWidget(ui::formPage(&sections));

    auto* privacy = new ui::FormSection;
    {
        QHBoxLayout* h = privacy->addRow();
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        privateMode_ = new QCheckBox(QStringLiteral("Private mode — nothing ever leaves this computer"));
        privateMode_->setObjectName("privateMode");
        // toggled also fires when code sets the box, which is why updatePrivateMode() blocks
        // signals first.
        connect(privateMode_, &QCheckBox::toggled, this, [this](bool on) { store_.setPrivateMode(on); });
        column->addWidget(privateMode_);
        privacyCaption_ = ui::caption(privacyText(speechEngineName(), polisherName()));
        privacyCaption_->setObjectName("privacyText");
        column->addWidget(privacyCaption_);
        h->addLayout(column);
    }
    sections->addWidget(privacy);

    auto* cannot = new ui::FormSection(QStringLiteral("What Tarnwick can't do"));
    const std::pair<const char*, const char*> limits[] = {
        {"Read your keystrokes — it only looks for its own shortcut keys and keeps nothing", "keyboard.badge.eye"},
        {"See your screen — it takes no screenshots, and reads only your selection and the word before the cursor",
         "eye.slash"},
        {"Record when you're not talking — the mic is only on while the button is red, or while Settings shows its "
         "level",
         "mic.slash"},
    };
    for (const auto& [text, symbol] : limits) {
        QHBoxLayout* h = cannot->addRow();
        h->addWidget(symbolLabel(QString::fromLatin1(symbol), ui::secondaryColor(palette()), 18, nullptr));
        // These texts hold long dashes, so they are decoded as UTF-8; the symbol names are plain
        // ASCII.
        auto* label = new QLabel(QString::fromUtf8(text));
        label->setWordWrap(true);
        h->addWidget(label, 1);
    }
    sections->addWidget(cannot);

    auto* history = new ui::FormSection(QStringLiteral("History"), historyText(store_.historyFile()));
    {
        QHBoxLayout* h = history->addRow();
        h->addWidget(new QLabel(QStringLiteral("Keep history for")));
        h->addStretch(1);
        keepHistory_ = new QComboBox;
        keepHistory_->setObjectName("keepHistory");
        for (const auto& [days, text] : keepChoices) keepHistory_->addItem(QString::fromLatin1(text), days);
        // activated fires only when the user picks an entry, so selecting one from code doesn't
        // write to the store.
        connect(keepHistory_, &QComboBox::activated, this,
                [this](int i) { store_.setKeepHistoryDays(keepHistory_->itemData(i).toInt()); });
        h->addWidget(keepHistory_);
    }
    {
        QHBoxLayout* h = history->addRow();
        if (services_.openHistory) {
            // Without a tray, the History window is reached from here.
            auto* open = new QPushButton(QStringLiteral("Open History\u2026"));
            open->setObjectName("openHistory");
            open->setAutoDefault(false);
            connect(open, &QPushButton::clicked, this, [this] { services_.openHistory(); });
            h->addWidget(open);
        }
        auto* erase = new QPushButton(QStringLiteral("Delete all history"));
        erase->setObjectName("deleteAllHistory");
        erase->setAutoDefault(false);
        ui::setTextColor(erase, ui::red());
        connect(erase, &QPushButton::clicked, this, [this] { store_.deleteAllHistory(); });
        h->addWidget(erase);
        h->addStretch(1);
    }
    sections->addWidget(history);
    sections->addStretch(1);

    // Fills both controls from the store, before any change signal is listened to.
    updatePrivateMode();
    updateKeepHistory();
    if (services_.models) modelsObserver_ = services_.models->changed.connect([this] { updatePrivacy(); });
    storeObserver_ = store_.changed.connect([this](Store::Property p) { storeChanged(p); });
}

void PrivacyPage::updatePrivateMode() {
    // Without the blocker, showing the stored value would send it straight back to the store.
    QSignalBlocker block(privateMode_);
    privateMode_->setChecked(store_.privateMode());
}

void PrivacyPage::updateKeepHistory() {
    QSignalBlocker block(keepHistory_);
    // Looks the entry up by its days, not its position. A stored 14 matches none of the five
    // choices, so findData() gives -1, "14 days" is added at index 5 and that entry is selected.
    int index = keepHistory_->findData(store_.keepHistoryDays());
    if (index < 0) {
        // A value written by hand, by an older build or by the command line: show it rather
        // than a wrong choice.
        keepHistory_->addItem(QStringLiteral("%1 days").arg(store_.keepHistoryDays()), store_.keepHistoryDays());
        index = keepHistory_->count() - 1;
    }
    keepHistory_->setCurrentIndex(index);
}

void PrivacyPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updatePrivacy();  // the recognizer may have changed since (it loads in the background)
}

void PrivacyPage::storeChanged(Store::Property property) {
    switch (property) {
        case Store::Property::privateMode: updatePrivateMode(); break;
        case Store::Property::keepHistoryDays: updateKeepHistory(); break;
        // The other properties have no control on this page.
        default: break;
    }
}

}  // namespace tarnwick
