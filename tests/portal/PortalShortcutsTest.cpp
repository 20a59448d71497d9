// Global shortcuts through the fake desktop portal on the test desktop's private session bus:
// what we ask the portal for, and what its answers and signals do to the real Hotkeys monitor
// and the shortcut routing into the engine.
#include "app/ShortcutRouter.h"
#include "engine/EngineFakes.h"
#include "portal/FakePortal.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/portal/PortalShortcuts.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using Action = Hotkeys::Action;
using nlohmann::json;

namespace {

struct Report {
    bool press;
    Action action;
    bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Report& r) {
    return o << (r.press ? "press " : "release ") << int(r.action);
}

class PortalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override { TARNWICK_REQUIRE_PRIVATE_BUS(); }

    // Starts the fake portal (on the test desktop's bus unless given one) and our side of it,
    // with the Hotkeys monitor on top.
    void start(std::vector<std::string> options = {}, PrivateBus* bus = nullptr) {
        portal = std::make_unique<FakePortal>(std::move(options), bus);
        ASSERT_TRUE(portal->ready());
        source = PortalShortcuts::create(queue, std::chrono::seconds(30));
        ASSERT_TRUE(source);
        source->onTriggers = [this](const std::map<uint32_t, std::string>& t) { reported.push_back(t); };
        hotkeys = std::make_unique<Hotkeys>(queue, source);
        hotkeys->onPress = [this](Action a, bool) { reports.push_back({true, a}); };
        hotkeys->onRelease = [this](Action a, bool) { reports.push_back({false, a}); };
    }
    bool waitForReports(size_t n) {
        return queue.waitUntil([&] { return reports.size() >= n; }, Seconds(20));
    }
    std::vector<Hotkeys::Action> conflictActions() const {
        std::vector<Action> out;
        for (auto& c : hotkeys->conflicts()) out.push_back(c.action);
        return out;
    }

    ManualQueue queue;
    std::unique_ptr<FakePortal> portal;
    std::shared_ptr<PortalShortcuts> source;
    std::unique_ptr<Hotkeys> hotkeys;
    std::vector<Report> reports;
    std::vector<std::map<uint32_t, std::string>> reported;
};

TEST_F(PortalShortcutsTest, BindsEveryShortcutWithItsPreferredTrigger) {
    ASSERT_NO_FATAL_FAILURE(start());
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_TRUE(hotkeys->conflicts().empty());
    for (auto a : {Action::dictate, Action::command, Action::pasteLast, Action::exactWords})
        EXPECT_TRUE(hotkeys->isRegistered(a)) << int(a);

    auto created = portal->calls("GlobalShortcuts.CreateSession");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(created[0]["args"][0].contains("handle_token"));
    EXPECT_TRUE(created[0]["args"][0].contains("session_handle_token"));

    auto bound = portal->calls("GlobalShortcuts.BindShortcuts");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0]["args"][1], json::parse(R"([
        ["dictate", {"description": "Start or stop dictating", "preferred_trigger": "ALT+space"}],
        ["edit", {"description": "Edit selection by voice", "preferred_trigger": "ALT+SHIFT+space"}],
        ["paste-last", {"description": "Paste last again", "preferred_trigger": "CTRL+ALT+v"}],
        ["exact-words", {"description": "Swap the last paste for the exact words", "preferred_trigger": "CTRL+ALT+z"}]
    ])"));

    // What the desktop says is in force (the fake keeps the preferred triggers).
    std::map<uint32_t, std::string> expected{{1, "ALT+space"}, {2, "ALT+SHIFT+space"}, {3, "CTRL+ALT+v"}, {4, "CTRL+ALT+z"}};
    EXPECT_EQ(source->triggers(), expected);
    ASSERT_TRUE(queue.waitUntil([&] { return !reported.empty(); }, Seconds(20)));
    EXPECT_EQ(reported.back(), expected);
    EXPECT_EQ(source->problem(), "");
}

TEST_F(PortalShortcutsTest, ActivatedAndDeactivatedArePressAndRelease) {
    ASSERT_NO_FATAL_FAILURE(start());
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    portal->activate("dictate");
    portal->activate("dictate");  // a desktop repeating the press while the key is held
    portal->deactivate("dictate");
    portal->activate("paste-last");
    portal->deactivate("paste-last");
    portal->activate("not-ours");
    portal->activate("exact-words");
    portal->deactivate("exact-words");
    ASSERT_TRUE(waitForReports(6));
    EXPECT_EQ(reports, (std::vector<Report>{{true, Action::dictate},
                                            {false, Action::dictate},
                                            {true, Action::pasteLast},
                                            {false, Action::pasteLast},
                                            {true, Action::exactWords},
                                            {false, Action::exactWords}}));
}

// Tap to toggle and hold to talk, through the real routing into the engine: the portal's press
// and release are all it takes.
TEST_F(PortalShortcutsTest, TapTogglesAndHoldTalksThroughTheEngine) {
    Harness h;
    portal = std::make_unique<FakePortal>();
    ASSERT_TRUE(portal->ready());
    source = PortalShortcuts::create(h.queue, std::chrono::seconds(30));
    ASSERT_TRUE(source);
    Hotkeys keys(h.queue, source);
    int events = 0;
    keys.onPress = [&](Action a, bool hold) {
        ++events;
        shortcutRouting::press(*h.engine, a, hold);
    };
    keys.onRelease = [&](Action a, bool hold) {
        ++events;
        shortcutRouting::release(*h.engine, a, hold);
    };
    keys.registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    auto events_ = [&](int n) { return h.queue.waitUntil([&] { return events >= n; }, Seconds(20)); };

    // A tap: pressed and let go at once. The recording keeps listening until the next press.
    portal->activate("dictate");
    portal->deactivate("dictate");
    ASSERT_TRUE(events_(2));
    h.settle();
    EXPECT_EQ(h.phase(), Phase::listening());
    h.transcriber->transcript = "hello world";
    portal->activate("dictate");
    ASSERT_TRUE(events_(3));
    h.settle();
    EXPECT_NE(h.phase(), Phase::listening());
    portal->deactivate("dictate");
    ASSERT_TRUE(events_(4));
    h.advance(10);  // the run and its message end

    // Held for a second: its release stops the recording.
    portal->activate("dictate");
    ASSERT_TRUE(events_(5));
    h.settle();
    EXPECT_EQ(h.phase(), Phase::listening());
    h.advance(1);
    portal->deactivate("dictate");
    ASSERT_TRUE(events_(6));
    h.settle();
    EXPECT_NE(h.phase(), Phase::listening());
}

TEST_F(PortalShortcutsTest, TriggerTheUserChangedIsReported) {
    ASSERT_NO_FATAL_FAILURE(start());
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    ASSERT_TRUE(queue.waitUntil([&] { return reported.size() == 1; }, Seconds(20)));
    portal->changeTrigger("dictate", "Super+D");
    ASSERT_TRUE(queue.waitUntil([&] { return reported.size() == 2; }, Seconds(20)));
    EXPECT_EQ(reported.back().at(1), "Super+D");
    EXPECT_EQ(reported.back().at(2), "ALT+SHIFT+space");
    EXPECT_EQ(source->triggers().at(1), "Super+D");
    // The new keys fire under the same shortcut.
    portal->activate("dictate");
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports[0], (Report{true, Action::dictate}));
}

TEST_F(PortalShortcutsTest, RefusalIsReportedAndNothingIsGrabbed) {
    struct Case {
        const char* refuse;
        const char* message;
    };
    const Case cases[] = {
        {"GlobalShortcuts.BindShortcuts=1", "The shortcuts were not set up: the desktop's request was declined."},
        {"GlobalShortcuts.BindShortcuts=2", "The desktop could not set up the shortcuts."},
        {"GlobalShortcuts.CreateSession=2", "The desktop could not set up the shortcuts."},
        // A broken portal whose answer names no session.
        {nullptr, "The desktop could not set up the shortcuts (its answer named no session)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        reports.clear();
        reported.clear();
        hotkeys.reset();
        source.reset();
        portal.reset();
        ASSERT_NO_FATAL_FAILURE(start(c.refuse ? std::vector<std::string>{"--refuse", c.refuse}
                                               : std::vector<std::string>{"--bad-session-handle"}));
        hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
        EXPECT_EQ(conflictActions(),
                  (std::vector<Action>{Action::dictate, Action::command, Action::pasteLast, Action::exactWords}));
        EXPECT_EQ(source->problem(), c.message);
        EXPECT_TRUE(source->triggers().empty());
        // A refused session is not kept.
        if (c.refuse && std::string(c.refuse).find("Bind") != std::string::npos) {
            EXPECT_EQ(portal->calls("Session.Close").size(), 1u);
        }
    }
}

TEST_F(PortalShortcutsTest, SameShortcutsKeepTheirSessionNewOnesGetANewOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_EQ(portal->calls("GlobalShortcuts.BindShortcuts").size(), 1u);
    EXPECT_TRUE(portal->calls("Session.Close").empty());

    Trigger f5 = Trigger::pressing(XKB_KEY_F5);
    hotkeys->registerTriggers(f5, Trigger::defaultEdit());
    auto bound = portal->calls("GlobalShortcuts.BindShortcuts");
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[1]["args"][1][0][1]["preferred_trigger"], "F5");
    auto closed = portal->calls("Session.Close");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["args"][0], bound[0]["args"][0]);
    // The new session comes after the old one is closed, under the same name (KDE Plasma keeps
    // the user's keys under it).
    auto calls = portal->calls();
    auto at = [&](const std::string& method, int nth) {
        int seen = 0;
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i]["method"] == method && seen++ == nth) return i;
        return calls.size();
    };
    EXPECT_LT(at("Session.Close", 0), at("GlobalShortcuts.CreateSession", 1));
    auto created = portal->calls("GlobalShortcuts.CreateSession");
    ASSERT_EQ(created.size(), 2u);
    for (auto& c : created) EXPECT_EQ(c["args"][0]["session_handle_token"], "tarnwick");
    EXPECT_TRUE(hotkeys->conflicts().empty());
}

// KDE Plasma 5.27 takes the shortcuts with the new session and lists them in its answer; a bind
// there would only open its shortcut settings, so none is asked for.
TEST_F(PortalShortcutsTest, ShortcutsTakenWithTheSessionNeedNoBind) {
    ASSERT_NO_FATAL_FAILURE(start({"--bind-at-create"}));
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_TRUE(hotkeys->conflicts().empty());
    auto created = portal->calls("GlobalShortcuts.CreateSession");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["args"][0]["shortcuts"][0],
              json::parse(R"(["dictate", {"description": "Start or stop dictating", "preferred_trigger": "ALT+space"}])"));
    EXPECT_EQ(created[0]["args"][0]["shortcuts"].size(), 4u);
    EXPECT_TRUE(portal->calls("GlobalShortcuts.BindShortcuts").empty());
    EXPECT_EQ(source->triggers().at(3), "CTRL+ALT+v");
    portal->activate("paste-last");
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports[0], (Report{true, Action::pasteLast}));
}

// The desktop ending the session (the user revoked the shortcuts) is said, and the same
// shortcuts are bound again by themselves, off the main queue: the user's keys work again
// without a new registration, and a registration of the same shortcuts keeps the new session.
TEST_F(PortalShortcutsTest, SessionTheDesktopEndedIsReportedAndBoundAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    ASSERT_TRUE(queue.waitUntil([&] { return reported.size() == 1; }, Seconds(20)));
    portal->closeSessions();
    ASSERT_TRUE(queue.waitUntil([&] { return reported.size() == 2; }, Seconds(20)));
    EXPECT_TRUE(reported.back().empty());

    ASSERT_TRUE(queue.waitUntil([&] { return reported.size() == 3; }, Seconds(20)));
    EXPECT_EQ(reported.back().size(), 4u);
    EXPECT_EQ(portal->calls("GlobalShortcuts.BindShortcuts").size(), 2u);
    EXPECT_EQ(source->problem(), "");
    portal->activate("dictate");
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports[0], (Report{true, Action::dictate}));

    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_EQ(portal->calls("GlobalShortcuts.BindShortcuts").size(), 2u);
    EXPECT_TRUE(hotkeys->conflicts().empty());
}

// The desktop's portal restarts (updated, crashed, killed): it takes our session along without
// a Closed signal. The shortcuts are bound again with the portal that comes back, with nothing
// asked of the main queue but to drain; a shortcut held when the portal went is let go of, so
// the next press counts.
TEST_F(PortalShortcutsTest, APortalThatRestartsGetsTheShortcutsBackByItself) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_NO_FATAL_FAILURE(start({}, &bus));
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    ASSERT_TRUE(queue.waitUntil([&] { return reported.size() == 1; }, Seconds(20)));
    portal->activate("edit");
    ASSERT_TRUE(waitForReports(1));

    portal.reset();  // gone, and the bus saw its name go
    ASSERT_TRUE(queue.waitUntil([&] { return reports.size() == 2; }, Seconds(20)));
    EXPECT_EQ(reports[1], (Report{false, Action::command}));
    portal = std::make_unique<FakePortal>(std::vector<std::string>{}, &bus);
    ASSERT_TRUE(portal->ready());
    ASSERT_TRUE(queue.waitUntil([&] { return !reported.empty() && reported.back().size() == 4; }, Seconds(30)))
        << "the shortcuts were not bound again";
    auto created = portal->calls("GlobalShortcuts.CreateSession");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["args"][0]["session_handle_token"], "tarnwick");
    EXPECT_EQ(source->problem(), "");

    portal->activate("edit");
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(reports[2], (Report{true, Action::command}));
    portal->deactivate("edit");
    ASSERT_TRUE(waitForReports(4));
    EXPECT_EQ(reports[3], (Report{false, Action::command}));
    hotkeys.reset();  // all before the bus they are on
    source.reset();
    portal.reset();
}

// A desktop that never answers (its dialog left open) costs a bounded wait, then says so.
TEST_F(PortalShortcutsTest, NoAnswerIsReported) {
    portal = std::make_unique<FakePortal>(std::vector<std::string>{"--silent", "GlobalShortcuts.BindShortcuts"});
    ASSERT_TRUE(portal->ready());
    source = PortalShortcuts::create(queue, std::chrono::milliseconds(500));
    ASSERT_TRUE(source);
    hotkeys = std::make_unique<Hotkeys>(queue, source);
    hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
    EXPECT_EQ(hotkeys->conflicts().size(), 4u);
    EXPECT_EQ(source->problem(), "The desktop did not answer the request to set up the shortcuts.");
    // The question is withdrawn, and the session with it.
    auto bound = portal->calls("GlobalShortcuts.BindShortcuts");
    ASSERT_EQ(bound.size(), 1u);
    auto withdrawn = portal->calls("Request.Close");
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_NE(withdrawn[0]["args"][0].get<std::string>().find(bound[0]["args"][3]["handle_token"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(portal->calls("Session.Close").size(), 1u);
}

TEST_F(PortalShortcutsTest, HoldKeysHaveNoPortalTrigger) {
    ASSERT_NO_FATAL_FAILURE(start());
    hotkeys->registerTriggers(Trigger::holding(HoldKey::rightAlt), Trigger::defaultEdit());
    EXPECT_EQ(conflictActions(), std::vector<Action>{Action::dictate});
    auto bound = portal->calls("GlobalShortcuts.BindShortcuts");
    ASSERT_EQ(bound.size(), 1u);
    std::vector<std::string> ids;
    for (auto& s : bound[0]["args"][1]) ids.push_back(s[0]);
    EXPECT_EQ(ids, (std::vector<std::string>{"edit", "paste-last", "exact-words"}));
}

TEST_F(PortalShortcutsTest, WithoutThePortalCreateSaysSo) {
    // A bus where no portal runs, nor can be started (the machine may have a real one installed).
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_FALSE(portalActivatable());
    ASSERT_FALSE(portalNameOwned());
    EXPECT_FALSE(PortalShortcuts::available());
    EXPECT_EQ(PortalShortcuts::create(queue), nullptr);

    // A portal without the interface (an older desktop).
    FakePortal older({"--no-global-shortcuts"}, &bus);
    ASSERT_TRUE(older.ready());
    EXPECT_FALSE(PortalShortcuts::available());
    EXPECT_EQ(PortalShortcuts::create(queue), nullptr);
}

}  // namespace
