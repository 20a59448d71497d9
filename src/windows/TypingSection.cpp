/*
 * Builds the Typing section of Settings: one checkbox bound to the input preferences and, when a
 * switch function is given, a second one for the desktop's accessibility support. The first writes
 * straight to the preferences and follows their change signal. The second doesn't rely on its own
 * state: it is disabled while a request is out, and show() then sets it from the answer.
 */
#include "windows/TypingSection.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarnwick {

TypingSection::TypingSection(InputPreferences& preferences, Switch appAccessibility, QWidget* parent)
    : ui::FormSection(QStringLiteral("Typing"),
                      QStringLiteral("Tarnwick reads the few characters before the cursor where the app shows them "
                                     "to accessibility tools; elsewhere the text is pasted as it is."),
                      parent),
      preferences_(preferences),
      switch_(std::move(appAccessibility)) {
    spacing_ = new QCheckBox(QStringLiteral("Add a space when pasting right after a word or a sentence"));
    spacing_->setObjectName("spaceBeforePaste");
    spacing_->setChecked(preferences_.spaceBeforePaste());
    connect(spacing_, &QCheckBox::toggled, this, [this](bool on) { preferences_.setSpaceBeforePaste(on); });
    addRow(spacing_);
    if (switch_) {
        // Desktop-wide, like a screen reader's own switch: only ever turned on by the user here.
        auto* row = new QWidget;
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        appAccessibility_ = new QCheckBox(QStringLiteral("Let Qt apps show Tarnwick the text before the cursor"));
        appAccessibility_->setObjectName("appAccessibility");
        appAccessibility_->setEnabled(false);  // until the desktop says where it stands
        column->addWidget(appAccessibility_);
        note_ =
            ui::caption(QStringLiteral("Turns on your desktop's accessibility support, as a screen reader does. "
                                       "Apps already open see it when they next start."));
        note_->setWordWrap(true);
        column->addWidget(note_);
        addRow(row);
        // A click is only a request. The box stays disabled until the switch answers, so a second
        // click can't overlap the first, and show() then sets what the desktop reports, which may
        // differ from what was asked.
        connect(appAccessibility_, &QCheckBox::toggled, this, [this](bool on) {
            appAccessibility_->setEnabled(false);
            // The callback gets only a weak pointer: a shared copy would keep the flag alive after
            // the section is gone, and show() would then run on a destroyed object.
            std::weak_ptr<bool> alive = alive_;
            switch_(on, [this, alive](std::optional<bool> now) {
                if (alive.lock()) show(now);
            });
        });
        std::weak_ptr<bool> alive = alive_;
        switch_(std::nullopt, [this, alive](std::optional<bool> now) {
            if (alive.lock()) show(now);
        });
    }
    watch_ = preferences_.changed.connect([this] {
        QSignalBlocker block(spacing_);
        spacing_->setChecked(preferences_.spaceBeforePaste());
    });
}

void TypingSection::show(std::optional<bool> on) {
    // Blocked because setChecked() can emit toggled, and the handler would send the desktop's own
    // answer back to it as a new request.
    QSignalBlocker block(appAccessibility_);
    appAccessibility_->setChecked(on.value_or(false));
    // A desktop without an accessibility bus has no switch to turn.
    appAccessibility_->setEnabled(on.has_value());
    if (!on) note_->setText(QStringLiteral("This desktop has no accessibility support running."));
}

}  // namespace tarnwick
