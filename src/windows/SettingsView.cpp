/*
 * Builds the tabbed settings window and ties its controls to the store. A control for a stored
 * setting writes to the store, and the change comes back through storeChanged(), which updates
 * just the controls or rows concerned. Updates made by code must not be written back, so they
 * block signals, raise a flag or rely on Qt signals that only the user sets off. The constructor
 * builds the pages first and subscribes last, so the update methods find their widgets. Whether
 * typing is permitted is not in the store: it is polled, and only while the General tab can be
 * seen.
 */
#include "windows/SettingsView.h"

#include "cleanup/ModelSettings.h"
#include "platform/Trim.h"
#include "shortcuts/ActionNames.h"
#include "shortcuts/Hotkeys.h"
#include "windows/AccountSection.h"
#include "windows/AiSection.h"
#include "windows/SpeechSection.h"
#include "windows/Form.h"
#include "windows/MicrophoneSection.h"
#include "windows/TypingSection.h"
#include "windows/Poller.h"
#include "windows/Symbols.h"
#include "windows/TriggerPicker.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

namespace tarnwick {

namespace {

// Passes the length along, because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QComboBox* toneCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    // The tone's number goes in as item data, so handlers read the tone from the entry rather than
    // infer it from its position.
    for (Tone tone : allTones) combo->addItem(qs(label(tone)), int(tone));
    return combo;
}

void selectTone(QComboBox* combo, Tone tone) {
    QSignalBlocker block(combo);
    // Selects by value. A tone that is not in the list gives -1, which leaves the box with nothing
    // selected.
    combo->setCurrentIndex(combo->findData(int(tone)));
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(ui::symbolForLabel(symbol, color, size));
    label->setFixedSize(size, size);
    return label;
}

// Days to keep and their wording, where 0 means no limit. PrivacyPage has the same table, so the
// two should change together.
const std::pair<int, const char*> keepChoices[] = {
    {1, "1 day"}, {7, "7 days"}, {30, "30 days"}, {365, "1 year"}, {0, "Forever"}};

}  // namespace

// Puts the help together in three parts: how to use the dictation trigger, a warning about Fn, and
// the editing and paste shortcuts. A hold key gets only the "hold" wording, while a shortcut can
// be tapped or held. With a shortcut for dictation and Fn for editing, the text has the tap
// wording and the Fn warning too.
QString SettingsView::triggerHelp(const Trigger& dictate, const Trigger& edit) {
    QString help = dictate.hold ? QStringLiteral("Hold the key while you talk and let go when you're done.")
                                : QStringLiteral("Tap the shortcut to talk hands-free (tap again to finish), or hold "
                                                 "it and let go when you're done.");
    // Either trigger is enough for the warning, but only where Fn can be chosen at all.
    if ((dictate.hold == HoldKey::fn || edit.hold == HoldKey::fn) && holdKeyAvailable(HoldKey::fn))
        help += QStringLiteral(" Using Fn: most keyboards handle Fn themselves and never pass it on to Linux, so "
                               "if nothing happens, choose another key.");
    help += QStringLiteral("\nEdit by voice: select text, use the edit shortcut, and say what to change. Nothing "
                           "selected? Say what to write.\n%1 pastes your last dictation again. %2 swaps it for "
                           "your exact words.")
                .arg(QString::fromStdString(Hotkeys::pasteLastTrigger().label()),
                     QString::fromStdString(Hotkeys::exactWordsTrigger().label()));
    return help;
}

namespace {
// Applications in the order people read a list of names: "kitty" among the k's, not after "Z".
bool byName(const std::string& a, const std::string& b) {
    // Names that differ only in case count as equal here, so the callers use stable_sort to keep
    // such names in a fixed order.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}
}  // namespace

// One arg() call fills both placeholders, so percent signs inside a model's name are not expanded
// again.
QString SettingsView::privacyText(const QString& engine, const QString& polisher) {
    return QStringLiteral(
               "Speech is always turned into text on this computer by %1: your audio is never uploaded or saved. "
               "Normally only the words are sent to be polished by %2 and then discarded. With Private mode on, "
               "cleanup also runs on this computer (fillers, punctuation, “new line”, snippets, Bible references), "
               "and voice editing is off.")
        .arg(engine, polisher);
}

// Names who polishes the words for the Privacy caption. A model of the user's own is described by
// place, so the reader can tell whether words leave this computer: model m on host h reads "your
// own model m at h".
QString SettingsView::polisherName() const {
    if (!services_.models || services_.models->provider() != AiProvider::ownModel) return QStringLiteral("Claude");
    const ModelEndpoint endpoint = services_.models->endpoint();
    const QString model = QString::fromStdString(endpoint.shortName());
    if (endpoint.onThisMachine()) return QStringLiteral("your own model %1 on this computer").arg(model);
    return QStringLiteral("your own model %1 at %2").arg(model, QString::fromStdString(endpoint.host()));
}

// The caption exists only once buildPrivacy() has run, hence the check.
void SettingsView::updatePrivacy() {
    if (privacyCaption_) privacyCaption_->setText(privacyText(speechEngineName(), polisherName()));
}

QString SettingsView::historyText(const std::filesystem::path& file) {
    QString shown = QString::fromStdString(file.string());
    const QString home = QDir::homePath();
    // The slash after the home path keeps a neighbour such as /home/u2 from being taken for
    // /home/u. A file outside the home directory is shown with its full path.
    if (!home.isEmpty() && home != "/" && shown.startsWith(home + "/")) shown = "~" + shown.mid(home.size());
    return QStringLiteral("History is saved only on this computer, in %1, which only your account can read. It is "
                          "plain text, not encrypted. Your sign-in token is kept in the keyring.")
        .arg(shown);
}

QString SettingsView::speechEngineName() const {
    std::string name = services_.speechEngineName ? services_.speechEngineName() : std::string();
    // No callback, or an empty name from it, is shown as PocketSphinx.
    return name.empty() ? QStringLiteral("PocketSphinx") : QString::fromStdString(name);
}

// The order matters here: the trust state and the poller come first, then the pages, then the
// connections that call back into them.
SettingsView::SettingsView(Store& store, WindowServices services, QWidget* parent)
    : QWidget(parent), store_(store), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Tarnwick Settings"));
    setFixedSize(windowWidth, windowHeight);
    // Where nothing can report the permission it counts as granted, so no warning appears that the
    // user could not act on.
    trusted_ = services_.isTrusted ? services_.isTrusted() : true;
    // Created stopped; updatePollingState() starts it. It has to exist before that method runs,
    // since the pointer is used there without a check.
    trustPoller_ = std::make_unique<Poller>(services_.queue, Seconds(2), [this] { updateTrust(); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(false);
    tabs_->setUsesScrollButtons(false);
    outer->addWidget(tabs_);
    QColor iconColor = palette().color(QPalette::WindowText);
    generalPage_ = buildGeneral();
    tabs_->addTab(generalPage_, ui::symbolIcon("gearshape", iconColor), QStringLiteral("General"));
    tabs_->addTab(buildStyles(), ui::symbolIcon("textformat", iconColor), QStringLiteral("Styles"));
    tabs_->addTab(buildWords(), ui::symbolIcon("character.book.closed", iconColor), QStringLiteral("Words"));
    tabs_->addTab(buildSnippets(), ui::symbolIcon("text.badge.plus", iconColor), QStringLiteral("Snippets"));
    tabs_->addTab(buildPrivacy(), ui::symbolIcon("lock.shield", iconColor), QStringLiteral("Privacy"));
    // Both are handed on as references, so the tab is left out unless both exist.
    if (services_.models && services_.queue)
        tabs_->addTab(new AiSection(*services_.models, *services_.queue), ui::symbolIcon("wand.and.stars", iconColor),
                      QStringLiteral("AI"));
    // Connected after the tabs are added, because adding the first one already changes the current
    // tab.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        updatePollingState();
        updatePrivacy();  // the recognizer may have changed since (it loads in the background)
    });
    if (services_.models) modelsObserver_ = services_.models->changed.connect([this] { updatePrivacy(); });

    // Subscribed last, when each control that storeChanged() may touch has been created.
    storeObserver_ = store_.changed.connect([this](Store::Property p) { storeChanged(p); });
}

// Poller is a complete type in this file, which the unique_ptr behind trustPoller_ needs in order
// to delete it.
SettingsView::~SettingsView() = default;

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Polling stops while the window is hidden, so the permission is read at once instead of after
    // the first two-second wait.
    updateTrust();
    updatePrivacy();
    updatePollingState();
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updatePollingState();
}

// Called on show, on hide and on a change of tab. Starting a running poller or stopping a stopped
// one does no harm, so the previous state need not be known.
void SettingsView::updatePollingState() {
    // The permission row follows the system only while it can be seen.
    bool shown = isVisible() && tabs_->currentWidget() == generalPage_;
    if (shown) trustPoller_->start();
    else trustPoller_->stop();
}

// General

QWidget* SettingsView::buildGeneral() {
    // formPage() returns the scroll area and, through this pointer, the layout that takes the
    // sections. The other pages are built the same way.
    QVBoxLayout* sections = nullptr;
    QScrollArea* page = ui::formPage(&sections);

    account_ = new AccountSection(services_.account);
    sections->addWidget(account_);

    // The footer starts as a blank; updateTriggers() writes the help text into it once the pickers
    // exist.
    auto* talking = new ui::FormSection(QStringLiteral("Start talking"), QStringLiteral(" "));
    // The picker gets callbacks that read and write the store instead of a fixed value. After a
    // change, updateTriggers() calls its refresh().
    dictatePicker_ = new TriggerPicker(
        qs(actionName(uint32_t(Hotkeys::Action::dictate)).label), [this] { return store_.dictateTrigger(); },
        [this](Trigger t) { store_.setDictateTrigger(std::move(t)); }, Trigger::dictatePresets(),
        services_.notifications, services_.canRegister);
    dictatePicker_->setObjectName("dictatePicker");
    editPicker_ = new TriggerPicker(
        qs(actionName(uint32_t(Hotkeys::Action::command)).label), [this] { return store_.editTrigger(); },
        [this](Trigger t) { store_.setEditTrigger(std::move(t)); }, Trigger::editPresets(), services_.notifications,
        services_.canRegister);
    editPicker_->setObjectName("editPicker");
    talking->addRow(dictatePicker_);
    talking->addRow(editPicker_);
    // Where the desktop handles shortcuts itself the pickers stay visible but can't be used.
    dictatePicker_->setEnabled(services_.desktop.pickersWork);
    editPicker_->setEnabled(services_.desktop.pickersWork);
    if (services_.desktop.shortcuts) {
        // Created empty; updateTriggers() fills it at the end of this method and again after each
        // trigger change.
        desktopShortcuts_ = ui::caption(QString());
        desktopShortcuts_->setObjectName("desktopShortcuts");
        desktopShortcuts_->setWordWrap(true);
        desktopShortcuts_->setTextInteractionFlags(Qt::TextSelectableByMouse);  // commands to copy
        talking->addRow(desktopShortcuts_);
    }
    if (services_.desktop.addShortcuts) {
        addShortcuts_ = new QPushButton(qs(services_.desktop.addShortcutsLabel));
        addShortcuts_->setObjectName("addDesktopShortcuts");
        connect(addShortcuts_, &QPushButton::clicked, this, [this] {
            std::string problem = services_.desktop.addShortcuts();
            // Must come before the problem is appended, because it rewrites the whole caption.
            // That also clears a problem left from an earlier click.
            updateTriggers();
            if (!problem.empty() && desktopShortcuts_)
                desktopShortcuts_->setText(desktopShortcuts_->text() + "\n" + qs(problem));
        });
        QHBoxLayout* row = talking->addRow();
        row->addWidget(addShortcuts_);
        row->addStretch(1);
    }
    triggerHelp_ = talking->footer();
    triggerHelp_->setObjectName("triggerHelp");
    // How to use keys that are not in force would only mislead.
    triggerHelp_->setVisible(services_.desktop.pickersWork);
    sections->addWidget(talking);
    // The microphone section needs the devices as well as the preferences; the typing section
    // below needs only the preferences.
    if (services_.inputDevices && services_.inputPreferences)
        sections->addWidget(new MicrophoneSection(*services_.inputPreferences, *services_.inputDevices));
    if (services_.inputPreferences) sections->addWidget(new TypingSection(*services_.inputPreferences, services_.appAccessibility));

    auto* onScreen = new ui::FormSection(QStringLiteral("On screen"));
    {
        QHBoxLayout* h = onScreen->addRow();
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(QStringLiteral("Floating control")));
        line->addStretch(1);
        pillGroup_ = new QButtonGroup(this);
        auto* segments = new QHBoxLayout;
        segments->setSpacing(0);
        for (PillStyle style : allPillStyles) {
            auto* segment = new QPushButton(qs(label(style)));
            segment->setCheckable(true);
            segment->setAutoDefault(false);
            segment->setObjectName(QStringLiteral("pill_") + qs(rawValue(style)));
            // The style's number is the button's id, so idClicked can be turned back into a style
            // and updatePill() can find the button to check.
            pillGroup_->addButton(segment, int(style));
            segments->addWidget(segment);
        }
        line->addLayout(segments);
        column->addLayout(line);
        // An empty note means the floating control works here. Otherwise the note explains why not
        // and the segments are disabled, though the stored style is still marked.
        if (services_.desktop.floatingControl.empty()) {
            column->addWidget(ui::caption(
                QStringLiteral("Drag it anywhere on your screen. It never steals focus from the app you're typing in.")));
        } else {
            auto* why = ui::caption(qs(services_.desktop.floatingControl));
            why->setObjectName("floatingControlNote");
            why->setWordWrap(true);
            column->addWidget(why);
            for (auto* segment : pillGroup_->buttons()) segment->setEnabled(false);
        }
        h->addLayout(column);
        connect(pillGroup_, &QButtonGroup::idClicked, this,
                [this](int id) { store_.setPillStyle(PillStyle(id)); });
    }
    sounds_ = new QCheckBox(QStringLiteral("Start and stop sounds"));
    sounds_->setObjectName("sounds");
    // toggled fires for changes made by code as well, so the first setChecked() further down is
    // wrapped in a blocker.
    connect(sounds_, &QCheckBox::toggled, this, [this](bool on) { store_.setSounds(on); });
    onScreen->addRow(sounds_);
    atLogin_ = new QCheckBox(QStringLiteral("Open Tarnwick when I log in"));
    atLogin_->setObjectName("atLogin");
    // Set before the connection below, so showing the current state doesn't ask the system to
    // change it.
    atLogin_->setChecked(services_.loginItem && services_.loginItem->isEnabled());
    connect(atLogin_, &QCheckBox::toggled, this, [this](bool on) { setLoginItem(on); });
    onScreen->addRow(atLogin_);
    sections->addWidget(onScreen);

    if (services_.speech) {
        speech_ = new SpeechSection(*services_.speech);
        sections->addWidget(speech_);
    }

    auto* permissions = new ui::FormSection(QStringLiteral("Permissions"));
    {
        QHBoxLayout* h = permissions->addRow();
        trustIcon_ = new QLabel;
        trustIcon_->setFixedSize(18, 18);
        trustText_ = new QLabel;
        trustText_->setObjectName("trustText");
        trustText_->setWordWrap(true);
        openSettings_ = new QPushButton(QStringLiteral("Open settings"));
        openSettings_->setObjectName("openSettings");
        openSettings_->setAutoDefault(false);
        connect(openSettings_, &QPushButton::clicked, this, [this] {
            if (services_.requestAccessibility) services_.requestAccessibility();
        });
        h->addWidget(trustIcon_);
        h->addWidget(trustText_, 1);
        h->addWidget(openSettings_);
    }
    sections->addWidget(permissions);
    sections->addStretch(1);

    // These fill widgets made above, so they come after all the sections: updateTriggers() needs
    // the pickers, the help label and the optional shortcut caption.
    updateTriggers();
    updatePill();
    {
        QSignalBlocker block(sounds_);
        sounds_->setChecked(store_.sounds());
    }
    updateTrust();
    return page;
}

// Asks the system first and returns if that worked. If there is no login item or the request
// fails, the tick goes back to where it was. Signals are blocked for that, or ticking the box in
// vain would lead to a second request, this time to turn it off.
void SettingsView::setLoginItem(bool enabled) {
    if (services_.loginItem && services_.loginItem->setEnabled(enabled)) return;
    // Show the state that really holds.
    QSignalBlocker block(atLogin_);
    atLogin_->setChecked(!enabled);
}

// Refreshes everything that depends on either trigger, since the help text is worked out from the
// two together.
void SettingsView::updateTriggers() {
    dictatePicker_->refresh();
    editPicker_->refresh();
    triggerHelp_->setText(triggerHelp(store_.dictateTrigger(), store_.editTrigger()));
    if (desktopShortcuts_) desktopShortcuts_->setText(qs(services_.desktop.shortcuts()));
}

void SettingsView::updatePill() {
    // Needs no blocker: the store is written from idClicked, which setChecked() doesn't emit. A
    // style without a button changes nothing.
    if (auto* button = pillGroup_->button(int(store_.pillStyle()))) button->setChecked(true);
}

// Runs from the poller, on show and while the General page is built. It first sets the icon, text
// and button for the permission as it stands, then lets a note that the desktop can't type at all
// replace the three of them.
void SettingsView::updateTrust() {
    // Without the callback, trusted_ keeps the value from the constructor.
    if (services_.isTrusted) trusted_ = services_.isTrusted();
    if (!trustIcon_) return;
    trustIcon_->setPixmap(trusted_ ? ui::symbolForLabel("checkmark.circle.fill", ui::green(), 18)
                                   : ui::symbolForLabel("exclamationmark.circle", ui::orange(), 18));
    const auto& notes = services_.desktop;
    // One test picks the source of both sentences: if the desktop gives a text for working, its
    // text for failing is used too.
    if (!notes.typingWorks.empty())
        trustText_->setText(qs(trusted_ ? notes.typingWorks : notes.typingFails));
    else
        trustText_->setText(trusted_ ? QStringLiteral("Accessibility is on — Tarnwick can type into any app.")
                                     : QStringLiteral("Accessibility is off — Tarnwick can't type for you yet."));
    // Only where there is something to open.
    openSettings_->setVisible(!trusted_ && bool(services_.requestAccessibility));
    // Has to stay last, as it overrides what was just set, even a green tick.
    if (!services_.desktop.typing.empty()) {
        // Nothing to switch on: the desktop itself offers no way to type.
        trustIcon_->setPixmap(ui::symbolForLabel("exclamationmark.circle", ui::orange(), 18));
        trustText_->setText(qs(services_.desktop.typing));
        openSettings_->setVisible(false);
    }
}

// Styles

QWidget* SettingsView::buildStyles() {
    QVBoxLayout* sections = nullptr;
    QScrollArea* page = ui::formPage(&sections);

    auto* general = new ui::FormSection(
        {}, QStringLiteral("Tarnwick writes differently depending on the app you're in. Only the app's name is used — "
                           "it never looks at your screen."));
    {
        QHBoxLayout* h = general->addRow();
        h->addWidget(new QLabel(QStringLiteral("Everywhere else")));
        h->addStretch(1);
        defaultTone_ = toneCombo(nullptr);
        defaultTone_->setObjectName("defaultTone");
        h->addWidget(defaultTone_);
        // activated comes from the user's choice only, so selectTone() can't cause a write here.
        connect(defaultTone_, &QComboBox::activated, this,
                [this](int index) { store_.setDefaultTone(Tone(defaultTone_->itemData(index).toInt())); });
    }
    if (!services_.desktop.styles.empty()) {
        auto* note = ui::caption(qs(services_.desktop.styles));
        note->setObjectName("desktopStyles");
        note->setWordWrap(true);
        general->addRow(note);
    }
    scripture_ = new QCheckBox(QStringLiteral("Format Bible references (John 3:16, 1 Corinthians 13:4–7)"));
    scripture_->setObjectName("scripture");
    connect(scripture_, &QCheckBox::toggled, this, [this](bool on) { store_.setScriptureFormatting(on); });
    general->addRow(scripture_);
    sections->addWidget(general);

    perApp_ = new ui::FormSection(QStringLiteral("Per app"));
    {
        // This row is made first and stays the last one: rebuildAppRows() inserts the apps above
        // it.
        QHBoxLayout* h = perApp_->addRow();
        newAppButton_ = new QPushButton(QStringLiteral("Choose an app…"));
        newAppButton_->setObjectName("newApp");
        newAppButton_->setFixedWidth(200);
        newAppButton_->setAutoDefault(false);
        auto* menu = new QMenu(newAppButton_);
        newAppButton_->setMenu(menu);
        // The list is rebuilt each time the menu opens, because applications come and go.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            std::vector<std::string> names = services_.runningApps ? services_.runningApps() : std::vector<std::string>{};
            std::erase_if(names, [](const std::string& n) { return n.empty(); });
            // Sorting first puts equal names side by side, which unique() needs. The names b, C,
            // b, a become C, a, b, b, then C, a, b, and the second sort, which ignores case, gives
            // a, b, C.
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            std::stable_sort(names.begin(), names.end(), byName);
            for (const auto& name : names)
                menu->addAction(qs(name), this, [this, name] {
                    // Choosing only remembers the name and enables Add; nothing is stored until
                    // Add is clicked.
                    newApp_ = name;
                    newAppButton_->setText(qs(name));
                    addApp_->setEnabled(true);
                });
            // A disabled entry, so that an empty menu still explains itself.
            if (names.empty()) menu->addAction(QStringLiteral("No open apps"))->setEnabled(false);
        });
        newAppTone_ = toneCombo(nullptr);
        newAppTone_->setObjectName("newAppTone");
        selectTone(newAppTone_, Tone::casual);
        newAppTone_->setAccessibleName(QStringLiteral("Style"));
        addApp_ = new QPushButton(QStringLiteral("Add"));
        addApp_->setObjectName("addApp");
        addApp_->setAutoDefault(false);
        addApp_->setEnabled(false);
        connect(addApp_, &QPushButton::clicked, this, [this] {
            if (newApp_.empty()) return;
            auto tones = store_.appTones();
            // An app that is already listed gets the new tone instead of a second row.
            tones[newApp_] = Tone(newAppTone_->currentData().toInt());
            newApp_.clear();
            // Puts the row back to its first state, with nothing chosen and Add disabled, before
            // the store is changed. The new app's row then appears through storeChanged().
            newAppButton_->setText(QStringLiteral("Choose an app…"));
            addApp_->setEnabled(false);
            store_.setAppTones(std::move(tones));
        });
        // The style list gives way first so the row fits the fixed window.
        newAppTone_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        newAppTone_->setMinimumContentsLength(14);
        h->addWidget(newAppButton_);
        h->addWidget(newAppTone_, 1);
        h->addWidget(addApp_);
    }
    sections->addWidget(perApp_);
    sections->addStretch(1);

    // The controls are filled without setting off their signals, so building the page writes
    // nothing to the store.
    selectTone(defaultTone_, store_.defaultTone());
    {
        QSignalBlocker block(scripture_);
        scripture_->setChecked(store_.scriptureFormatting());
    }
    rebuildAppRows();
    return page;
}

void SettingsView::rebuildAppRows() {
    // Removes all rows but the last, which holds the controls for adding an app.
    perApp_->removeRows(0, perApp_->rowCount() - 1);
    int index = 0;
    // Copied into a vector because the store's order is not the one people read; byName then puts
    // upper and lower case together.
    std::vector<std::pair<std::string, Tone>> apps(store_.appTones().begin(), store_.appTones().end());
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return byName(a.first, b.first); });
    for (const auto& [name, tone] : apps) {
        QHBoxLayout* h = perApp_->insertRow(index++);
        QWidget* row = h->parentWidget();
        row->setObjectName(QStringLiteral("app:") + qs(name));
        auto* label = new QLabel(qs(name), row);
        // Application names come from outside, so they are shown as they are, even if one looks
        // like markup.
        label->setTextFormat(Qt::PlainText);
        auto* combo = toneCombo(row);
        combo->setFixedWidth(240);
        combo->setAccessibleName(qs(name));
        selectTone(combo, tone);
        // The handlers outlive this loop and its vector, so they keep their own copy of the name.
        std::string key = name;
        connect(combo, &QComboBox::activated, this, [this, combo, key](int i) {
            // Takes the store's present tones rather than those from when the row was built, so
            // changes made to other apps since then are kept.
            auto tones = store_.appTones();
            tones[key] = Tone(combo->itemData(i).toInt());
            // This leads to rebuildAppRows() through storeChanged(), which replaces the row, so
            // combo is not used after the call.
            store_.setAppTones(std::move(tones));
        });
        auto* remove = ui::symbolButton("minus.circle", QStringLiteral("Remove %1").arg(qs(name)), row);
        connect(remove, &QToolButton::clicked, this, [this, key] {
            auto tones = store_.appTones();
            tones.erase(key);
            store_.setAppTones(std::move(tones));
        });
        h->addWidget(label);
        h->addStretch(1);
        h->addWidget(combo);
        h->addWidget(remove);
    }
}

// Words

QWidget* SettingsView::buildWords() {
    QVBoxLayout* sections = nullptr;
    QScrollArea* page = ui::formPage(&sections);
    words_ = new ui::FormSection(QStringLiteral("Your words"),
                                 QStringLiteral("These help the on-device recognizer hear them right, and Claude spell "
                                                "them right. Example: Dalvenport, Lanternhall, Graceloom, Habakkuk."));
    QHBoxLayout* h = words_->addRow();
    newWord_ = new QLineEdit;
    newWord_->setObjectName("newWord");
    newWord_->setPlaceholderText(QStringLiteral("A name, church, product or term"));
    newWord_->setClearButtonEnabled(true);
    addWord_ = new QPushButton(QStringLiteral("Add"));
    addWord_->setObjectName("addWord");
    addWord_->setAutoDefault(false);
    addWord_->setEnabled(false);
    h->addWidget(newWord_, 1);
    h->addWidget(addWord_);
    connect(newWord_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A word of nothing but spaces or tabs leaves Add disabled.
        addWord_->setEnabled(!trim(text.toStdString(), " \t").empty());
    });
    // Enter works even while Add is disabled, which is why addWord() checks for an empty word
    // itself.
    connect(newWord_, &QLineEdit::returnPressed, this, [this] { addWord(); });
    connect(addWord_, &QPushButton::clicked, this, [this] { addWord(); });
    sections->addWidget(words_);
    sections->addStretch(1);
    rebuildWordRows();
    return page;
}

// Adds the trimmed word at the end of the list. The comparison is exact, so "Word" and "word" can
// both be kept. A word that is already there is not added again, and its text stays in the box.
void SettingsView::addWord() {
    std::string word(trim(newWord_->text().toStdString(), " \t"));
    if (word.empty()) return;
    auto vocabulary = store_.vocabulary();
    if (std::find(vocabulary.begin(), vocabulary.end(), word) != vocabulary.end()) return;
    vocabulary.push_back(word);
    newWord_->clear();
    store_.setVocabulary(std::move(vocabulary));
}

void SettingsView::rebuildWordRows() {
    // Here the input row comes first, so removal starts at row 1 and the words are added below it,
    // in the store's order.
    words_->removeRows(1);
    for (const auto& word : store_.vocabulary()) {
        QHBoxLayout* h = words_->addRow();
        QWidget* row = h->parentWidget();
        row->setObjectName(QStringLiteral("word:") + qs(word));
        auto* label = new QLabel(qs(word), row);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* remove = ui::symbolButton("minus.circle", QStringLiteral("Remove %1").arg(qs(word)), row);
        connect(remove, &QToolButton::clicked, this, [this, word] {
            auto vocabulary = store_.vocabulary();
            // Removes each entry equal to the word, so if the stored list holds it twice, one
            // click clears both.
            std::erase(vocabulary, word);
            store_.setVocabulary(std::move(vocabulary));
        });
        h->addWidget(label);
        h->addStretch(1);
        h->addWidget(remove);
    }
}

// Snippets

QWidget* SettingsView::buildSnippets() {
    QVBoxLayout* sections = nullptr;
    QScrollArea* page = ui::formPage(&sections);
    snippets_ = new ui::FormSection(
        QStringLiteral("Snippets"),
        QStringLiteral("Say the trigger phrase and Tarnwick types the full text, word for word. Try “my address”, “my "
                       "Zoom link”, “church office hours”."));
    QHBoxLayout* h = snippets_->addRow();
    auto* add = new QPushButton(QStringLiteral("Add snippet"));
    add->setObjectName("addSnippet");
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, [this] {
        auto snippets = store_.snippets();
        // The list is now longer than snippetIds_, so syncSnippets() rebuilds the blocks and an
        // editor for the new snippet appears.
        snippets.push_back(Snippet::make());
        store_.setSnippets(std::move(snippets));
    });
    h->addWidget(add);
    h->addStretch(1);
    sections->addWidget(snippets_);
    sections->addStretch(1);
    rebuildSnippetBlocks();
    return page;
}

// Applies one edit to the snippet with this id and stores the list. Searching by id rather than
// position keeps an edit from landing on another snippet after the list has changed; if the id is
// gone, the edit is dropped.
void SettingsView::updateSnippet(const std::string& id, const std::function<void(Snippet&)>& edit) {
    // The text is being set from the store at this moment, so there is nothing to write back.
    if (applyingSnippets_) return;
    auto snippets = store_.snippets();
    auto it = std::find_if(snippets.begin(), snippets.end(), [&](const Snippet& s) { return s.id == id; });
    if (it == snippets.end()) return;
    edit(*it);
    store_.setSnippets(std::move(snippets));
}

void SettingsView::rebuildSnippetBlocks() {
    // While this is set, updateSnippet() ignores the text boxes, so replacing them can't change
    // the store.
    applyingSnippets_ = true;
    // The last row holds the Add button and stays; the blocks are inserted above it.
    snippets_->removeRows(0, snippets_->rowCount() - 1);
    snippetIds_.clear();
    int index = 0;
    for (const Snippet& snippet : store_.snippets()) {
        // Records which snippet each block shows, in order, for syncSnippets() to compare with the
        // store.
        snippetIds_.push_back(snippet.id);
        QHBoxLayout* h = snippets_->insertRow(index++);
        QWidget* row = h->parentWidget();
        row->setObjectName(QStringLiteral("snippet:") + qs(snippet.id));
        auto* block = new QVBoxLayout;
        block->setContentsMargins(0, 4, 0, 4);
        block->setSpacing(6);
        auto* line = new QHBoxLayout;
        auto* trigger = new QLineEdit(qs(snippet.trigger), row);
        // This name and "text" below are how syncSnippets() finds the two editors within a row, so
        // they must match there.
        trigger->setObjectName("trigger");
        trigger->setPlaceholderText(QStringLiteral("When I say…"));
        auto* remove = ui::symbolButton("minus.circle", QStringLiteral("Remove snippet"), row);
        line->addWidget(trigger, 1);
        line->addWidget(remove);
        auto* text = new QPlainTextEdit(row);
        text->setObjectName("text");
        text->setPlainText(qs(snippet.text));
        text->setFixedHeight(54);
        // Tab moves on to the next control instead of typing a tab character into the snippet.
        text->setTabChangesFocus(true);
        block->addLayout(line);
        block->addWidget(text);
        h->addLayout(block);
        std::string id = snippet.id;
        // textEdited reports only what the user types, so setText() doesn't come back through
        // here.
        connect(trigger, &QLineEdit::textEdited, this, [this, id](const QString& value) {
            updateSnippet(id, [&](Snippet& s) { s.trigger = value.toStdString(); });
        });
        // QPlainTextEdit has no signal for typing alone. textChanged also fires on setPlainText(),
        // and applyingSnippets_ is what keeps that from being stored again.
        connect(text, &QPlainTextEdit::textChanged, this, [this, id, text] {
            updateSnippet(id, [&](Snippet& s) { s.text = text->toPlainText().toStdString(); });
        });
        connect(remove, &QToolButton::clicked, this, [this, id] {
            auto snippets = store_.snippets();
            std::erase_if(snippets, [&](const Snippet& s) { return s.id == id; });
            store_.setSnippets(std::move(snippets));
        });
    }
    applyingSnippets_ = false;
}

// Brings the blocks in line with the store after any change to the snippets, including one typed
// here. If the ids and their order are unchanged, the widgets are kept and only differing text is
// replaced; otherwise everything is rebuilt.
void SettingsView::syncSnippets() {
    const auto& snippets = store_.snippets();
    // The sizes are compared first, because std::equal reads as many ids as there are snippets.
    // Blocks a, b against a store with b, a have the same size but differ at the first id, so they
    // are rebuilt.
    bool sameBlocks = snippets.size() == snippetIds_.size() &&
                      std::equal(snippets.begin(), snippets.end(), snippetIds_.begin(),
                                 [](const Snippet& s, const std::string& id) { return s.id == id; });
    if (!sameBlocks) {
        rebuildSnippetBlocks();
        return;
    }
    // A keystroke in a block: the blocks stay (keeping focus and cursor); only text written
    // elsewhere is brought in.
    applyingSnippets_ = true;
    for (size_t i = 0; i < snippets.size(); ++i) {
        // Row i belongs to snippet i, because the blocks sit above the Add row in the store's
        // order, as just checked.
        QWidget* row = snippets_->row(int(i));
        auto* trigger = row->findChild<QLineEdit*>("trigger");
        auto* text = row->findChild<QPlainTextEdit*>("text");
        // Text that already matches is left alone: setting it again would move the cursor while
        // the user types.
        if (trigger->text() != qs(snippets[i].trigger)) trigger->setText(qs(snippets[i].trigger));
        if (text->toPlainText() != qs(snippets[i].text)) text->setPlainText(qs(snippets[i].text));
    }
    applyingSnippets_ = false;
}

// Privacy

QWidget* SettingsView::buildPrivacy() {
    QVBoxLayout* sections = nullptr;
    QScrollArea* page = ui::formPage(&sections);

    auto* privacy = new ui::FormSection;
    {
        QHBoxLayout* h = privacy->addRow();
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        privateMode_ = new QCheckBox(QStringLiteral("Private mode — nothing ever leaves this computer"));
        privateMode_->setObjectName("privateMode");
        // Also fires when code ticks the box, so the stored value is shown under a blocker at the
        // end of this method.
        connect(privateMode_, &QCheckBox::toggled, this, [this](bool on) { store_.setPrivateMode(on); });
        column->addWidget(privateMode_);
        // Correct for this moment only; updatePrivacy() rewrites it on show, on a change of tab
        // and when the model settings change.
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
        // The text is decoded as UTF-8 because of its long dashes.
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
        // Reads the days from the chosen entry's data, so an entry added for an unusual value
        // works like the fixed ones.
        connect(keepHistory_, &QComboBox::activated, this,
                [this](int i) { store_.setKeepHistoryDays(keepHistory_->itemData(i).toInt()); });
        h->addWidget(keepHistory_);
    }
    {
        QHBoxLayout* h = history->addRow();
        // The button is made only if there is a callback, so its handler can call it without a
        // check.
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

    {
        QSignalBlocker block(privateMode_);
        privateMode_->setChecked(store_.privateMode());
    }
    {
        QSignalBlocker block(keepHistory_);
        // A stored 0 finds "Forever". A stored 14 finds nothing, so "14 days" is added after the
        // five fixed choices and selected.
        int index = keepHistory_->findData(store_.keepHistoryDays());
        if (index < 0) {
            // A value written by hand or by an older build: show it rather than a wrong choice.
            keepHistory_->addItem(QStringLiteral("%1 days").arg(store_.keepHistoryDays()), store_.keepHistoryDays());
            index = keepHistory_->count() - 1;
        }
        keepHistory_->setCurrentIndex(index);
    }
    return page;
}

// Sends each changed property to the code that redraws it. There is no default case, so a compiler
// that warns about unhandled enum values points here when a property is added.
void SettingsView::storeChanged(Store::Property property) {
    switch (property) {
    case Store::Property::dictateTrigger:
    case Store::Property::editTrigger: updateTriggers(); break;
    case Store::Property::pillStyle: updatePill(); break;
    case Store::Property::sounds: {
        QSignalBlocker block(sounds_);
        {
        QSignalBlocker block(sounds_);
        sounds_->setChecked(store_.sounds());
    }
        break;
    }
    case Store::Property::defaultTone: selectTone(defaultTone_, store_.defaultTone()); break;
    case Store::Property::scriptureFormatting: {
        QSignalBlocker block(scripture_);
        {
        QSignalBlocker block(scripture_);
        scripture_->setChecked(store_.scriptureFormatting());
    }
        break;
    }
    case Store::Property::appTones: rebuildAppRows(); break;
    case Store::Property::vocabulary: rebuildWordRows(); break;
    // Not a plain rebuild, because this also runs for each key typed in a snippet, and replacing
    // the editor would take the focus away.
    case Store::Property::snippets: syncSnippets(); break;
    case Store::Property::privateMode: {
        QSignalBlocker block(privateMode_);
        {
        QSignalBlocker block(privateMode_);
        privateMode_->setChecked(store_.privateMode());
    }
        break;
    }
    case Store::Property::keepHistoryDays: {
        QSignalBlocker block(keepHistory_);
        int index = keepHistory_->findData(store_.keepHistoryDays());
        if (index >= 0) keepHistory_->setCurrentIndex(index);
        break;
    }
    // This class has no control that shows either of these.
    case Store::Property::history:
    case Store::Property::wordsThisWeek: break;
    }
}

}  // namespace tarnwick
