#pragma once
// Settings → Typing: whether pasted text is spaced from the word before the cursor.
#include "store/InputPreferences.h"
#include "windows/Form.h"

class QCheckBox;

namespace tarnwick {

class TypingSection : public ui::FormSection {
public:
    explicit TypingSection(InputPreferences& preferences, QWidget* parent = nullptr);
    QCheckBox* spacing() const { return spacing_; }

private:
    InputPreferences& preferences_;
    QCheckBox* spacing_;
    Subscription watch_;
};

}  // namespace tarnwick
