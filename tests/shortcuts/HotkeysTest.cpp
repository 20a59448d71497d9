/*
 * Drives Hotkeys without a display or real time: a fake source delivers key events and a
 * hand-driven queue moves the clock. registerTriggers() hands combinations to the source and turns
 * modifier watching on for hold keys; events then come back through onCombo and onModifier, and
 * Hotkeys answers through onPress and onRelease, which the fixture records with their time. A hold
 * key counts once it has been down for 300 ms, so those tests advance the queue between events.
 * The last tests cover the keysym mapping and SyntheticKeys, which tells the program's own key
 * events from the user's.
 */
#include "platform/ManualQueue.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/KeySyms.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;
using namespace std::chrono_literals;
using Action = Hotkeys::Action;

namespace {

// Tests set heldByOthers and canWatch before registering to make the source refuse, and read
// grabbed and watching afterwards to see what Hotkeys asked for.
struct FakeSource : HotkeySource {
    std::vector<KeyCombo> grabbed;
    std::vector<Chord> heldByOthers;
    bool watching = false, canWatch = true;
    std::vector<uint32_t> grab(const std::vector<KeyCombo>& combos) override {
        // Each call replaces the previous set, so grabbed shows the latest registration and not a
        // sum of them.
        grabbed.clear();
        std::vector<uint32_t> failed;
        for (auto& c : combos) {
            if (std::count(heldByOthers.begin(), heldByOthers.end(), c.chord)) failed.push_back(c.id);
            else grabbed.push_back(c);
        }
        return failed;
    }
    bool watchModifiers(bool on) override {
        // Turning the watch off succeeds even when canWatch is false; turning it on then fails and
        // leaves watching false.
        watching = on && canWatch;
        return !on || canWatch;
    }
};

// Equality covers all four fields, the time included, so a report at the wrong moment fails a test
// just as a wrong action does.
struct Report {
    bool press;
    Action action;
    bool hold;
    double at;
    bool operator==(const Report&) const = default;
};
// GoogleTest prints reports through this when a comparison fails, for example "press 1 hold @1.5".
std::ostream& operator<<(std::ostream& o, const Report& r) {
    return o << (r.press ? "press " : "release ") << int(r.action) << (r.hold ? " hold @" : " @") << r.at;
}

class HotkeysTest : public ::testing::Test {
protected:
    HotkeysTest() {
        hotkeys.onPress = [this](Action a, bool hold) { reports.push_back({true, a, hold, elapsed()}); };
        hotkeys.onRelease = [this](Action a, bool hold) { reports.push_back({false, a, hold, elapsed()}); };
    }
    // Seconds since the fixture was built, rounded to whole milliseconds so that they compare
    // equal to literals such as 0.45 despite floating-point error.
    double elapsed() const { return std::round(std::chrono::duration<double>(queue.now() - start).count() * 1000) / 1000; }
    // Goes through the callback Hotkeys put on the source, so a hotkeys object must be alive;
    // calling an empty std::function throws.
    void modifier(ModifierKey key, bool down) { source->onModifier(key, down); }

    // The order of these members matters: hotkeys takes the queue and the source when it is built,
    // and being declared after them it is destroyed before them.
    ManualQueue queue;
    TimePoint start = queue.now();
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    Hotkeys hotkeys{queue, source};
    std::vector<Report> reports;
};

// The defaults on this desktop are Alt+Space and Alt+Shift+Space, as the first test's list of
// grabbed chords shows.
const Trigger optionSpace = Trigger::defaultDictate();
const Trigger optionShiftSpace = Trigger::defaultEdit();
// fn is no hold key here: X11 reports no event for it.
constexpr ModifierKey rightSuperKey{Modifier::super, Side::right}, rightAltKey{Modifier::alt, Side::right},
    leftAltKey{Modifier::alt, Side::left}, rightCtrlKey{Modifier::ctrl, Side::right};
const Chord altSpace{XKB_KEY_space, Modifier::alt}, altShiftSpace{XKB_KEY_space, Modifier::alt | Modifier::shift},
    ctrlAltV{XKB_KEY_v, Modifier::ctrl | Modifier::alt}, ctrlAltZ{XKB_KEY_z, Modifier::ctrl | Modifier::alt};

TEST_F(HotkeysTest, RegistersBothCombinationsAndTheFixedOnesWithoutWatchingModifiers) {
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    // The caller passes just the first two; ids 3 and 4 are the fixed chords that
    // registerTriggers() adds itself.
    EXPECT_EQ(source->grabbed, (std::vector<KeyCombo>{{1, altSpace}, {2, altShiftSpace}, {3, ctrlAltV}, {4, ctrlAltZ}}));
    EXPECT_FALSE(source->watching);
    EXPECT_TRUE(hotkeys.holds().empty());
    EXPECT_TRUE(hotkeys.conflicts().empty());
}

TEST_F(HotkeysTest, CombinationPressAndReleaseReportedOnceEvenWhenRepeating) {
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    // A held key repeats its down event. Three downs and one up must give one press and one
    // release, or dictation would start again while the key is held.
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
    // Two of the four chords are refused, one chosen by the caller and one fixed, so both kinds
    // are seen to end up in the conflicts.
    source->heldByOthers = {altSpace, ctrlAltZ};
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
    Trigger ctrlOptV{ctrlAltV, std::nullopt};
    // When two actions want the same trigger the earlier one keeps it: dictate wins over command
    // here.
    hotkeys.registerTriggers(optionSpace, optionSpace);
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::command, optionSpace}}));
    // A chosen trigger also wins over a fixed one. Dictate takes Ctrl+Alt+V, and the conflict is
    // reported for pasteLast.
    hotkeys.registerTriggers(ctrlOptV, optionShiftSpace);
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::pasteLast, Hotkeys::pasteLastTrigger()}}));
    // The same rule holds for hold keys, which are not grabbed as combinations, so the source's
    // refusals cannot be what finds this clash.
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightSuper), Trigger::holding(HoldKey::rightSuper));
    EXPECT_EQ(hotkeys.conflicts(),
              (std::vector<Hotkeys::Conflict>{{Action::command, Trigger::holding(HoldKey::rightSuper)}}));
}

TEST_F(HotkeysTest, HoldKeyReportsOnlyAfterThreshold) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightSuper), optionShiftSpace);
    EXPECT_TRUE(source->watching);
    // The hold key is not grabbed as a combination, which leaves edit and the two fixed ones.
    EXPECT_EQ(source->grabbed.size(), 3u);

    modifier(rightSuperKey, true);
    // Released 100 ms short of the threshold. The further second runs past the moment the check
    // was due and shows that the early release made it void.
    queue.advance(200ms);
    modifier(rightSuperKey, false);
    queue.advance(1s);
    EXPECT_TRUE(reports.empty());

    // This press starts at 1.2 s. Nothing may come at 299 ms; the next millisecond reaches the
    // threshold, so the press is stamped 1.5 s and the release 200 ms later 1.7 s.
    modifier(rightSuperKey, true);
    queue.advance(299ms);
    EXPECT_TRUE(reports.empty());
    queue.advance(1ms);
    EXPECT_EQ(hotkeys.started(), std::set<HoldKey>{HoldKey::rightSuper});
    queue.advance(200ms);
    modifier(rightSuperKey, false);
    modifier(rightSuperKey, false);  // duplicate release
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate, true, 1.5}, {false, Action::dictate, true, 1.7}}));
    EXPECT_TRUE(hotkeys.started().empty());
}

TEST_F(HotkeysTest, OnlyTheLastOfQuickPressesCounts) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightSuper), optionShiftSpace);
    // Three presses start at 0, 0 and 0.15 s. The checks of the first two fall due at 0.3 s, when
    // the key is down again from the third press, so looking at the key's state alone would report
    // too early. The third press counts from its own start: 0.15 + 0.3 = 0.45 s.
    modifier(rightSuperKey, true);
    modifier(rightSuperKey, false);  // same instant: stamps alone would not tell these presses apart
    modifier(rightSuperKey, true);
    queue.advance(100ms);
    modifier(rightSuperKey, false);
    queue.advance(50ms);
    modifier(rightSuperKey, true);
    modifier(rightSuperKey, true);  // repeated down is the same press
    queue.advance(1s);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate, true, 0.45}}));
}

TEST_F(HotkeysTest, RightOptionIgnoresLeftOption) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightAlt), Trigger::holding(HoldKey::rightCtrl));
    // Left Alt is held well past the threshold, so its side is the sole reason for the silence.
    // Right Ctrl then goes down at 1 s and reports at 1.3 s.
    modifier(leftAltKey, true);
    queue.advance(1s);
    modifier(leftAltKey, false);
    EXPECT_TRUE(reports.empty());
    modifier(rightCtrlKey, true);
    queue.advance(400ms);
    modifier(rightCtrlKey, false);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::command, true, 1.3}, {false, Action::command, true, 1.4}}));
}

TEST_F(HotkeysTest, PausedReportsNothing) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightAlt), optionShiftSpace);
    // Pausing has to silence both paths, the combinations and the hold key; the latter is held for
    // a full second, long enough to count otherwise.
    hotkeys.paused = true;
    for (uint32_t id : {2u, 3u, 4u}) {
        source->onCombo(id, true);
        source->onCombo(id, false);
    }
    modifier(rightAltKey, true);
    queue.advance(1s);
    modifier(rightAltKey, false);
    EXPECT_TRUE(reports.empty());
    hotkeys.paused = false;
    // The registration outlives the pause: the combination works again at once, without a new call
    // to registerTriggers().
    source->onCombo(4, true);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::exactWords, false, 1}}));
}

TEST_F(HotkeysTest, SwitchingToCombinationsStopsWatchingAndUnwatchableHoldIsAConflict) {
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightAlt), optionShiftSpace);
    EXPECT_TRUE(source->watching);
    hotkeys.registerTriggers(optionSpace, optionShiftSpace);
    EXPECT_FALSE(source->watching);
    // The fake still delivers the event although watching is off. Hotkeys must ignore it, since no
    // registered trigger uses a hold key any more.
    modifier(rightAltKey, true);
    queue.advance(1s);
    EXPECT_TRUE(reports.empty());

    // From here watchModifiers(true) returns false, and the hold trigger that depends on it must
    // be listed as a conflict instead of silently doing nothing.
    source->canWatch = false;
    hotkeys.registerTriggers(Trigger::holding(HoldKey::rightAlt), optionShiftSpace);
    EXPECT_EQ(hotkeys.conflicts(), (std::vector<Hotkeys::Conflict>{{Action::dictate, Trigger::holding(HoldKey::rightAlt)}}));
}

TEST_F(HotkeysTest, PendingCheckDoesNothingOnceTheMonitorIsGone) {
    // This test has its own queue and source because both must outlive the Hotkeys object in the
    // inner scope.
    auto queue2 = std::make_unique<ManualQueue>();
    auto src = std::make_shared<FakeSource>();
    int presses = 0;
    {
        Hotkeys h(*queue2, src);
        h.onPress = [&](Action, bool) { ++presses; };
        h.registerTriggers(Trigger::holding(HoldKey::rightSuper), optionShiftSpace);
        // Leaves a threshold check waiting in the queue when the scope ends and destroys h.
        src->onModifier(rightSuperKey, true);
    }
    // Runs past the 300 ms at which the check was due. It must notice that its object is gone and
    // touch nothing of it.
    queue2->advance(1s);
    EXPECT_EQ(presses, 0);
    // The source lives on, so the destructor has to clear its callback; otherwise the next key
    // event would call into a destroyed object.
    EXPECT_FALSE(src->onModifier);
}

// The modifier keys as the raw key events name them: Meta, AltGr and Mode_switch are Alt on
// their side; other keys are no modifier.
TEST(KeySyms, ModifierKeysFromKeysyms) {
    struct Case {
        const char* name;
        uint32_t keysym;
        std::optional<ModifierKey> key;
    };
    const Case cases[] = {
        {"Control_L", XKB_KEY_Control_L, ModifierKey{Modifier::ctrl, Side::left}},
        {"Control_R", XKB_KEY_Control_R, ModifierKey{Modifier::ctrl, Side::right}},
        {"Shift_L", XKB_KEY_Shift_L, ModifierKey{Modifier::shift, Side::left}},
        {"Shift_R", XKB_KEY_Shift_R, ModifierKey{Modifier::shift, Side::right}},
        {"Alt_L", XKB_KEY_Alt_L, ModifierKey{Modifier::alt, Side::left}},
        {"Meta_L", XKB_KEY_Meta_L, ModifierKey{Modifier::alt, Side::left}},
        {"Alt_R", XKB_KEY_Alt_R, ModifierKey{Modifier::alt, Side::right}},
        {"Meta_R", XKB_KEY_Meta_R, ModifierKey{Modifier::alt, Side::right}},
        {"ISO_Level3_Shift", XKB_KEY_ISO_Level3_Shift, ModifierKey{Modifier::alt, Side::right}},
        {"Mode_switch", XKB_KEY_Mode_switch, ModifierKey{Modifier::alt, Side::right}},
        {"Super_L", XKB_KEY_Super_L, ModifierKey{Modifier::super, Side::left}},
        {"Super_R", XKB_KEY_Super_R, ModifierKey{Modifier::super, Side::right}},
        {"v", XKB_KEY_v, std::nullopt},
        {"Caps_Lock", XKB_KEY_Caps_Lock, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(modifierKeyForKeysym(c.keysym), c.key) << c.name;
    // Every hold key but fn is one of them; fn has no key event here.
    EXPECT_EQ(modifierKey(HoldKey::rightAlt), modifierKeyForKeysym(XKB_KEY_Alt_R));
    EXPECT_EQ(modifierKey(HoldKey::rightSuper), modifierKeyForKeysym(XKB_KEY_Super_R));
    EXPECT_EQ(modifierKey(HoldKey::rightCtrl), modifierKeyForKeysym(XKB_KEY_Control_R));
    EXPECT_EQ(modifierKey(HoldKey::fn), std::nullopt);
    // keysymOf() gives the left-hand key of each modifier, so mapping it back must return the same
    // modifier on the left side.
    for (Modifier m : allModifiers) EXPECT_EQ(modifierKeyForKeysym(keysymOf(m)), (ModifierKey{m, Side::left}));
}

}  // namespace

// Our copy chord lets go of the right Control the user holds and presses it again: the user
// never let go, so nothing is reported; the user's own release still stops.
TEST_F(HotkeysTest, OwnReleaseAndPressOfAHeldHoldKeyAreNotTheUsers) {
    hotkeys.synthetic = std::make_shared<SyntheticKeys>(queue);
    hotkeys.registerTriggers(optionSpace, Trigger::holding(HoldKey::rightCtrl));
    modifier(rightCtrlKey, true);
    queue.advance(500ms);
    // The expectations are entered before the events arrive and in the order they will come,
    // release first.
    hotkeys.synthetic->expect(rightCtrlKey, false);
    hotkeys.synthetic->expect(rightCtrlKey, true);
    modifier(rightCtrlKey, false);
    modifier(rightCtrlKey, true);
    // Had the pair been taken for the user's, there would be a release at 0.5 s and, with the key
    // down again, a new press at 0.8 s. This second gives such a press time to show.
    queue.advance(1s);
    EXPECT_EQ(hotkeys.started(), std::set<HoldKey>{HoldKey::rightCtrl});
    // Both expectations are used up by now, so this release at 1.5 s is the user's and ends the
    // hold.
    modifier(rightCtrlKey, false);
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::command, true, 0.3}, {false, Action::command, true, 1.5}}));
}

TEST(SyntheticKeysTest, MatchesKeyAndDirectionInOrderAndForgetsStaleOnes) {
    ManualQueue queue;
    SyntheticKeys keys(queue);
    struct Case {
        const char* what;
        std::vector<std::pair<ModifierKey, bool>> expected;
        double wait;
        ModifierKey key;
        bool down;
        bool ours;
    };
    // The third row expects a release and then a press. A press arriving first is not ours,
    // although one is expected later: order counts as well as key and direction. In the last row
    // the right event comes 2.5 s late, so its expectation has lapsed and the event is the user's.
    const Case cases[] = {
        {"the release we sent", {{rightCtrlKey, false}, {rightCtrlKey, true}}, 0, rightCtrlKey, false, true},
        {"another key", {{rightCtrlKey, false}}, 0, rightAltKey, false, false},
        {"the other direction first", {{rightCtrlKey, false}, {rightCtrlKey, true}}, 0, rightCtrlKey, true, false},
        {"nothing expected", {}, 0, rightCtrlKey, false, false},
        {"an expectation gone stale", {{rightCtrlKey, false}}, 2.5, rightCtrlKey, false, false},
    };
    for (const auto& c : cases) {
        // A new object for each row keeps unmatched expectations of one row from answering for the
        // next. The queue is shared and its clock runs on, which does no harm because expectations
        // are entered after it has moved.
        SyntheticKeys fresh(queue);
        for (auto [key, down] : c.expected) fresh.expect(key, down);
        queue.advance(Seconds(c.wait));
        EXPECT_EQ(fresh.consume(c.key, c.down), c.ours) << c.what;
    }
    // Each event is consumed once.
    keys.expect(rightCtrlKey, false);
    EXPECT_TRUE(keys.consume(rightCtrlKey, false));
    EXPECT_FALSE(keys.consume(rightCtrlKey, false));
}
