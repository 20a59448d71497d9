#pragma once
// One shortcut row of the Settings window: the title, and a pop-up button that offers the
// presets, the hold keys and "Record your own shortcut…". While recording, every key press the
// program receives goes to the recorder (global shortcuts are paused through
// "recordingShortcut"), until Escape, an acceptable chord, or the row going away.
#include "platform/Notifications.h"
#include "shortcuts/Trigger.h"

#include <QWidget>
#include <functional>
#include <vector>

class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;

namespace tarnwick {

class TriggerPicker : public QWidget {
    Q_OBJECT
public:
    using Getter = std::function<Trigger()>;
    using Setter = std::function<void(Trigger)>;

    TriggerPicker(QString title, Getter get, Setter set, std::vector<Trigger> presets, NotificationCenter* notifications,
                  std::function<bool(const Trigger&)> canRegister, QWidget* parent = nullptr);
    ~TriggerPicker() override;

    bool recording() const { return recording_; }
    void startRecording();
    void stopRecording();
    // Re-reads the trigger: the button's label and the note under the row.
    void refresh();

    QPushButton* button() const { return button_; }
    QMenu* menu() const { return menu_; }
    QLabel* conflictNote() const { return note_; }

Q_SIGNALS:
    // An unacceptable key was pressed while recording.
    void beeped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Lets go of the keyboard and says recording is over, without touching the display.
    void endRecording();
    void choose(const Trigger& trigger);
    void handleKey(QKeyEvent* event);

    Getter get_;
    Setter set_;
    std::vector<Trigger> presets_;
    NotificationCenter* notifications_;
    std::function<bool(const Trigger&)> canRegister_;
    bool recording_ = false;
    bool monitoring_ = false;
    QPushButton* button_;
    QMenu* menu_;
    QLabel* note_;
    Subscription registered_;
};

}  // namespace tarnwick
