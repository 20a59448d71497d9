#include "engine/AutoStop.h"
#include "platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// One step of a recording: listening on/off, a level, or time passing (seconds).
struct Step {
    enum Kind { listen, quiet, speech, wait } kind;
    double seconds = 0;
};

struct Case {
    const char* what;
    int pause;  // the chosen pause; 0 is off
    std::vector<Step> steps;
    int stops;
};

TEST(AutoStop, EndsARecordingAfterThePauseThatFollowsSpeech) {
    using S = Step;
    const Case cases[] = {
        {"speech then the full pause", 2, {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 2.0}}, 1},
        {"a shorter pause does not stop", 2, {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 1.9}}, 0},
        {"speech again restarts the pause",
         2,
         {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 1.5}, {S::speech}, {S::quiet}, {S::wait, 1.5}},
         0},
        {"…and the new pause stops it",
         2,
         {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 1.5}, {S::speech}, {S::quiet}, {S::wait, 2.0}},
         1},
        {"quiet levels keep the first pause's start",
         1,
         {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 0.5}, {S::quiet}, {S::wait, 0.5}},
         1},
        {"silence before any speech never stops", 1, {{S::listen}, {S::quiet}, {S::wait, 30}}, 0},
        {"off", 0, {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 30}}, 0},
        {"the recording ended first", 3, {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 1}, {S::listen}, {S::wait, 5}}, 0},
        {"levels while not listening count for nothing", 1, {{S::speech}, {S::quiet}, {S::wait, 5}}, 0},
        {"one stop per pause", 1, {{S::listen}, {S::speech}, {S::quiet}, {S::wait, 1}, {S::quiet}, {S::wait, 5}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualQueue queue;
        int stops = 0;
        bool listening = false;
        AutoStop autoStop(
            queue, [&] { return c.pause; }, [&] { ++stops; });
        for (const auto& s : c.steps) {
            switch (s.kind) {
                case Step::listen:
                    listening = !listening;
                    autoStop.setListening(listening);
                    break;
                case Step::quiet: autoStop.level(0.05f); break;
                case Step::speech: autoStop.level(0.6f); break;
                case Step::wait: queue.advance(Seconds(s.seconds)); break;
            }
        }
        EXPECT_EQ(stops, c.stops);
    }
}

TEST(AutoStop, DoesNothingOnceGone) {
    ManualQueue queue;
    int stops = 0;
    {
        AutoStop autoStop(
            queue, [] { return 1; }, [&] { ++stops; });
        autoStop.setListening(true);
        autoStop.level(0.9f);
        autoStop.level(0.0f);
    }
    queue.advance(Seconds(5));
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace tarnwick
