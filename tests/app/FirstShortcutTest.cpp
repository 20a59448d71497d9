#include "app/FirstShortcut.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick {
namespace {

// A desktop where some combinations are held by other programs (the window manager's
// Alt+Space window menu, say).
struct BusyDesktop : HotkeySource {
    std::vector<Chord> taken;
    std::vector<uint32_t> grab(const std::vector<KeyCombo>& combos) override {
        std::vector<uint32_t> failed;
        for (auto& c : combos)
            if (std::count(taken.begin(), taken.end(), c.chord)) failed.push_back(c.id);
        return failed;
    }
    bool watchModifiers(bool) override { return watches; }
    bool watches = true;
};

const Trigger optionSpace = Trigger::defaultDictate();
const Trigger controlOptionSpace = Trigger::pressing(XKB_KEY_space, Modifier::ctrl | Modifier::alt);
const Trigger shiftCommandSpace = Trigger::pressing(XKB_KEY_space, Modifier::shift | Modifier::super);
const Chord altSpace = optionSpace.chord, ctrlAltSpace = controlOptionSpace.chord, shiftSuperSpace = shiftCommandSpace.chord;

TEST(FirstShortcut, TakenDefaultGivesWayToTheFirstOfferedShortcutThatRegisters) {
    using Taken = std::vector<Chord>;
    struct Case {
        const char* what;
        Taken taken;
        bool canWatch;
        std::optional<Trigger> chosen;
    };
    const Case cases[] = {
        {"the default is free", {}, true, std::nullopt},
        {"the window manager holds Alt+Space", {altSpace}, true, controlOptionSpace},
        {"and Ctrl+Alt+Space too", {altSpace, ctrlAltSpace}, true, shiftCommandSpace},
        // fn is never offered here: the right Alt comes next.
        {"every combination is held", {altSpace, ctrlAltSpace, shiftSuperSpace}, true, Trigger::holding(HoldKey::rightAlt)},
        {"nothing can be had", {altSpace, ctrlAltSpace, shiftSuperSpace}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::StoreFixture f;
        Store& store = f.open();
        auto desktop = std::make_shared<BusyDesktop>();
        desktop->taken = c.taken;
        desktop->watches = c.canWatch;
        Hotkeys hotkeys(f.queue, desktop);
        auto outcome = firstShortcut::registerAtLaunch(hotkeys, store);
        if (c.taken.empty()) {
            EXPECT_EQ(outcome, std::nullopt) << c.what;
            EXPECT_EQ(store.dictateTrigger(), optionSpace) << c.what;
            continue;
        }
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->unavailable, optionSpace) << c.what;
        EXPECT_EQ(outcome->chosen, c.chosen) << c.what;
        EXPECT_EQ(store.dictateTrigger(), c.chosen.value_or(optionSpace)) << c.what;
        EXPECT_EQ(hotkeys.isRegistered(Hotkeys::Action::dictate), c.chosen.has_value()) << c.what;
        EXPECT_TRUE(hotkeys.isRegistered(Hotkeys::Action::command)) << c.what;
        // Saved: the next launch starts with it and asks nothing.
        EXPECT_EQ(f.open().dictateTrigger(), c.chosen.value_or(optionSpace)) << c.what;
    }
}

TEST(FirstShortcut, AShortcutTheUserChoseIsNeverReplaced) {
    testing::StoreFixture f;
    Store& store = f.open();
    store.setDictateTrigger(controlOptionSpace);
    auto desktop = std::make_shared<BusyDesktop>();
    desktop->taken = {ctrlAltSpace};
    Hotkeys hotkeys(f.queue, desktop);
    EXPECT_EQ(firstShortcut::registerAtLaunch(hotkeys, store), std::nullopt);
    EXPECT_EQ(store.dictateTrigger(), controlOptionSpace);
    EXPECT_FALSE(hotkeys.isRegistered(Hotkeys::Action::dictate));
}

// fn never reaches programs on X11: offered nowhere, and a stored fn trigger is a conflict.
TEST(FirstShortcut, FnIsNeitherOfferedNorRegistered) {
    for (const auto& t : Trigger::offered(Trigger::dictatePresets())) EXPECT_NE(t.hold, HoldKey::fn);
    EXPECT_EQ(Trigger::offered(Trigger::dictatePresets()).size(), Trigger::dictatePresets().size() - 1);
    EXPECT_FALSE(Trigger::holding(HoldKey::fn).available());
    EXPECT_TRUE(Trigger::holding(HoldKey::rightAlt).available());
    EXPECT_TRUE(optionSpace.available());

    ManualQueue queue;
    auto desktop = std::make_shared<BusyDesktop>();
    Hotkeys hotkeys(queue, desktop);
    hotkeys.registerTriggers(Trigger::holding(HoldKey::fn), Trigger::defaultEdit());
    EXPECT_FALSE(hotkeys.isRegistered(Hotkeys::Action::dictate));
    EXPECT_EQ(hotkeys.conflicts(),
              (std::vector<Hotkeys::Conflict>{{Hotkeys::Action::dictate, Trigger::holding(HoldKey::fn)}}));
}

}  // namespace
}  // namespace tarnwick
