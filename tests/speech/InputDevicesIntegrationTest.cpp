// The microphone choice against the test desktop's sound server: inputs listed as they come and
// go, a chosen input that is missing replaced by the default, and the level of a live input.
#include "fakes/Fakes.h"
#include "fakes/Program.h"
#include "platform/ManualQueue.h"
#include "speech/PulseAudioDevices.h"
#include "speech/PulseAudioSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tarnwick::speech {
namespace {

using testing::runProgram;

// A macro because GTEST_SKIP and ASSERT_TRUE return from the function they stand in; inside a
// helper they would leave the helper and the test would run on. A run without the test services is
// skipped, but services without a sound server are a failure.
#define REQUIRE_PULSE()                                                                            \
    do {                                                                                           \
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/test-services"; \
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_PULSE")) << "the sound server did not start";       \
    } while (0)

bool listed(const std::vector<InputDevice>& devices, const std::string& name) {
    return std::any_of(devices.begin(), devices.end(), [&](const InputDevice& d) { return d.name == name; });
}

// An input of its own (a remapped copy of the virtual microphone), removed at the end.
struct ExtraInput {
    // The module index that pactl printed on loading, needed to unload it again; empty when there
    // is nothing to unload.
    std::string module;
    explicit ExtraInput(const std::string& name) {
        auto r = runProgram("pactl", {"load-module", "module-remap-source", "source_name=" + name, "master=vmic.monitor",
                                      "source_properties=device.description=Headset"});
        // EXPECT rather than ASSERT, because a constructor can't use the returning kind. After a
        // failed load with no output `module` stays empty and remove() does nothing.
        EXPECT_EQ(r.status, 0) << r.err;
        module = r.out.substr(0, r.out.find('\n'));
    }
    void remove() {
        if (!module.empty()) runProgram("pactl", {"unload-module", module});
        // Clearing makes a second call harmless: the list test removes the input by hand, and the
        // destructor calls this again.
        module.clear();
    }
    ~ExtraInput() { remove(); }
};

TEST(InputDevices, ListFollowsInputsComingAndGoing) {
    REQUIRE_PULSE();
    ManualQueue queue;
    PulseAudioDevices devices(queue);
    int changes = 0;
    auto sub = devices.observe([&] { ++changes; });
    auto before = devices.list();
    EXPECT_TRUE(listed(before, "vmic.monitor")) << "the default input is offered even as a monitor";
    EXPECT_FALSE(listed(before, "tarnwick_headset"));

    ExtraInput headset("tarnwick_headset");
    // Waits for a change notice as well as the new entry. Looking at the list alone would pass
    // even if observers were never told.
    ASSERT_TRUE(queue.waitUntil([&] { return changes > 0 && listed(devices.list(), "tarnwick_headset"); }));
    auto now = devices.list();
    auto it = std::find_if(now.begin(), now.end(), [](const InputDevice& d) { return d.name == "tarnwick_headset"; });
    ASSERT_NE(it, now.end());
    EXPECT_EQ(it->description, "Headset");

    // Reset so that notices from plugging in don't count for the removal.
    changes = 0;
    headset.remove();
    ASSERT_TRUE(queue.waitUntil([&] { return changes > 0 && !listed(devices.list(), "tarnwick_headset"); }));
}

TEST(InputDevices, ChosenInputMissingFallsBackToTheDefault) {
    REQUIRE_PULSE();
    std::string chosen = "tarnwick_usb_mic";
    // The source gets a function, not a name, and the lambda reads `chosen` by reference. Changing
    // the variable is therefore enough to affect the next open().
    PulseAudioSource source(std::function<std::string()>([&] { return chosen; }));

    auto opened = source.open();
    ASSERT_TRUE(opened) << opened.error().description();
    EXPECT_EQ(opened.value().name, "vmic.monitor");
    // Names the input that was wanted but missing, so a caller can tell a fallback from a normal
    // open; it is empty again after an open that got what was asked for.
    EXPECT_EQ(source.fellBackFrom(), "tarnwick_usb_mic");

    // Plugged in: the next recording uses it, without a restart.
    ExtraInput mic("tarnwick_usb_mic");
    opened = source.open();
    ASSERT_TRUE(opened) << opened.error().description();
    EXPECT_EQ(opened.value().name, "tarnwick_usb_mic");
    EXPECT_EQ(source.fellBackFrom(), "");

    // An empty name asks for the default, so landing on vmic.monitor here doesn't count as a
    // fallback, unlike in the first step.
    chosen = "";  // the system default
    opened = source.open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value().name, "vmic.monitor");
    EXPECT_EQ(source.fellBackFrom(), "");
}

TEST(InputDevices, MeterShowsTheInputsLevel) {
    REQUIRE_PULSE();
    testing::TempHome scratch;
    auto tone = (scratch.root() / "tone.wav").string();
    // Generates 1.5 seconds of a 440 Hz stereo tone at half volume, with no input file (-n).
    ASSERT_EQ(runProgram("sox", {"-n", "-r", "48000", "-c", "2", tone, "synth", "1.5", "sine", "440", "vol", "0.5"}).status,
              0);
    ManualQueue queue;
    PulseAudioDevices devices(queue);
    float loudest = 0;
    int readings = 0;
    // The empty name means the default input, the monitor of "vmic". What paplay plays into that
    // sink below therefore comes back as microphone sound.
    devices.startMeter("", [&](float level) {
        loudest = std::max(loudest, level);
        ++readings;
    });
    EXPECT_EQ(runProgram("paplay", {"-d", "vmic", tone}).status, 0);
    EXPECT_TRUE(queue.waitUntil([&] { return loudest > 0.5f; }));
    devices.stopMeter();
    // Readings queued before the stop are delivered first, so they can't be mistaken for late ones
    // in the count that follows.
    queue.drain();
    int after = readings;
    // The condition can't come true, so this simply runs the queue for 0.3 seconds; its result is
    // ignored on purpose.
    queue.waitUntil([] { return false; }, Seconds(0.3));
    EXPECT_EQ(readings, after) << "no level arrives once the meter stopped";
}

}  // namespace
}  // namespace tarnwick::speech
