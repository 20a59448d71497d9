/*
 * Checks that input settings are validated on the way in and on the way out of Defaults, and that
 * absent or unusable values fall back to a default. Values are often read back through a second
 * Defaults object, which shows that they went further than the first object's memory.
 */
#include "fakes/Fakes.h"
#include "store/InputPreferences.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(InputPreferences, MicrophoneByNameAndTheSystemDefault) {
    TempHome home;
    Defaults defaults;
    InputPreferences input(defaults);
    int changes = 0;
    auto sub = input.changed.connect([&] { ++changes; });
    EXPECT_EQ(input.microphone(), "");
    input.setMicrophone("alsa_input.usb-Headset-00.mono-fallback");
    EXPECT_EQ(Defaults().string("microphone"), "alsa_input.usb-Headset-00.mono-fallback");
    Defaults reread;
    EXPECT_EQ(InputPreferences(reread).microphone(), "alsa_input.usb-Headset-00.mono-fallback");
    input.setMicrophone("");
    // Choosing the system default removes the key instead of storing an empty name.
    EXPECT_FALSE(Defaults().contains("microphone"));
    // Two setter calls give two signals; reading gives none.
    EXPECT_EQ(changes, 2);
}

TEST(InputPreferences, AutoStopIsOneOfTheOfferedPauses) {
    TempHome home;
    Defaults defaults;
    InputPreferences input(defaults);
    EXPECT_EQ(input.autoStopSeconds(), 0) << "off by default";
    // Only the integers 1 to 3 pass. 4 and -1 are not clamped to the nearest choice, 2.5 is not
    // rounded and "2" is not parsed: all of them read as 0.
    const std::pair<nlohmann::json, int> stored[] = {
        {1, 1}, {2, 2}, {3, 3}, {0, 0}, {4, 0}, {-1, 0}, {"2", 0}, {2.5, 0},
    };
    // Values go straight into Defaults, past the setter's own check, so it is the getter that has
    // to refuse them. It must also look afresh each time, as one object serves all the cases.
    for (const auto& [value, seconds] : stored) {
        if (value.is_number_integer()) defaults.setInteger("autoStopAfterPause", value.get<int64_t>());
        else if (value.is_string()) defaults.setString("autoStopAfterPause", value.get<std::string>());
        else defaults.setReal("autoStopAfterPause", value.get<double>());
        EXPECT_EQ(input.autoStopSeconds(), seconds) << value.dump();
    }
    // The setter refuses as well: 7 is stored as 0, not as 3.
    input.setAutoStopSeconds(7);
    EXPECT_EQ(defaults.integer("autoStopAfterPause"), 0);
    input.setAutoStopSeconds(3);
    EXPECT_EQ(Defaults().integer("autoStopAfterPause"), 3);
}

TEST(InputPreferences, SpacingAtTheCaretIsOnUntilTurnedOff) {
    TempHome home;
    Defaults defaults;
    InputPreferences input(defaults);
    EXPECT_TRUE(input.spaceBeforePaste());
    input.setSpaceBeforePaste(false);
    EXPECT_EQ(Defaults().boolean("spaceBeforePaste"), false);
    defaults.setString("spaceBeforePaste", "no");
    EXPECT_TRUE(input.spaceBeforePaste()) << "a value of another type reads as absent";
}

}  // namespace
}  // namespace tarnwick::testing
