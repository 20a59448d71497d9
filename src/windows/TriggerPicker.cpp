#include "windows/TriggerPicker.h"

#include "shortcuts/KeySyms.h"
#include "windows/Form.h"
#include "windows/KeyMapping.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tarnwick {

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

TriggerPicker::TriggerPicker(QString title, Getter get, Setter set, std::vector<Trigger> presets,
                             NotificationCenter* notifications, std::function<bool(const Trigger&)> canRegister,
                             QWidget* parent)
    : QWidget(parent),
      get_(std::move(get)),
      set_(std::move(set)),
      presets_(Trigger::offered(presets)),  // only what this desktop can deliver
      notifications_(notifications),
      canRegister_(std::move(canRegister)),
      button_(new QPushButton(this)),
      menu_(new QMenu(this)),
      note_(ui::caption({}, this)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* titleLabel = new QLabel(title, this);
    row->addWidget(titleLabel);
    row->addStretch(1);
    button_->setFixedWidth(210);
    button_->setMenu(menu_);
    button_->setObjectName("triggerButton");
    button_->setAccessibleName(title);
    titleLabel->setBuddy(button_);
    row->addWidget(button_);
    v->addLayout(row);
    note_->setObjectName("conflictNote");
    note_->setAlignment(Qt::AlignRight);
    ui::setTextColor(note_, ui::orange().darker(115));
    note_->hide();
    v->addWidget(note_);

    for (const Trigger& preset : presets_) menu_->addAction(qs(preset.label()), this, [this, preset] { choose(preset); });
    menu_->addSeparator();
    for (HoldKey key : allHoldKeys) {
        Trigger plain = Trigger::holding(key);
        if (!plain.available() || std::find(presets_.begin(), presets_.end(), plain) != presets_.end()) continue;
        menu_->addAction(qs(label(key)), this, [this, plain] { choose(plain); });
    }
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Record your own shortcut…"), this, [this] { startRecording(); });
    // A new shortcut is registered when the store announces it, after the choice: only then can
    // it be known whether another program (the window manager) holds it. The program's own
    // observer was there before this window, so it has registered by the time this runs.
    if (notifications_)
        registered_ = notifications_->observe(notification::hotkeyChanged, [this](std::optional<bool>) { refresh(); });
    refresh();
}

// No refresh here: the getter belongs to the window that owns this row, which is already half
// destroyed when Qt deletes its children.
TriggerPicker::~TriggerPicker() { endRecording(); }

void TriggerPicker::choose(const Trigger& trigger) {
    // Assigned even when it is already the current one: the store saves and re-registers.
    set_(trigger);
    refresh();
}

void TriggerPicker::refresh() {
    if (recording_) {
        button_->setText(QStringLiteral("Press your keys…"));
        note_->hide();
        return;
    }
    Trigger current = get_();
    button_->setText(qs(current.label()));
    if (!current.available()) {
        // A shortcut saved elsewhere (fn has no key event on this desktop).
        note_->setText(QStringLiteral("%1 can't be used here: this desktop never reports that key. Choose another "
                                      "shortcut.")
                           .arg(qs(current.label())));
        note_->show();
        return;
    }
    bool available = !canRegister_ || canRegister_(current);
    note_->setText(QStringLiteral("Another program is using %1, so it won't work here. Choose another shortcut.")
                       .arg(qs(current.label())));
    note_->setVisible(!available);
}

void TriggerPicker::startRecording() {
    if (!recording_) {
        recording_ = true;
        if (notifications_) notifications_->post(notification::recordingShortcut, true);
    }
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
    refresh();
}

void TriggerPicker::stopRecording() {
    endRecording();
    refresh();
}

void TriggerPicker::endRecording() {
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    if (recording_ && notifications_) notifications_->post(notification::recordingShortcut, false);
    recording_ = false;
}

void TriggerPicker::hideEvent(QHideEvent* event) {
    // Only a row that was recording has a label to put back. Windows hide their rows as they are
    // destroyed, when the getter can no longer be called.
    const bool wasRecording = recording_;
    endRecording();
    if (wasRecording) refresh();
    QWidget::hideEvent(event);
}

bool TriggerPicker::eventFilter(QObject* watched, QEvent* event) {
    if (!monitoring_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Keeps window shortcuts (Escape closing a dialog, mnemonics) from taking the key first.
            event->accept();
            return true;
        case QEvent::KeyPress: handleKey(static_cast<QKeyEvent*>(event)); return true;
        case QEvent::KeyRelease: return true;
        default: return QWidget::eventFilter(watched, event);
    }
}

void TriggerPicker::handleKey(QKeyEvent* event) {
    if (!recording_) return;
    if (isModifierKey(event->key())) return;  // the chord is not complete yet
    auto key = keyEventFromQt(*event);
    if (key && key->keysym == XKB_KEY_Escape) {
        stopRecording();
        return;
    }
    auto trigger = key ? Trigger::fromEvent(*key) : std::nullopt;
    if (!trigger) {
        QApplication::beep();
        Q_EMIT beeped();
        return;
    }
    set_(*trigger);
    stopRecording();
}

}  // namespace tarnwick
