#include "platform/ManualQueue.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/KeySyms.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;
using namespace std::chrono_literals;
using Action = Hotkeys::Action;

namespace {

struct FakeSource : HotkeySource {
    std::vector<KeyCombo> grabbed;
    std::vector<std::pair<uint32_t, uint32_t>> heldByOthers;  // (keyCode, mods)
    bool watching = false, canWatch = true;
    std::vector<uint32_t> grab(const std::vector<KeyCombo>& combos) override {
        grabbed.clear();
        std::vector<uint32_t> failed;
        for (auto& c : combos) {
            if (std::count(heldByOthers.begin(), heldByOthers.end(), std::pair{c.keyCode, c.mods}))
                failed.push_back(c.id);
            else
                grabbed.push_back(c);
        }
        return failed;
    }
    bool watchModifiers(bool on) override {
        watching = on && canWatch;
        return !on || canWatch;
    }
};

struct Report {
    bool press;
    Action action;
    bool hold;
    double at;
    bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Report& r) {
    return o << (r.press ? "press " : "release ") << int(r.action) << (r.hold ? " hold @" : " @") << r.at;
}

class HotkeysTest : public ::testing::Test {
protected:
    HotkeysTest() {
        hotkeys.onPress = [this](Action a, bool hold) { reports.push_back({true, a, hold, elapsed()}); };
        hotkeys.onRelease = [this](Action a, bool hold) { reports.push_back({false, a, hold, elapsed()}); };
    }
    double elapsed() const { return std::round(std::chrono::duration<double>(queue.now() - start).count() * 1000) / 1000; }
    void modifier(uint32_t code, bool down) { source->onModifier(code, down); }

    ManualQueue queue;
    TimePoint start = queue.now();
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    Hotkeys hotkeys{queue, source};
    std::vector<Report> reports;
};

const Trigger optionSpace = Trigger::defaultDictate();
const Trigger optionShiftSpace = Trigger::defaultEdit();
// fn is no hold key here: X11 reports no event for it.
constexpr uint32_t rightCommandCode = 54, rightOptionCode = 61, leftOptionCode = 58;

TEST_F(HotkeysTest, RegistersBothCombinationsAndTheFixedOnesWithoutWatchingModifiers) {
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    EXPECT_EQ(source->grabbed, (std::vector<KeyCombo>{{1, 49, 0x0800}, {2, 49, 0x0A00}, {3, 9, 0x1800}, {4, 6, 0x1800}}));
    EXPECT_FALSE(source->watching);
    EXPECT_TRUE(hotkeys.holds().empty());
    EXPECT_TRUE(hotkeys.conflicts().empty());
}

TEST_F(HotkeysTest, CombinationPressAndReleaseReportedOnceEvenWhenRepeating) {
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    for (uint32_t id : {1u, 1u, 1u}) source->onCombo(id, true);
    source->onCombo(1, false);
    source->onCombo(3, true);
    source->onCombo(3, false);
    source->onCombo(9, true);  // not an action
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate, false, 0},
                                            {false, Action::dictate, false, 0},
                                            {true, Action::pasteLast, false, 0},
                                            {false, Action::pasteLast, false, 0}}));
}

TEST_F(HotkeysTest, RefusedCombinationsAreListedAndTheRestStillWork) {
    source->heldByOthers = {{49, 0x0800}, {6, 0x1800}};
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::dictate, optionSpace},
                                                                   {Action::exactWords, Hotkeys::exactWordsTrigger()}}));
    EXPECT_FALSE(hotkeys.isRegistered(Action::dictate));
    EXPECT_TRUE(hotkeys.isRegistered(Action::command));
    EXPECT_TRUE(hotkeys.isRegistered(Action::pasteLast));
    // A later registration starts afresh.
    source->heldByOthers.clear();
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    EXPECT_TRUE(hotkeys.conflicts().empty());
}

TEST_F(HotkeysTest, SameShortcutTwiceOrOverAFixedOneIsAConflict) {
    Trigger ctrlOptV{9, 0x1800, "V", std::nullopt};
    hotkeys.registerTriggers(optionSpace, optionSpace);
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::command, optionSpace}}));
    hotkeys.registerTriggers(ctrlOptV, optionShiftSpace);
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::pasteLast, Hotkeys::pasteLastTrigger()}}));
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightCommand), Trigger::holding(HoldKey::rightCommand));
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::command, Trigger::holding(HoldKey::rightCommand)}}));
}

TEST_F(HotkeysTest, HoldKeyReportsOnlyAfterThreshold) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightCommand), optionShiftSpace);
    EXPECT_TRUE(source->watching);
    EXPECT_EQ(source->grabbed.size(), 3u);

    modifier(rightCommandCode, true);
    queue.advance(200ms);
    modifier(rightCommandCode, false);
    queue.advance(1s);
    EXPECT_TRUE(reports.empty());

    modifier(rightCommandCode, true);
    queue.advance(299ms);
    EXPECT_TRUE(reports.empty());
    queue.advance(1ms);
    EXPECT_EQ(hotkeys.started(), std::set<HoldKey>{HoldKey::rightCommand});
    queue.advance(200ms);
    modifier(rightCommandCode, false);
    modifier(rightCommandCode, false);  // duplicate release
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate, true, 1.5}, {false, Action::dictate, true, 1.7}}));
    EXPECT_TRUE(hotkeys.started().empty());
}

TEST_F(HotkeysTest, OnlyTheLastOfQuickPressesCounts) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightCommand), optionShiftSpace);
    modifier(rightCommandCode, true);
    modifier(rightCommandCode, false);  // same instant: stamps alone would not tell these presses apart
    modifier(rightCommandCode, true);
    queue.advance(100ms);
    modifier(rightCommandCode, false);
    queue.advance(50ms);
    modifier(rightCommandCode, true);
    modifier(rightCommandCode, true);  // repeated down is the same press
    queue.advance(1s);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate, true, 0.45}}));
}

TEST_F(HotkeysTest, RightOptionIgnoresLeftOption) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightOption), Trigger::holding(HoldKey::rightControl));
    modifier(leftOptionCode, true);
    queue.advance(1s);
    modifier(leftOptionCode, false);
    EXPECT_TRUE(reports.empty());
    modifier(62, true);
    queue.advance(400ms);
    modifier(62, false);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::command, true, 1.3}, {false, Action::command, true, 1.4}}));
}

TEST_F(HotkeysTest, PausedReportsNothing) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightOption), optionShiftSpace);
    hotkeys.paused = true;
    for (uint32_t id : {2u, 3u, 4u}) {
        source->onCombo(id, true);
        source->onCombo(id, false);
    }
    modifier(rightOptionCode, true);
    queue.advance(1s);
    modifier(rightOptionCode, false);
    EXPECT_TRUE(reports.empty());
    hotkeys.paused = false;
    source->onCombo(4, true);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::exactWords, false, 1}}));
}

TEST_F(HotkeysTest, SwitchingToCombinationsStopsWatchingAndUnwatchableHoldIsAConflict) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightOption), optionShiftSpace);
    EXPECT_TRUE(source->watching);
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    EXPECT_FALSE(source->watching);
    modifier(rightOptionCode, true);
    queue.advance(1s);
    EXPECT_TRUE(reports.empty());

    source->canWatch = false;
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightOption), optionShiftSpace);
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::dictate, Trigger::holding(HoldKey::rightOption)}}));
}

TEST_F(HotkeysTest, PendingCheckDoesNothingOnceTheMonitorIsGone) {
    auto queue2 = std::make_unique<ManualQueue>();
    auto src = std::make_shared<FakeSource>();
    int presses = 0;
    {
        Hotkeys h(*queue2, src);
        h.onPress = [&](Action, bool) { ++presses; };
        h.registerTriggers(Trigger::holding(HoldKey::rightCommand), optionShiftSpace);
        src->onModifier(rightCommandCode, true);
    }
    queue2->advance(1s);
    EXPECT_EQ(presses, 0);
    EXPECT_FALSE(src->onModifier);
}

TEST(KeySyms, StoredCodesAndKeysymsRoundTrip) {
    struct Case { uint32_t code; uint32_t keysym; };
    for (auto c : {Case{9, 'v'}, Case{8, 'c'}, Case{6, 'z'}, Case{49, ' '}, Case{36, 0xff0d}, Case{53, 0xff1b},
                   Case{122, 0xffbe}, Case{80, 0xffd0}, Case{123, 0xff51}, Case{61, 0xffea}, Case{54, 0xffec},
                   Case{62, 0xffe4}, Case{58, 0xffe9}}) {
        EXPECT_EQ(keysymForKeyCode(c.code), c.keysym) << c.code;
        EXPECT_EQ(keyCodeForKeysym(c.keysym), c.code) << c.code;
    }
    EXPECT_EQ(keyCodeForKeysym('V'), 9u);
    EXPECT_EQ(keyCodeForKeysym(keysyms::level3Shift), 61u);
    EXPECT_EQ(keysymForKeyCode(63), std::nullopt);  // fn
    EXPECT_EQ(keyCodeForKeysym(0x1234567), std::nullopt);
    // Every code the trigger model names has a key.
    for (auto& t : Trigger::dictatePresets()) {
        if (!t.hold) {
            EXPECT_TRUE(keysymForKeyCode(t.keyCode));
        }
    }
}

}  // namespace

// Our copy chord lets go of the right Control the user holds and presses it again: the user
// never let go, so nothing is reported; the user's own release still stops.
TEST_F(HotkeysTest, OwnReleaseAndPressOfAHeldHoldKeyAreNotTheUsers) {
    constexpr uint32_t rightControlCode = 62;
    hotkeys.synthetic = std::make_shared<SyntheticKeys>(queue);
    hotkeys.registerTriggers(optionSpace, Trigger::holding(HoldKey::rightControl));
    modifier(rightControlCode, true);
    queue.advance(500ms);
    hotkeys.synthetic->expect(rightControlCode, false);
    hotkeys.synthetic->expect(rightControlCode, true);
    modifier(rightControlCode, false);
    modifier(rightControlCode, true);
    queue.advance(1s);
    EXPECT_EQ(hotkeys.started(), std::set<HoldKey>{HoldKey::rightControl});
    modifier(rightControlCode, false);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::command, true, 0.3}, {false, Action::command, true, 1.5}}));
}

TEST(SyntheticKeysTest, MatchesKeyAndDirectionInOrderAndForgetsStaleOnes) {
    ManualQueue queue;
    SyntheticKeys keys(queue);
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, bool>> expected;
        double wait;
        uint32_t key;
        bool down;
        bool ours;
    };
    const Case cases[] = {
        {"the release we sent", {{62, false}, {62, true}}, 0, 62, false, true},
        {"another key", {{62, false}}, 0, 61, false, false},
        {"the other direction first", {{62, false}, {62, true}}, 0, 62, true, false},
        {"nothing expected", {}, 0, 62, false, false},
        {"an expectation gone stale", {{62, false}}, 2.5, 62, false, false},
    };
    for (const auto& c : cases) {
        SyntheticKeys fresh(queue);
        for (auto [key, down] : c.expected) fresh.expect(key, down);
        queue.advance(Seconds(c.wait));
        EXPECT_EQ(fresh.consume(c.key, c.down), c.ours) << c.what;
    }
    // Each event is consumed once.
    keys.expect(62, false);
    EXPECT_TRUE(keys.consume(62, false));
    EXPECT_FALSE(keys.consume(62, false));
}
