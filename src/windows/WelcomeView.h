#pragma once
// The first-run checklist: allow Accessibility, sign in, talk. Each step shows whether it is
// done and, until it is, a button that goes where it gets done. It never closes by itself.
#include "store/Store.h"
#include "windows/WindowServices.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarnwick {

class ModelOffer;
class Poller;
class TriggerPicker;

class WelcomeView : public QWidget {
public:
    static constexpr int windowWidth = 460;

    WelcomeView(Store& store, WindowServices services, QWidget* parent = nullptr);
    ~WelcomeView() override;

    bool trusted() const { return trusted_; }
    // Re-reads the permission and the sign-in, and redraws the steps.
    void refresh();

    struct StepWidgets {
        QLabel* icon;
        QLabel* title;
        QLabel* detail;
        QPushButton* open;
        bool done;
    };
    const StepWidgets& step(int number) const { return steps_.at(number - 1); }
    // Under the last step: which shortcut replaced a taken default, and the dictation picker
    // when the shortcut cannot be registered.
    QLabel* shortcutNote() const { return shortcutNote_; }
    TriggerPicker* picker() const { return picker_; }
    // Below the steps: the Whisper model recommended for this computer, while PocketSphinx is in use.
    ModelOffer* modelOffer() const { return modelOffer_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void addStep(QVBoxLayout* layout, int number, const QString& title);
    void drawSteps();
    void poll();
    void fitHeight();

    Store& store_;
    WindowServices services_;
    Subscription storeObserver_, accountObserver_, hotkeyObserver_;
    QLabel* shortcutNote_ = nullptr;
    std::string addProblem_;  // why the desktop did not take our shortcuts, when it did not
    TriggerPicker* picker_ = nullptr;
    ModelOffer* modelOffer_ = nullptr;
    std::unique_ptr<Poller> poller_;
    bool trusted_ = true;
    std::vector<StepWidgets> steps_;
};

}  // namespace tarnwick
