/*
 * Offers the choice of input and of the pause that ends a recording, and runs a level meter while
 * the section is visible. The combo boxes write to the preferences; rebuild reads them back
 * together with the device list whenever either reports a change. The meter starts in showEvent
 * and stops in hideEvent or the destructor, and rebuild restarts it when the input it should
 * listen to may have changed.
 */
#include "windows/MicrophoneSection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <cmath>

namespace tarnwick {

namespace {
// Every value other than 1, 2 or 3 reads as "Never".
const char* pauseLabel(int seconds) {
    switch (seconds) {
        case 1: return "After 1 second of quiet";
        case 2: return "After 2 seconds of quiet";
        case 3: return "After 3 seconds of quiet";
        default: return "Never";
    }
}
}  // namespace

QString MicrophoneSection::missingNote(const QString& description) {
    return QStringLiteral("%1 isn't connected, so Tarnwick listens to the system default until it's back.").arg(description);
}

MicrophoneSection::MicrophoneSection(InputPreferences& preferences, speech::InputDevices& devices, QWidget* parent)
    : ui::FormSection(QStringLiteral("Microphone"),
                      QStringLiteral("Stopping by itself is for hands-free dictation: Tarnwick cleans up and pastes "
                                     "once you've been quiet that long."),
                      parent),
      preferences_(preferences),
      devices_(devices) {
    {
        QHBoxLayout* h = addRow();
        h->addWidget(new QLabel(QStringLiteral("Microphone")));
        h->addStretch(1);
        microphones_ = new QComboBox;
        microphones_->setObjectName("microphone");
        microphones_->setMinimumWidth(240);
        // Keeps a long device description from widening the box; the minimum width above sets its
        // size instead.
        microphones_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // activated fires only for a choice made by the user, so filling the list in rebuild never
        // writes a preference.
        connect(microphones_, &QComboBox::activated, this,
                [this](int i) { preferences_.setMicrophone(microphones_->itemData(i).toString().toStdString()); });
        h->addWidget(microphones_);
    }
    {
        QHBoxLayout* h = addRow();
        h->addWidget(new QLabel(QStringLiteral("Input level")));
        h->addStretch(1);
        meter_ = new QProgressBar;
        meter_->setObjectName("microphoneLevel");
        meter_->setRange(0, 100);
        meter_->setValue(0);
        meter_->setTextVisible(false);
        meter_->setFixedWidth(240);
        meter_->setMaximumHeight(10);
        meter_->setToolTip(QStringLiteral("Speak to try the microphone"));
        h->addWidget(meter_);
    }
    note_ = ui::caption(QString());
    note_->setObjectName("microphoneNote");
    noteRow_ = addRow(note_);
    {
        QHBoxLayout* h = addRow();
        h->addWidget(new QLabel(QStringLiteral("Stop by itself")));
        h->addStretch(1);
        autoStop_ = new QComboBox;
        autoStop_->setObjectName("autoStop");
        for (int seconds : InputPreferences::autoStopChoices)
            autoStop_->addItem(QString::fromLatin1(pauseLabel(seconds)), seconds);
        connect(autoStop_, &QComboBox::activated, this,
                [this](int i) { preferences_.setAutoStopSeconds(autoStop_->itemData(i).toInt()); });
        h->addWidget(autoStop_);
    }
    // Connected once all widgets exist, because rebuild uses both combo boxes and the note.
    devicesWatch_ = devices_.observe([this] { rebuild(); });
    preferencesWatch_ = preferences_.changed.connect([this] { rebuild(); });
    rebuild();
}

// The meter's callback writes to a widget of this section, so it must not go on running after the
// section is gone.
MicrophoneSection::~MicrophoneSection() {
    if (metering_) devices_.stopMeter();
}

void MicrophoneSection::rebuild() {
    const QString chosen = QString::fromStdString(preferences_.microphone());
    const bool wasMissing = chosenIsMissing_;
    // Has to be read before the list is cleared. It is empty on the first call, when metering is
    // still off.
    const QString meteredBefore = microphones_->currentData().toString();
    {
        // Clearing and refilling would otherwise announce selections that nobody made.
        QSignalBlocker block(microphones_);
        microphones_->clear();
        // An empty name stands for the system default, both as item data here and in restartMeter.
        microphones_->addItem(QStringLiteral("System default"), QString());
        for (const auto& d : devices_.list())
            microphones_->addItem(QString::fromStdString(d.description), QString::fromStdString(d.name));
        int index = microphones_->findData(chosen);
        chosenIsMissing_ = index < 0;
        if (chosenIsMissing_) {
            // Keep the choice visible (and chosen) while its device is away.
            microphones_->addItem(chosen + QStringLiteral(" (not connected)"), chosen);
            index = microphones_->count() - 1;
        }
        microphones_->setCurrentIndex(index);
    }
    note_->setText(chosenIsMissing_ ? missingNote(chosen) : QString());
    // Hides the whole row, so no blank one remains while the input is connected.
    noteRow_->setVisible(chosenIsMissing_);

    {
        QSignalBlocker block(autoStop_);
        // A stored value that is not among the choices gives -1 from findData and selects the
        // first entry; the stored value stays as it is.
        autoStop_->setCurrentIndex(std::max(0, autoStop_->findData(preferences_.autoStopSeconds())));
    }
    // Comparing names is not enough: an unplugged input keeps its name as the selected data, so
    // only the missing flag tells that it went or came back. Other changes, such as a new pause,
    // leave the meter running.
    if (metering_ && (meteredBefore != microphones_->currentData().toString() || wasMissing != chosenIsMissing_))
        restartMeter();
}

// Also called while a meter is already running, without a stopMeter in between.
void MicrophoneSection::restartMeter() {
    meter_->setValue(0);
    // What dictation would hear: the chosen input, or the default while it is missing.
    std::string name = chosenIsMissing_ ? std::string() : preferences_.microphone();
    // The level is scaled to the bar's range of 0 to 100, so 0.426 shows as 43.
    devices_.startMeter(name, [this](float level) { meter_->setValue(int(std::lround(level * 100))); });
    metering_ = true;
}

void MicrophoneSection::showEvent(QShowEvent* e) {
    ui::FormSection::showEvent(e);
    restartMeter();
}

void MicrophoneSection::hideEvent(QHideEvent* e) {
    ui::FormSection::hideEvent(e);
    if (metering_) devices_.stopMeter();
    // Cleared so that a later rebuild does not start the meter on a hidden page and the destructor
    // does not stop it twice.
    metering_ = false;
    meter_->setValue(0);
}

}  // namespace tarnwick
