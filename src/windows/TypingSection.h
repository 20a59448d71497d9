#pragma once
// Settings → Typing: whether pasted text is spaced from the word before the cursor, and the
// desktop's accessibility switch that lets Qt applications show that text.
#include "store/InputPreferences.h"
#include "windows/Form.h"

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;

namespace tarnwick {

class TypingSection : public ui::FormSection {
public:
    using Switch = std::function<void(std::optional<bool> set, std::function<void(std::optional<bool>)> done)>;
    // Without `appAccessibility` there is no toggle for it.
    explicit TypingSection(InputPreferences& preferences, Switch appAccessibility = {}, QWidget* parent = nullptr);
    QCheckBox* spacing() const { return spacing_; }
    // Null without the switch.
    QCheckBox* appAccessibility() const { return appAccessibility_; }

private:
    void show(std::optional<bool> on);

    InputPreferences& preferences_;
    QCheckBox* spacing_;
    QCheckBox* appAccessibility_ = nullptr;
    QLabel* note_ = nullptr;
    Switch switch_;
    // Answers that come after the section is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Subscription watch_;
};

}  // namespace tarnwick
