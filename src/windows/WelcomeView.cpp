/*
 * Shows the first-run window: three steps, a note about the dictation shortcut, a shortcut picker
 * and a speech model offer. The constructor creates the widgets once; after that drawSteps() turns
 * the current state into texts, icons and visibility, and ends by fitting the height. Changes
 * reach it from the store, the notifications, the account and, only while the window is shown, a
 * timer that calls poll(). The last known permission is kept in trusted_, so a draw doesn't ask
 * for it itself.
 */
#include "windows/WelcomeView.h"

#include "windows/Form.h"
#include "windows/ModelOffer.h"
#include "windows/Poller.h"
#include "windows/Symbols.h"
#include "windows/TriggerPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The orange circle with the microphone, the colour of the floating control's idle button.
class Badge : public QWidget {
public:
    Badge() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::orange());
        p.drawEllipse(rect());
        // At 24 logical pixels, an offset of 12 leaves 12 on the far side of the 48-pixel badge,
        // which centres the symbol; the pixel ratio keeps it sharp on scaled screens.
        QPixmap mic = ui::symbolPixmap("mic.fill", Qt::white, 24, devicePixelRatioF());
        p.drawPixmap(12, 12, mic);
    }
};

}  // namespace

// The parameter has been moved into services_ by the time the body runs, so everything below must
// read the member instead.
WelcomeView::WelcomeView(Store& store, WindowServices services, QWidget* parent)
    : QWidget(parent), store_(store), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Welcome to Tarnwick"));
    setFixedWidth(windowWidth);
    trusted_ = services_.isTrusted ? services_.isTrusted() : true;
    poller_ = std::make_unique<Poller>(services_.queue, Seconds(1.5), [this] { poll(); });

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new Badge);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* name = new QLabel(QStringLiteral("Tarnwick"));
    name->setFont(ui::scaledFont(1.75, true));
    auto* tagline = new QLabel(QStringLiteral("Talk. It writes it properly. In any app."));
    ui::setTextColor(tagline, ui::secondaryColor(palette()));
    titles->addWidget(name);
    titles->addWidget(tagline);
    header->addLayout(titles);
    header->addStretch(1);
    v->addLayout(header);

    // Where the desktop has no permission to grant, the first step says how typing works here.
    const bool permission = services_.desktop.typingWorks.empty();
    // The steps must be added in this order: addStep() appends, and drawSteps() addresses them as
    // steps_[0] to steps_[2].
    addStep(v, 1, permission ? QStringLiteral("Allow Accessibility") : QStringLiteral("Typing into your apps"));
    addStep(v, 2, QStringLiteral("Sign in to Tarnwick"));
    addStep(v, 3, QStringLiteral("Talk"));
    // Set once, because drawSteps() leaves this text alone when there is a permission to grant. In
    // the other case it writes the text on each draw, chosen by trusted_.
    if (permission) steps_[0].detail->setText(QStringLiteral("So Tarnwick can paste into the app you're in."));
    steps_[1].detail->setText(
        QStringLiteral("Free account. Turns on AI polish. Without it, Tarnwick still works with on-device cleanup."));
    connect(steps_[1].open, &QPushButton::clicked, this, [this] {
        if (services_.openSettings) services_.openSettings();
    });

    // The shortcut's own trouble, right under the step that names it.
    shortcutNote_ = new QLabel;
    shortcutNote_->setObjectName(QStringLiteral("shortcutNote"));
    shortcutNote_->setWordWrap(true);
    shortcutNote_->setTextFormat(Qt::PlainText);
    shortcutNote_->setFont(ui::scaledFont(0.93));
    shortcutNote_->hide();
    v->addWidget(shortcutNote_);
    // Where the desktop binds the keys, the way to have it bind Tarnwick's (the user's consent).
    if (services_.desktop.addShortcuts) {
        auto* add = new QPushButton(QString::fromStdString(services_.desktop.addShortcutsLabel));
        add->setObjectName(QStringLiteral("addDesktopShortcuts"));
        add->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [this] {
            // An empty answer clears an earlier problem. The redraw adds the text to the shortcut
            // note, but only where the pickers don't work.
            addProblem_ = services_.desktop.addShortcuts();
            drawSteps();
        });
        v->addWidget(add, 0, Qt::AlignLeft);
    }
    picker_ = new TriggerPicker(
        QStringLiteral("Dictate"), [this] { return store_.dictateTrigger(); },
        [this](Trigger t) { store_.setDictateTrigger(t); }, Trigger::dictatePresets(), services_.notifications,
        services_.canRegister);
    picker_->setObjectName(QStringLiteral("welcomePicker"));
    picker_->hide();
    v->addWidget(picker_);

    modelOffer_ = new ModelOffer(services_.speech, speech::recommendedWhisperModel(), this);
    modelOffer_->resized = [this] { fitHeight(); };
    v->addWidget(modelOffer_);

    storeObserver_ = store_.changed.connect([this](Store::Property p) {
        if (p == Store::Property::dictateTrigger) drawSteps();
    });
    // Registration follows a change of shortcut: only then does a conflict show or clear.
    if (services_.notifications)
        hotkeyObserver_ = services_.notifications->observe(notification::hotkeyChanged, [this](std::optional<bool>) {
            picker_->refresh();
            drawSteps();
        });
    if (services_.account) accountObserver_ = services_.account->observe([this] { drawSteps(); });
    // Has to come last: it uses the three steps, the note and the picker, and fits the height to
    // the finished layout.
    drawSteps();
}

// Defined here, where Poller is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
WelcomeView::~WelcomeView() = default;

// Step number n ends up at index n - 1 of steps_, the mapping step() relies on. Only the title is
// final here; the detail text, the icon's picture and the button's visibility are filled in later.
void WelcomeView::addStep(QVBoxLayout* layout, int number, const QString& title) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    StepWidgets step{};
    step.icon = new QLabel;
    step.icon->setFixedSize(24, 24);
    step.title = new QLabel(title);
    step.title->setFont(ui::scaledFont(1.0, true));
    step.detail = new QLabel;
    step.detail->setWordWrap(true);
    step.detail->setFont(ui::scaledFont(0.93));
    step.detail->setTextFormat(Qt::PlainText);
    ui::setTextColor(step.detail, ui::secondaryColor(palette()));
    step.open = new QPushButton(QStringLiteral("Open"));
    step.open->setObjectName(QStringLiteral("open%1").arg(number));
    step.open->setAutoDefault(false);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(step.title);
    text->addWidget(step.detail);
    row->addWidget(step.icon, 0, Qt::AlignTop);
    row->addLayout(text, 1);
    row->addWidget(step.open, 0, Qt::AlignTop);
    layout->addLayout(row);
    steps_.push_back(step);
}

// Unlike poll(), this redraws even when the permission is the same, since other things the steps
// show may have changed while the window was hidden.
void WelcomeView::refresh() {
    if (services_.isTrusted) trusted_ = services_.isTrusted();
    modelOffer_->refresh();
    drawSteps();
}

void WelcomeView::poll() {
    // Only a change redraws: drawing asks the keyring whether a session is stored.
    bool now = services_.isTrusted ? services_.isTrusted() : true;
    if (now == trusted_) return;
    trusted_ = now;
    drawSteps();
}

void WelcomeView::drawSteps() {
    const Trigger trigger = store_.dictateTrigger();
    const QString label = QString::fromStdString(trigger.label());
    // Without canRegister, a trigger counts as usable if it is available at all. An unavailable
    // one is not passed to canRegister.
    const bool works = trigger.available() && (!services_.canRegister || services_.canRegister(trigger));
    if (!services_.desktop.typingWorks.empty())
        steps_[0].detail->setText(
            QString::fromStdString(trusted_ ? services_.desktop.typingWorks : services_.desktop.typingFails));
    if (!services_.desktop.pickersWork) {
        // The desktop runs the shortcuts: what it says about them, not Tarnwick's own keys.
        std::string note = services_.desktop.shortcuts ? services_.desktop.shortcuts() : std::string();
        if (!addProblem_.empty()) note += "\n" + addProblem_;
        steps_[2].detail->setText(
            note.empty() ? QStringLiteral("Click the orange button at the bottom of your screen, or bind a key to "
                                          "\"tarnwick --press dictate\" in your desktop (Settings → General shows how).")
                         : QStringLiteral("Click the orange button at the bottom of your screen, or use a shortcut "
                                          "your desktop runs (below)."));
        shortcutNote_->setText(QString::fromStdString(note));
        shortcutNote_->setVisible(!note.empty());
    } else if (works)
        steps_[2].detail->setText(QStringLiteral("Click the orange button at the bottom of your screen, or use ") + label +
                                  QStringLiteral(". Tap again when you're done."));
    else
        steps_[2].detail->setText(QStringLiteral(
            "Click the orange button at the bottom of your screen, or choose a shortcut for dictation below."));
    // Once shown, the picker stays: the user may be trying one shortcut after another.
    if (!works && services_.desktop.pickersWork) picker_->show();
    auto replaced = services_.replacedShortcut ? services_.replacedShortcut() : std::nullopt;
    // The empty branch matters: the note was already filled above, and falling through to the last
    // branch would hide it. Elsewhere the note appears only while a replacement is in use. If
    // launch gave up shortcut A and B now works, it names both; once the user picks A again and it
    // works, the two are equal and the note goes away.
    if (!services_.desktop.pickersWork) {
    } else if (works && replaced && *replaced != trigger) {
        shortcutNote_->setText(QString::fromStdString(replaced->label()) +
                               QStringLiteral(" is used by another program (often the window manager), so "
                                              "Tarnwick uses ") +
                               label + QStringLiteral(" for dictation. You can change it in Settings."));
        shortcutNote_->show();
    } else {
        shortcutNote_->hide();
    }
    steps_[0].done = trusted_;
    // Without an account service this step never counts as done. The third step has no state to
    // check, so it keeps its number.
    steps_[1].done = services_.account && services_.account->signedIn();
    steps_[2].done = false;
    for (size_t i = 0; i < steps_.size(); ++i) {
        StepWidgets& s = steps_[i];
        // Only signing in has somewhere to go: no desktop here has a permission to open.
        bool hasAction = i == 1;
        // Index 0 gives the symbol "1.circle" and index 2 gives "3.circle"; a finished step shows
        // the check mark in place of its number.
        s.icon->setPixmap(
            s.done ? ui::symbolForLabel("checkmark.circle.fill", ui::green(), 24)
                   : ui::symbolForLabel(QStringLiteral("%1.circle").arg(i + 1), ui::secondaryColor(palette()), 24));
        s.open->setVisible(!s.done && hasAction);
    }
    fitHeight();
}

// Needed after each change of text or visibility: the window's size is fixed, so it would
// otherwise cut off longer text or leave a gap under shorter text.
void WelcomeView::fitHeight() {
    // Fixed width; the height follows the wrapped text.
    if (!layout()) return;
    // Applies pending layout changes first, so that the height asked for next reflects the new
    // texts and visibility.
    layout()->activate();
    setFixedHeight(layout()->hasHeightForWidth() ? layout()->heightForWidth(windowWidth) : sizeHint().height());
}

// Reads everything afresh before the timer starts, because the permission isn't polled while the
// window is hidden.
void WelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    poller_->start();
}

void WelcomeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    poller_->stop();
}

}  // namespace tarnwick
