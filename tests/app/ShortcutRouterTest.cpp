#include "app/ShortcutRouter.h"
#include "engine/EngineFakes.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::Harness;
using Action = Hotkeys::Action;

TEST(ShortcutRouting, TapKeepsListeningAndTheNextTapStops) {
    Harness h;
    shortcutRouting::press(*h.engine, Action::dictate, false);
    h.settle();
    h.advance(0.2);
    shortcutRouting::release(*h.engine, Action::dictate, false);
    EXPECT_EQ(h.phase(), Phase::listening()) << "a quick tap keeps listening";
    h.advance(2);
    shortcutRouting::press(*h.engine, Action::dictate, false);
    EXPECT_TRUE(h.phase().is(Phase::Kind::working));
    h.advance(0.1);
    shortcutRouting::release(*h.engine, Action::dictate, false);  // not listening any more: nothing
    h.settle();
    EXPECT_EQ(h.cleaner.cleans.size(), 1u);
}

TEST(ShortcutRouting, ReleaseAfterTheTapThresholdStopsStrictly) {
    const std::pair<double, bool> cases[] = {{0.45, false}, {0.4501, true}, {1.0, true}};
    for (auto [held, stops] : cases) {
        SCOPED_TRACE(held);
        Harness h;
        shortcutRouting::press(*h.engine, Action::command, false);
        h.settle();
        h.queue.advance(Seconds(held));
        shortcutRouting::release(*h.engine, Action::command, false);
        EXPECT_EQ(h.phase().is(Phase::Kind::listening), !stops);
    }
}

TEST(ShortcutRouting, HoldKeysStartNeverStopAndStopOnAnyRelease) {
    Harness h;
    shortcutRouting::press(*h.engine, Action::dictate, true);
    h.settle();
    shortcutRouting::press(*h.engine, Action::dictate, true);  // a second hold press does not stop
    EXPECT_EQ(h.phase(), Phase::listening());
    shortcutRouting::release(*h.engine, Action::dictate, true);
    EXPECT_TRUE(h.phase().is(Phase::Kind::working)) << "hold keys stop at once, however short";
}

TEST(ShortcutRouting, TheReleaseRuleIgnoresWhichShortcutStarted) {
    Harness h;
    shortcutRouting::press(*h.engine, Action::dictate, false);
    h.settle();
    h.advance(1);
    shortcutRouting::release(*h.engine, Action::command, false);
    EXPECT_TRUE(h.phase().is(Phase::Kind::working));
}

TEST(ShortcutRouting, FixedShortcutsActOnPressOnly) {
    Harness h;
    h.record(Mode::dictate, "hello there");
    h.advance(6);
    auto pastes = h.inserter.pasted.size();
    shortcutRouting::release(*h.engine, Action::pasteLast, false);
    h.settle();
    EXPECT_EQ(h.inserter.pasted.size(), pastes);
    shortcutRouting::press(*h.engine, Action::pasteLast, false);
    h.advance(1);
    EXPECT_EQ(h.inserter.pasted.size(), pastes + 1);
}

}  // namespace
}  // namespace tarnwick
