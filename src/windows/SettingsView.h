#pragma once
// The Settings window's content: five tabs (General, Styles, Words, Snippets, Privacy), and AI
// where a model can be chosen, that edit every preference the store keeps. Each tab is a page
// of its own; each control writes its store property the moment it changes, and each page
// follows the store, so a change made elsewhere shows at once.
#include "store/Store.h"
#include "windows/GeneralPage.h"
#include "windows/PrivacyPage.h"
#include "windows/WindowServices.h"

#include <QWidget>
#include <filesystem>

class QTabWidget;

namespace tarnwick {

class SettingsView : public QWidget {
public:
    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 520;

    SettingsView(Store& store, WindowServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The shortcut help under the pickers.
    static QString triggerHelp(const Trigger& dictate, const Trigger& edit) {
        return GeneralPage::triggerHelp(dictate, edit);
    }
    // The Privacy tab's captions: which recognizer runs here, where the history file lives.
    // `polisher` ends "polished by …": Claude (the Tarnwick server) unless the user chose a model.
    static QString privacyText(const QString& engine, const QString& polisher = QStringLiteral("Claude")) {
        return PrivacyPage::privacyText(engine, polisher);
    }
    static QString historyText(const std::filesystem::path& file) { return PrivacyPage::historyText(file); }

    QTabWidget* tabs() const { return tabs_; }
    TriggerPicker* dictatePicker() const { return general_->dictatePicker(); }
    TriggerPicker* editPicker() const { return general_->editPicker(); }
    AccountSection* accountSection() const { return general_->accountSection(); }

private:
    QTabWidget* tabs_ = nullptr;
    GeneralPage* general_ = nullptr;
};

}  // namespace tarnwick
