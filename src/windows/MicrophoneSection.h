#pragma once
// Settings → Microphone: which input dictation records from ("System default" first, then the
// sound server's inputs as they come and go), a live level to try it, and whether a recording
// stops by itself after a pause. The choice is stored by the input's name, so it survives the
// device being unplugged; while it is missing the system default is used and a note says so.
#include "speech/InputDevices.h"
#include "store/InputPreferences.h"
#include "windows/Form.h"

class QComboBox;
class QLabel;
class QProgressBar;

namespace tarnwick {

class MicrophoneSection : public ui::FormSection {
public:
    MicrophoneSection(InputPreferences& preferences, speech::InputDevices& devices, QWidget* parent = nullptr);
    ~MicrophoneSection() override;

    // The note under the list while the chosen input is not connected, else empty.
    static QString missingNote(const QString& description);

    QComboBox* microphones() const { return microphones_; }
    QComboBox* autoStop() const { return autoStop_; }
    QProgressBar* meter() const { return meter_; }
    QLabel* note() const { return note_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void rebuild();
    void restartMeter();

    InputPreferences& preferences_;
    speech::InputDevices& devices_;
    QComboBox* microphones_;
    QProgressBar* meter_;
    QLabel* note_;
    QWidget* noteRow_;
    QComboBox* autoStop_;
    Subscription devicesWatch_;
    Subscription preferencesWatch_;
    bool metering_ = false;
    bool chosenIsMissing_ = false;
};

}  // namespace tarnwick
