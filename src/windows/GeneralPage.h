#pragma once
// Settings → General: the account, the shortcuts, the microphone, typing, the floating control,
// sounds, starting at login, speech recognition and whether typing into other apps works here.
// While the page is shown it follows the system's answer on typing (polled).
#include "store/Store.h"
#include "windows/WindowServices.h"

#include <QWidget>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace tarnwick {

class AccountSection;
class Poller;
class SpeechSection;
class TriggerPicker;

class GeneralPage : public QWidget {
public:
    GeneralPage(Store& store, WindowServices services, QWidget* parent = nullptr);
    ~GeneralPage() override;

    // The shortcut help under the pickers.
    static QString triggerHelp(const Trigger& dictate, const Trigger& edit);

    TriggerPicker* dictatePicker() const { return dictatePicker_; }
    TriggerPicker* editPicker() const { return editPicker_; }
    AccountSection* accountSection() const { return account_; }
    bool trusted() const { return trusted_; }
    void updateTrust();

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void storeChanged(Store::Property property);
    void updateTriggers();
    void updatePill();
    void updateSounds();
    void setStartAtLogin(bool enabled);

    Store& store_;
    WindowServices services_;
    Subscription storeObserver_;
    std::unique_ptr<Poller> trustPoller_;
    bool trusted_ = true;

    AccountSection* account_ = nullptr;
    SpeechSection* speech_ = nullptr;
    TriggerPicker* dictatePicker_ = nullptr;
    TriggerPicker* editPicker_ = nullptr;
    QLabel* triggerHelp_ = nullptr;
    QLabel* desktopShortcuts_ = nullptr;
    QPushButton* addShortcuts_ =
        nullptr;  // adds our shortcuts to the desktop's key bindings  // how shortcuts work on this desktop, when it differs
    QButtonGroup* pillGroup_ = nullptr;
    QCheckBox* sounds_ = nullptr;
    QCheckBox* atLogin_ = nullptr;
    QLabel* trustIcon_ = nullptr;
    QLabel* trustText_ = nullptr;
};

}  // namespace tarnwick
