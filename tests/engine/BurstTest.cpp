// Thousands of random inputs with random timings: recordings never overlap, every completed
// run is in the history, and the engine always comes back to idle.
#include "engine/EngineFakes.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::testing {
namespace {

bool isRunResult(const Phase& p) {
    if (!p.is(Phase::Kind::done)) return false;
    return (p.message.rfind("Pasted", 0) == 0 && p.message != "Pasted again") || p.message == "Replaced selection" ||
           p.message == "Written";
}

class Burst : public ::testing::TestWithParam<unsigned> {};

TEST_P(Burst, RandomInputsNeverOverlapNorLoseARun) {
    Harness h;
    std::mt19937 rng(GetParam());
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto seconds = [&](double lo, double hi) { return Seconds(std::uniform_real_distribution<double>(lo, hi)(rng)); };
    int words = 0;

    h.engine->prepare();
    for (int step = 0; step < 3000; ++step) {
        // Fresh timings and answers for whatever the next input sets off.
        h.transcriber->startDelay = seconds(0, 0.4);
        h.transcriber->startResult = chance(0.05) ? Status(TarnwickError{"Microphone unavailable"}) : std::nullopt;
        h.transcriber->stopDelay = seconds(0, 0.4);
        h.transcriber->transcript = chance(0.1) ? "" : "words " + std::to_string(++words);
        h.cleaner.cleanDelay = chance(0.1) ? seconds(12, 20) : seconds(0, 3);
        h.cleaner.honourStop = chance(0.5);
        h.cleaner.commandDelay = seconds(0, 3);
        h.cleaner.commandAnswer =
            chance(0.2) ? Expected<std::string>(TarnwickError{"Couldn't reach Tarnwick (500)."}) : std::string("Answer");
        h.inserter.selection = chance(0.5) ? std::optional<std::string>("selected") : std::nullopt;
        h.inserter.selectionDelay = seconds(0, 0.3);
        h.inserter.pasteTime = seconds(0, 0.5);
        h.workspace.active = chance(0.2) ? std::nullopt : h.workspace.frontmost;

        switch (std::uniform_int_distribution<int>(0, 13)(rng)) {
            case 0: h.engine->press(Mode::dictate); break;
            case 1: h.engine->press(Mode::command); break;
            case 2: h.engine->holdStart(Mode::dictate); break;
            case 3: h.engine->holdStart(Mode::command); break;
            case 4: h.engine->toggle(); break;
            case 5: h.engine->stop(); break;
            case 6: h.engine->cancel(); break;
            case 7: h.engine->pasteLast(); break;
            case 8: h.engine->swapToExactWords(); break;
            case 9:
                if (chance(0.1)) h.store.setPrivateMode(!h.store.privateMode());
                if (chance(0.05)) h.trust.trusted = !h.trust.trusted;
                if (chance(0.05)) h.keychain.stored = h.keychain.stored ? std::nullopt : std::optional<std::string>("t");
                break;
            case 10: h.settle(); break;
            case 11: h.queue.advance(seconds(0, 0.2)); break;
            case 12: h.queue.advance(seconds(0, 2)); break;
            case 13: h.queue.advance(seconds(0, 14)); break;
        }
        ASSERT_EQ(h.transcriber->overlaps, 0) << "step " << step;
        ASSERT_EQ(h.transcriber->badStops, 0) << "step " << step;
        ASSERT_EQ(h.inserter.overlaps, 0) << "step " << step;
    }

    // Time runs out: the last recording is ended and everything settles.
    h.trust.trusted = true;
    h.engine->stop();
    h.queue.advance(Seconds(60));
    EXPECT_EQ(h.phase(), Phase::idle());
    EXPECT_EQ(h.transcriber->state, FakeTranscriber::State::idle);

    auto completed = std::count_if(h.phases.begin(), h.phases.end(), isRunResult);
    EXPECT_GT(completed, 20);
    EXPECT_EQ(h.store.history().size(), size_t(completed));
}

INSTANTIATE_TEST_SUITE_P(Engine, Burst, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

}  // namespace
}  // namespace tarnwick::testing
