#include "windows/TypingSection.h"

#include <QCheckBox>
#include <QSignalBlocker>

namespace tarnwick {

TypingSection::TypingSection(InputPreferences& preferences, QWidget* parent)
    : ui::FormSection(QStringLiteral("Typing"),
                      QStringLiteral("Tarnwick reads the few characters before the cursor where the app shows them "
                                     "to accessibility tools; elsewhere the text is pasted as it is."),
                      parent),
      preferences_(preferences) {
    spacing_ = new QCheckBox(QStringLiteral("Add a space when pasting right after a word or a sentence"));
    spacing_->setObjectName("spaceBeforePaste");
    spacing_->setChecked(preferences_.spaceBeforePaste());
    connect(spacing_, &QCheckBox::toggled, this, [this](bool on) { preferences_.setSpaceBeforePaste(on); });
    addRow(spacing_);
    watch_ = preferences_.changed.connect([this] {
        QSignalBlocker block(spacing_);
        spacing_->setChecked(preferences_.spaceBeforePaste());
    });
}

}  // namespace tarnwick
