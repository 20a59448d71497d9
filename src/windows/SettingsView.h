#pragma once
// The Settings window's content: five tabs (General, Styles, Words, Snippets, Privacy) that edit
// every preference the store keeps. Each control writes its store property the moment it
// changes; the view follows the store, so a change made elsewhere shows at once.
#include "store/Store.h"
#include "windows/WindowServices.h"

#include <QWidget>
#include <filesystem>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QButtonGroup;
class QVBoxLayout;

namespace tarnwick {

class AccountSection;
class SpeechSection;
class Poller;
class TriggerPicker;
namespace ui {
class FormSection;
}

class SettingsView : public QWidget {
public:
    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 520;

    SettingsView(Store& store, WindowServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The shortcut help under the pickers.
    static QString triggerHelp(const Trigger& dictate, const Trigger& edit);
    // The Privacy tab's captions: which recognizer runs here, where the history file lives.
    // `polisher` ends "polished by …": Claude (the Tarnwick server) unless the user chose a model.
    static QString privacyText(const QString& engine, const QString& polisher = QStringLiteral("Claude"));
    static QString historyText(const std::filesystem::path& file);

    QTabWidget* tabs() const { return tabs_; }
    TriggerPicker* dictatePicker() const { return dictatePicker_; }
    TriggerPicker* editPicker() const { return editPicker_; }
    AccountSection* accountSection() const { return account_; }
    bool trusted() const { return trusted_; }
    // Adds the vocabulary entry field's word (Return and "Add").
    void addWord();

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QWidget* buildGeneral();
    QWidget* buildStyles();
    QWidget* buildWords();
    QWidget* buildSnippets();
    QWidget* buildPrivacy();

    void storeChanged(Store::Property property);
    void updateTriggers();
    void updatePill();
    void updateTrust();
    void updatePollingState();
    void rebuildAppRows();
    void rebuildWordRows();
    void syncSnippets();
    void rebuildSnippetBlocks();
    void updateSnippet(const std::string& id, const std::function<void(Snippet&)>& edit);
    void setLoginItem(bool enabled);
    QString speechEngineName() const;
    QString polisherName() const;
    // The Privacy caption follows the recognizer in use and the chosen polisher.
    void updatePrivacy();

    Store& store_;
    WindowServices services_;
    Subscription storeObserver_;
    std::unique_ptr<Poller> trustPoller_;
    bool trusted_ = true;
    std::string newApp_;

    QTabWidget* tabs_ = nullptr;
    QWidget* generalPage_ = nullptr;
    AccountSection* account_ = nullptr;
    SpeechSection* speech_ = nullptr;
    TriggerPicker* dictatePicker_ = nullptr;
    TriggerPicker* editPicker_ = nullptr;
    QLabel* triggerHelp_ = nullptr;
    QLabel* desktopShortcuts_ = nullptr;
    QPushButton* addShortcuts_ = nullptr;  // adds our shortcuts to the desktop's key bindings  // how shortcuts work on this desktop, when it differs
    QButtonGroup* pillGroup_ = nullptr;
    QCheckBox* sounds_ = nullptr;
    QCheckBox* atLogin_ = nullptr;
    QLabel* trustIcon_ = nullptr;
    QLabel* trustText_ = nullptr;
    QPushButton* openSettings_ = nullptr;

    QComboBox* defaultTone_ = nullptr;
    QCheckBox* scripture_ = nullptr;
    ui::FormSection* perApp_ = nullptr;
    QPushButton* newAppButton_ = nullptr;
    QComboBox* newAppTone_ = nullptr;
    QPushButton* addApp_ = nullptr;

    ui::FormSection* words_ = nullptr;
    QLineEdit* newWord_ = nullptr;
    QPushButton* addWord_ = nullptr;

    ui::FormSection* snippets_ = nullptr;
    std::vector<std::string> snippetIds_;
    bool applyingSnippets_ = false;

    QCheckBox* privateMode_ = nullptr;
    QLabel* privacyCaption_ = nullptr;
    Subscription modelsObserver_;
    QComboBox* keepHistory_ = nullptr;
};

}  // namespace tarnwick
