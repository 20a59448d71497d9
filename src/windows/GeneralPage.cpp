/*
 * Builds the General tab and keeps it in step with the store and the system. A control writes its
 * setting to the store; the store's change signal then reaches storeChanged, which calls the
 * matching update method to bring the widgets up to date. Two states live outside the store:
 * starting at login goes through the autostart service, and the permission to type is polled while
 * the page is shown. Sections and controls whose service is absent are left out, so later code
 * tests their pointers.
 */
#include "windows/GeneralPage.h"

#include "shortcuts/ActionNames.h"
#include "shortcuts/Hotkeys.h"
#include "windows/AccountSection.h"
#include "windows/Form.h"
#include "windows/MicrophoneSection.h"
#include "windows/Poller.h"
#include "windows/SpeechSection.h"
#include "windows/Symbols.h"
#include "windows/TriggerPicker.h"
#include "windows/TypingSection.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

// The opening sentence follows the dictation trigger alone: a hold key gets the hold text, a
// shortcut the tap-or-hold text. The Fn note appears when either trigger uses Fn and that key is
// available here.
QString GeneralPage::triggerHelp(const Trigger& dictate, const Trigger& edit) {
    QString help = dictate.hold ? QStringLiteral("Hold the key while you talk and let go when you're done.")
                                : QStringLiteral(
                                      "Tap the shortcut to talk hands-free (tap again to finish), or hold "
                                      "it and let go when you're done.");
    if ((dictate.hold == HoldKey::fn || edit.hold == HoldKey::fn) && holdKeyAvailable(HoldKey::fn))
        help += QStringLiteral(
            " Using Fn: most keyboards handle Fn themselves and never pass it on to Linux, so "
            "if nothing happens, choose another key.");
    // The arg call binds to this last literal, before the append, so text already in `help` is not
    // searched for placeholders. Passing both labels in one call also keeps a "%2" inside the
    // first label from being replaced.
    help += QStringLiteral(
                "\nEdit by voice: select text, use the edit shortcut, and say what to change. Nothing "
                "selected? Say what to write.\n%1 pastes your last dictation again. %2 swaps it for "
                "your exact words.")
                .arg(QString::fromStdString(Hotkeys::pasteLastTrigger().label()),
                     QString::fromStdString(Hotkeys::exactWordsTrigger().label()));
    return help;
}

// The order matters: `services` is moved from, so the body reads services_ alone; widgets are
// built first, then the update methods fill them, and the store is observed last, so no change can
// reach a widget that doesn't exist yet.
GeneralPage::GeneralPage(Store& store, WindowServices services, QWidget* parent)
    : QWidget(parent), store_(store), services_(std::move(services)) {
    // Without an isTrusted callback the page assumes typing is allowed, and updateTrust leaves
    // that value as it is.
    trusted_ = services_.isTrusted ? services_.isTrusted() : true;
    // Created idle here; showEvent starts it and hideEvent stops it.
    trustPoller_ = std::make_unique<Poller>(services_.queue, Seconds(2), [this] { updateTrust(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* sections = nullptr;
    outer->addWidget(ui::formPage(&sections));

    account_ = new AccountSection(services_.account);
    sections->addWidget(account_);

    // The blank footer is a placeholder; updateTriggers writes the real help text into it.
    auto* talking = new ui::FormSection(QStringLiteral("Start talking"), QStringLiteral(" "));
    // The picker gets a getter and a setter on the store, so a choice is written there and comes
    // back through storeChanged, which refreshes both pickers and the help.
    dictatePicker_ = new TriggerPicker(
        qs(actionName(uint32_t(Hotkeys::Action::dictate)).label), [this] { return store_.dictateTrigger(); },
        [this](Trigger t) { store_.setDictateTrigger(t); }, Trigger::dictatePresets(), services_.notifications,
        services_.canRegister);
    dictatePicker_->setObjectName("dictatePicker");
    editPicker_ = new TriggerPicker(
        qs(actionName(uint32_t(Hotkeys::Action::command)).label), [this] { return store_.editTrigger(); },
        [this](Trigger t) { store_.setEditTrigger(t); }, Trigger::editPresets(), services_.notifications,
        services_.canRegister);
    editPicker_->setObjectName("editPicker");
    talking->addRow(dictatePicker_);
    talking->addRow(editPicker_);
    // Where the pickers don't work they stay visible but disabled.
    dictatePicker_->setEnabled(services_.desktop.pickersWork);
    editPicker_->setEnabled(services_.desktop.pickersWork);
    if (services_.desktop.shortcuts) {
        // Starts empty; updateTriggers fills it from the desktop's shortcuts callback.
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
            // Refresh first, then append the problem: updateTriggers replaces the label's whole
            // text, so the other order would wipe the message. The next refresh removes it. An
            // empty string from addShortcuts means there is nothing to report.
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
    // The microphone section needs both the device list and the preferences; the typing section
    // below needs the preferences alone.
    if (services_.inputDevices && services_.inputPreferences)
        sections->addWidget(new MicrophoneSection(*services_.inputPreferences, *services_.inputDevices));
    if (services_.inputPreferences)
        sections->addWidget(new TypingSection(*services_.inputPreferences, services_.appAccessibility));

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
            // In a dialog, push buttons are auto-default, and Enter could press a segment and
            // change the style.
            segment->setAutoDefault(false);
            segment->setObjectName(QStringLiteral("pill_") + qs(rawValue(style)));
            // The style's integer value is the button id; the click handler casts it back and
            // updatePill looks buttons up by it, so the two must stay the same.
            pillGroup_->addButton(segment, int(style));
            segments->addWidget(segment);
        }
        line->addLayout(segments);
        column->addLayout(line);
        if (services_.desktop.floatingControl.empty()) {
            column->addWidget(ui::caption(
                QStringLiteral("Drag it anywhere on your screen. It never steals focus from the app you're typing in.")));
        } else {
            auto* why = ui::caption(qs(services_.desktop.floatingControl));
            why->setObjectName("floatingControlNote");
            why->setWordWrap(true);
            column->addWidget(why);
            // A note from the desktop means the control can't be chosen here, so the segments are
            // disabled, though updatePill still marks the stored style.
            for (auto* segment : pillGroup_->buttons()) segment->setEnabled(false);
        }
        h->addLayout(column);
        // idClicked reports clicks, not setChecked calls, so updatePill can select a button
        // without writing to the store.
        connect(pillGroup_, &QButtonGroup::idClicked, this, [this](int id) { store_.setPillStyle(PillStyle(id)); });
    }
    sounds_ = new QCheckBox(QStringLiteral("Start and stop sounds"));
    sounds_->setObjectName("sounds");
    connect(sounds_, &QCheckBox::toggled, this, [this](bool on) { store_.setSounds(on); });
    onScreen->addRow(sounds_);
    atLogin_ = new QCheckBox(QStringLiteral("Open Tarnwick when I log in"));
    atLogin_->setObjectName("atLogin");
    // Set before the signal is connected; otherwise showing an existing entry would count as a
    // request to enable it again.
    atLogin_->setChecked(services_.autostart && services_.autostart->isEnabled());
    connect(atLogin_, &QCheckBox::toggled, this, [this](bool on) { setStartAtLogin(on); });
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
        h->addWidget(trustIcon_);
        h->addWidget(trustText_, 1);
    }
    sections->addWidget(permissions);
    sections->addStretch(1);

    updateTriggers();
    updatePill();
    updateSounds();
    updateTrust();
    // Connected after the first fill, when all the widgets storeChanged touches are in place.
    storeObserver_ = store_.changed.connect([this](Store::Property p) { storeChanged(p); });
}

// Defined here, where Poller is a complete type, as deleting the poller requires.
GeneralPage::~GeneralPage() = default;

// The permission row follows the system only while it can be seen.
void GeneralPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Check at once, so the row is current when it appears and doesn't wait for the poller.
    updateTrust();
    trustPoller_->start();
}

void GeneralPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    trustPoller_->stop();
}

// Either trigger refreshes both pickers, since the help text depends on the two together.
// Properties without a control on this page are ignored.
void GeneralPage::storeChanged(Store::Property property) {
    switch (property) {
        case Store::Property::dictateTrigger:
        case Store::Property::editTrigger: updateTriggers(); break;
        case Store::Property::pillStyle: updatePill(); break;
        case Store::Property::sounds: updateSounds(); break;
        default: break;
    }
}

// With no autostart service, or when the change fails, the box goes back to its previous state.
// The signal is blocked for that: after a failed tick, clearing the box would otherwise call this
// method again with false and ask for the entry's removal.
void GeneralPage::setStartAtLogin(bool enabled) {
    if (services_.autostart && services_.autostart->setEnabled(enabled)) return;
    // Show the state that really holds.
    QSignalBlocker block(atLogin_);
    atLogin_->setChecked(!enabled);
}

void GeneralPage::updateTriggers() {
    dictatePicker_->refresh();
    editPicker_->refresh();
    triggerHelp_->setText(triggerHelp(store_.dictateTrigger(), store_.editTrigger()));
    if (desktopShortcuts_) desktopShortcuts_->setText(qs(services_.desktop.shortcuts()));
}

void GeneralPage::updateSounds() {
    // Without the block, setChecked would emit toggled and write the value straight back to the
    // store.
    QSignalBlocker block(sounds_);
    sounds_->setChecked(store_.sounds());
}

void GeneralPage::updatePill() {
    // The group is exclusive, so checking one segment unchecks the others; a style with no button
    // changes nothing.
    if (auto* button = pillGroup_->button(int(store_.pillStyle()))) button->setChecked(true);
}

// Runs from the constructor, from showEvent and on each poll. The text is chosen in rising
// priority: the built-in Accessibility sentences, the desktop's own pair when typingWorks is set,
// and last the desktop's `typing` note, which replaces icon and text whatever trusted_ says.
void GeneralPage::updateTrust() {
    if (services_.isTrusted) trusted_ = services_.isTrusted();
    if (!trustIcon_) return;
    trustIcon_->setPixmap(trusted_ ? ui::symbolForLabel("checkmark.circle.fill", ui::green(), 18)
                                   : ui::symbolForLabel("exclamationmark.circle", ui::orange(), 18));
    const auto& notes = services_.desktop;
    if (!notes.typingWorks.empty()) trustText_->setText(qs(trusted_ ? notes.typingWorks : notes.typingFails));
    else
        trustText_->setText(trusted_ ? QStringLiteral("Accessibility is on — Tarnwick can type into any app.")
                                     : QStringLiteral("Accessibility is off — Tarnwick can't type for you yet."));
    if (!services_.desktop.typing.empty()) {
        // Nothing to switch on: the desktop itself offers no way to type.
        trustIcon_->setPixmap(ui::symbolForLabel("exclamationmark.circle", ui::orange(), 18));
        trustText_->setText(qs(services_.desktop.typing));
    }
}

}  // namespace tarnwick
