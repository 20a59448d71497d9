/*
 * Checks the microphone and typing sections of Settings against fake input devices. The fake's
 * plug() replaces the connected inputs, and its metered list records which input the level meter
 * was last asked to follow. Preferences are tested both ways: a choice in a widget must reach
 * InputPreferences, and a change made there must show in the widget. The desktop's accessibility
 * switch is reached through a callback, so the test can hold the answer back and look at the
 * toggle before it comes.
 */
#include "WindowsFixture.h"
#include "windows/MicrophoneSection.h"
#include "windows/SettingsView.h"
#include "windows/TypingSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

namespace tarnwick::testing {
namespace {

QStringList items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// setCurrentIndex() alone doesn't emit activated, the signal for a user's pick, so it is sent by
// hand.
void choose(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

class MicrophoneSectionTest : public WindowsTest {
protected:
    MicrophoneSectionTest() : input(*defaults) {
        // Each device has a name, which is stored, and a description, which the list shows.
        devices.devices = {{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo"},
                           {"bluez_input.headset", "Headset"}};
    }
    InputPreferences input;
    FakeInputDevices devices;
};

TEST_F(MicrophoneSectionTest, SystemDefaultFirstThenTheInputsStoredByName) {
    MicrophoneSection section(input, devices);
    EXPECT_EQ(items(section.microphones()), (QStringList{"System default", "Built-in Audio Analog Stereo", "Headset"}));
    EXPECT_EQ(section.microphones()->currentIndex(), 0);
    choose(section.microphones(), 2);
    // The device's name is kept and not its position in the list, so the choice still holds when
    // other inputs come and go.
    EXPECT_EQ(input.microphone(), "bluez_input.headset");
    // A separate Defaults object reads the value, so it must have gone beyond the InputPreferences
    // used here.
    EXPECT_EQ(Defaults().string("microphone"), "bluez_input.headset");
    choose(section.microphones(), 0);
    // The system default is kept as no entry at all, not as an empty name.
    EXPECT_EQ(Defaults().contains("microphone"), false);
}

TEST_F(MicrophoneSectionTest, AMissingChoiceStaysChosenWithANote) {
    input.setMicrophone("bluez_input.headset");
    MicrophoneSection section(input, devices);
    section.show();
    EXPECT_TRUE(section.note()->text().isEmpty());
    EXPECT_EQ(devices.metered.back(), "bluez_input.headset");

    // The headset is left out of the new list while the section is showing, as if it had been
    // unplugged.
    devices.plug({{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo"}});
    // The device's description went away with it, so the entry falls back to the stored name.
    EXPECT_EQ(section.microphones()->currentText(), "bluez_input.headset (not connected)");
    EXPECT_EQ(section.note()->text(), MicrophoneSection::missingNote("bluez_input.headset"));
    // isVisibleTo() asks about the note in relation to the section, and doesn't depend on a window
    // around them.
    EXPECT_TRUE(section.note()->isVisibleTo(&section));
    EXPECT_EQ(input.microphone(), "bluez_input.headset") << "the choice survives the device going away";
    // An empty name in the fake's record stands for the system default.
    EXPECT_EQ(devices.metered.back(), "") << "the meter shows what dictation hears: the default";

    // With the headset back, the entry, the note and the meter must all recover without the user
    // choosing again.
    devices.plug({{"alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo"}, {"bluez_input.headset", "Headset"}});
    EXPECT_EQ(section.microphones()->currentText(), "Headset");
    EXPECT_FALSE(section.note()->isVisibleTo(&section));
    EXPECT_EQ(devices.metered.back(), "bluez_input.headset");
}

TEST_F(MicrophoneSectionTest, MeterRunsOnlyWhileShown) {
    MicrophoneSection section(input, devices);
    // Building the section must not open an input; that waits until it is shown.
    EXPECT_TRUE(devices.metered.empty());
    section.show();
    ASSERT_TRUE(devices.show);
    // The fake keeps the meter's callback in show, so the test can send a level itself: 0.42
    // becomes 42 on the bar.
    devices.show(0.42f);
    EXPECT_EQ(section.meter()->value(), 42);
    section.hide();
    EXPECT_EQ(devices.metered.back(), "(stopped)");
    // The last level is cleared on stopping, so an old reading doesn't stay on the bar.
    EXPECT_EQ(section.meter()->value(), 0);
}

TEST_F(MicrophoneSectionTest, StopByItselfOffersOffAndOneToThreeSeconds) {
    MicrophoneSection section(input, devices);
    EXPECT_EQ(items(section.autoStop()),
              (QStringList{"Never", "After 1 second of quiet", "After 2 seconds of quiet", "After 3 seconds of quiet"}));
    EXPECT_EQ(section.autoStop()->currentIndex(), 0) << "off by default";
    // The index equals the number of seconds, with 0 for never, so index 2 must store 2.
    choose(section.autoStop(), 2);
    EXPECT_EQ(input.autoStopSeconds(), 2);
    // Changed from outside the section this time; the list has to follow.
    input.setAutoStopSeconds(3);
    EXPECT_EQ(section.autoStop()->currentText(), "After 3 seconds of quiet");
}

TEST_F(MicrophoneSectionTest, SpacingToggleWritesItsPreference) {
    TypingSection section(input);
    EXPECT_TRUE(section.spacing()->isChecked());
    section.spacing()->click();
    EXPECT_FALSE(input.spaceBeforePaste());
    EXPECT_EQ(Defaults().boolean("spaceBeforePaste"), false);
    input.setSpaceBeforePaste(true);
    EXPECT_TRUE(section.spacing()->isChecked());
}

// The desktop-wide switch is only turned by the user: the section reads where it stands, shows
// it, and changes it on a click only.
TEST_F(MicrophoneSectionTest, AppAccessibilityToggleShowsAndTurnsTheDesktopsSwitch) {
    struct Row {
        const char* name;
        // The callback uses the same type in both directions, so here too nothing means there is
        // no answer to give.
        std::optional<bool> desktop;  // what the desktop answers at first; nothing: no accessibility bus
        bool enabled, checked;
    };
    const Row rows[] = {
        {"off", false, true, false},
        {"on", true, true, true},
        {"no accessibility bus", std::nullopt, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Records what the section asks for: nothing is a question about the present state, true
        // or false is a request to change it.
        std::vector<std::optional<bool>> asked;
        std::function<void(std::optional<bool>)> pending;
        TypingSection section(input, [&](std::optional<bool> set, std::function<void(std::optional<bool>)> done) {
            asked.push_back(set);
            // The answer is kept instead of given at once, so the toggle can be checked while the
            // section is still waiting.
            pending = std::move(done);
        });
        ASSERT_NE(section.appAccessibility(), nullptr);
        EXPECT_FALSE(section.appAccessibility()->isEnabled()) << "usable before the desktop answered";
        ASSERT_EQ(asked, (std::vector<std::optional<bool>>{std::nullopt})) << "changed without a click";
        pending(row.desktop);
        EXPECT_EQ(section.appAccessibility()->isEnabled(), row.enabled);
        EXPECT_EQ(section.appAccessibility()->isChecked(), row.checked);
        // A disabled toggle can't be clicked, so the rest applies only where the desktop has the
        // switch.
        if (!row.enabled) continue;
        section.appAccessibility()->click();
        ASSERT_EQ(asked.size(), 2u);
        // The second request asks for the opposite of what was shown, so a switch that was on is
        // asked to go off.
        EXPECT_EQ(asked[1], !row.checked);
        // The desktop confirms the change, after which the toggle must show the new state and be
        // usable again.
        pending(!row.checked);
        EXPECT_EQ(section.appAccessibility()->isChecked(), !row.checked);
        EXPECT_TRUE(section.appAccessibility()->isEnabled());
    }
    // Built without the callback, the section leaves the toggle out instead of showing it
    // disabled.
    EXPECT_EQ(TypingSection(input).appAccessibility(), nullptr) << "a toggle with nothing behind it";
}

TEST_F(MicrophoneSectionTest, SettingsShowsTheSectionWhenGivenTheDevices) {
    auto s = services();
    // The sections are found by their controls (they have no meta-object of their own).
    EXPECT_EQ(SettingsView(*store, s).findChild<QComboBox*>("microphone"), nullptr);
    // Both pointers are set before the second window is built; the first one, built without them,
    // must have no microphone list.
    s.inputDevices = &devices;
    s.inputPreferences = &input;
    SettingsView view(*store, s);
    EXPECT_NE(view.findChild<QComboBox*>("microphone"), nullptr);
    EXPECT_NE(view.findChild<QComboBox*>("autoStop"), nullptr);
    EXPECT_NE(view.findChild<QCheckBox*>("spaceBeforePaste"), nullptr);
}

}  // namespace
}  // namespace tarnwick::testing
