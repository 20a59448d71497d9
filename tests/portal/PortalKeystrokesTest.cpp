// Keystrokes through the fake desktop portal's remote desktop, with the restore token in the
// test desktop's real keyring.
#include "insertion/portal/PortalKeystrokes.h"
#include "platform/ManualQueue.h"
#include "portal/FakePortal.h"
#include "shortcuts/Hotkeys.h"
#include "shortcuts/Trigger.h"
#include "shortcuts/portal/PortalShortcuts.h"
#include "store/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;
using nlohmann::json;

namespace {

constexpr uint32_t controlL = 0xffe3, shiftL = 0xffe1, altL = 0xffe9, superL = 0xffeb;
constexpr uint32_t controlR = 0xffe4, shiftR = 0xffe2, altR = 0xffea;

class PortalKeystrokesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_PRIVATE_BUS();
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_KEYRING")) << "the test desktop has no Secret Service";
        keychain->set(std::nullopt);
    }
    void TearDown() override {
        if (std::getenv("TARNWICK_TEST_KEYRING")) keychain->set(std::nullopt);
    }
    void start(std::vector<std::string> options = {}) {
        portal = std::make_unique<FakePortal>(std::move(options));
        ASSERT_TRUE(portal->ready());
        keys = PortalKeystrokes::create(keychain, std::chrono::seconds(30));
        ASSERT_TRUE(keys);
    }
    // As start, with the session started beforehand and our shortcuts bound through the same
    // portal: the keys wait while one is held (as long as the test holds it); `presses` counts.
    void startWithShortcuts() {
        hotkeys.reset();
        shortcuts.reset();
        keys.reset();
        portal.reset();
        ASSERT_NO_FATAL_FAILURE(start());
        shortcuts = PortalShortcuts::create(queue, std::chrono::seconds(30));
        ASSERT_TRUE(shortcuts);
        hotkeys = std::make_unique<Hotkeys>(queue, shortcuts);
        presses = 0;
        hotkeys->onPress = [this](Hotkeys::Action, bool) { ++presses; };
        hotkeys->registerTriggers(Trigger::defaultDictate(), Trigger::defaultEdit());
        keys->heldShortcuts = shortcuts;
        keys->releaseLimit = std::chrono::seconds(60);
        keys->key(Chord::paste);
    }
    // (keysym, pressed) of every keyboard event the portal got, in order.
    std::vector<std::pair<uint32_t, int>> keyEvents() const {
        std::vector<std::pair<uint32_t, int>> out;
        for (auto& c : portal->calls("RemoteDesktop.NotifyKeyboardKeysym"))
            out.emplace_back(c["args"][1].get<uint32_t>(), c["args"][2].get<int>());
        return out;
    }

    // Its own keyring item, so the test never touches a real one.
    std::shared_ptr<Keychain> keychain =
        std::make_shared<SecretServiceKeychain>(std::chrono::milliseconds(5000), "desktop-portal-test", "test");
    std::unique_ptr<FakePortal> portal;
    std::shared_ptr<PortalKeystrokes> keys;
    ManualQueue queue;
    std::shared_ptr<PortalShortcuts> shortcuts;
    std::unique_ptr<Hotkeys> hotkeys;
    int presses = 0;
};

TEST_F(PortalKeystrokesTest, AsksOnceThenComesBackWithTheStoredToken) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Nothing is asked before a keystroke is needed.
    EXPECT_TRUE(portal->calls().empty());

    keys->key(Chord::paste);
    EXPECT_EQ(keys->problem(), "");
    auto selected = portal->calls("RemoteDesktop.SelectDevices");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0]["args"][1]["types"], 1);         // the keyboard
    EXPECT_EQ(selected[0]["args"][1]["persist_mode"], 2);  // until the user revokes it
    EXPECT_FALSE(selected[0]["args"][1].contains("restore_token"));
    ASSERT_EQ(portal->calls("RemoteDesktop.Start").size(), 1u);
    auto first = keychain->get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("restore-", 0), 0u);

    // Further keystrokes use the same session.
    keys->key(Chord::copy);
    EXPECT_EQ(portal->calls("RemoteDesktop.CreateSession").size(), 1u);

    // The next run hands the token back, and keeps the new one the portal gives for it.
    keys.reset();
    keys = PortalKeystrokes::create(keychain, std::chrono::seconds(30));
    ASSERT_TRUE(keys);
    keys->key(Chord::paste);
    selected = portal->calls("RemoteDesktop.SelectDevices");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1]["args"][1]["restore_token"], *first);
    auto second = keychain->get();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
}

TEST_F(PortalKeystrokesTest, ChordsArriveAsPressReleasePairsWithCtrlForCommand) {
    struct Case {
        const char* name;
        Chord chord;
        std::vector<std::pair<uint32_t, int>> events;
    };
    const Case cases[] = {
        {"paste", Chord::paste, {{controlL, 1}, {'v', 1}, {'v', 0}, {controlL, 0}}},
        {"terminal copy",
         {XKB_KEY_c, Modifier::ctrl | Modifier::shift},
         {{controlL, 1}, {shiftL, 1}, {'c', 1}, {'c', 0}, {shiftL, 0}, {controlL, 0}}},
        {"undo", Chord::undo, {{controlL, 1}, {'z', 1}, {'z', 0}, {controlL, 0}}},
        {"alt chord", {XKB_KEY_space, Modifier::alt}, {{altL, 1}, {' ', 1}, {' ', 0}, {altL, 0}}},
        {"super chord", {XKB_KEY_l, Modifier::super}, {{superL, 1}, {'l', 1}, {'l', 0}, {superL, 0}}},
        {"plain key", Chord::backspace, {{0xff08, 1}, {0xff08, 0}}},
        {"no such key", {0, Modifier::ctrl}, {}},
    };
    ASSERT_NO_FATAL_FAILURE(start());
    size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keys->key(c.chord);
        auto events = keyEvents();
        ASSERT_GE(events.size(), before);
        EXPECT_EQ(std::vector(events.begin() + before, events.end()), c.events);
        before = events.size();
    }
    // Every event went to the session the portal started.
    auto started = portal->calls("RemoteDesktop.Start");
    ASSERT_EQ(started.size(), 1u);
    for (auto& call : portal->calls("RemoteDesktop.NotifyKeyboardKeysym")) EXPECT_EQ(call["args"][0], started[0]["args"][0]);
}

TEST_F(PortalKeystrokesTest, RefusalIsReportedOnceAndRemembered) {
    struct Case {
        const char* refuse;
        const char* message;
    };
    const Case cases[] = {
        {"RemoteDesktop.Start=1", "Typing into other applications was not allowed: the desktop's request was declined."},
        {"RemoteDesktop.SelectDevices=2", "The desktop could not allow typing into other applications."},
        // A broken portal whose answer names no session.
        {nullptr, "The desktop could not allow typing into other applications (its answer named no session)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        keys.reset();
        portal.reset();
        ASSERT_NO_FATAL_FAILURE(start(c.refuse ? std::vector<std::string>{"--refuse", c.refuse}
                                               : std::vector<std::string>{"--bad-session-handle"}));
        std::vector<std::string> problems;
        keys->onProblem = [&](const std::string& p) { problems.push_back(p); };
        keys->key(Chord::paste);
        keys->key(Chord::paste);
        EXPECT_EQ(problems, std::vector<std::string>{c.message});
        EXPECT_EQ(keys->problem(), c.message);
        // Asked once, not at every keystroke; nothing typed; no token kept.
        EXPECT_EQ(portal->calls("RemoteDesktop.CreateSession").size(), 1u);
        EXPECT_TRUE(keyEvents().empty());
        EXPECT_FALSE(keychain->get());
        if (c.refuse) {
            EXPECT_EQ(portal->calls("Session.Close").size(), 1u);
        }
    }
}

// The desktop ending the session: once its Closed signal has reached us, the chord goes to a
// new session, started with the stored token. A session gone without a word (the portal
// restarted) is found out by the chord's first key: that chord is not sent (late, it could land
// after the clipboard was put back) and says so, and a new session is asked for in the
// background, never on the caller's thread; the next chord goes to it.
TEST_F(PortalKeystrokesTest, ChordAfterTheDesktopEndedTheSessionGoesToANewOne) {
    for (bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "closed" : "gone without a word");
        keys.reset();
        portal.reset();
        keychain->set(std::nullopt);
        ASSERT_NO_FATAL_FAILURE(start());
        keys->key(Chord::paste);
        auto token = keychain->get();
        ASSERT_TRUE(token);
        if (signalled) portal->closeSessions();
        else portal->forgetSessions();
        std::mutex mutex;
        std::vector<std::string> problems;
        keys->onProblem = [&](const std::string& p) {
            std::lock_guard lock(mutex);
            problems.push_back(p);
        };
        if (!signalled) {
            size_t refused = keyEvents().size();
            keys->key(Chord::paste);
            EXPECT_EQ(keyEvents().size(), refused);
            EXPECT_EQ(problems, std::vector<std::string>{"The desktop ended Tarnwick's keyboard access, so the keys for "
                                                         "this text were not sent. Tarnwick is asking for access again."});
        }
        // As the program asks before its keys: the answer comes once the new session is there.
        auto ready = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(waitFor([&] {
            keys->whenReady([ready](bool r) { *ready = r; });
            return ready->load() && portal->calls("RemoteDesktop.Start").size() == 2;
        }));
        size_t before = keyEvents().size();
        keys->key(Chord::paste);

        auto started = portal->calls("RemoteDesktop.Start");
        ASSERT_EQ(started.size(), 2u);
        auto selected = portal->calls("RemoteDesktop.SelectDevices");
        EXPECT_EQ(selected.back()["args"][1]["restore_token"], *token);
        auto events = keyEvents();
        ASSERT_GE(events.size(), before);
        EXPECT_EQ(std::vector(events.begin() + before, events.end()),
                  (std::vector<std::pair<uint32_t, int>>{{controlL, 1}, {'v', 1}, {'v', 0}, {controlL, 0}}));
        auto notified = portal->calls("RemoteDesktop.NotifyKeyboardKeysym");
        EXPECT_EQ(notified.back()["args"][0], started.back()["args"][0]);
        EXPECT_EQ(keys->problem(), "");
        keys->onProblem = nullptr;
    }
}

// Paste-last pastes while the user still holds Ctrl+Alt+V, and the exact-words undo comes
// while Ctrl+Alt+Z is down: the held keys would join our chord (Ctrl+Alt+Z again, not an undo).
// The chord waits until the desktop reports the shortcut let go.
TEST_F(PortalKeystrokesTest, ChordWaitsForTheHeldShortcutToBeLetGo) {
    ASSERT_NO_FATAL_FAILURE(startWithShortcuts());
    size_t before = keyEvents().size();

    portal->activate("exact-words");
    ASSERT_TRUE(queue.waitUntil([&] { return presses == 1; }, Seconds(20)));
    std::thread undo([&] { keys->key(Chord::undo); });
    // Given time to go out too early, the chord must not.
    waitFor([&] { return keyEvents().size() > before; }, 1);
    portal->deactivate("exact-words");
    undo.join();

    auto calls = portal->calls();
    auto released = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c["method"] == "Control.Deactivate"; });
    ASSERT_NE(released, calls.end());
    auto firstUndoKey = std::find_if(calls.begin(), calls.end(), [](auto& c) {
        return c["method"] == "RemoteDesktop.NotifyKeyboardKeysym" && c["args"][1] == 'z';
    });
    ASSERT_NE(firstUndoKey, calls.end());
    EXPECT_LT(released - calls.begin(), firstUndoKey - calls.begin());
    // Ctrl and Alt, which the user may still hold a moment after the desktop reported the
    // shortcut let go, are let go of first.
    auto events = keyEvents();
    EXPECT_EQ(std::vector(events.begin() + before, events.end()),
              (std::vector<std::pair<uint32_t, int>>{
                  {controlL, 0}, {controlR, 0}, {altL, 0}, {altR, 0}, {controlL, 1}, {'z', 1}, {'z', 0}, {controlL, 0}}));
}

// A voice edit reads the selection by copying it while the user still holds the edit shortcut
// (Alt+Shift+Space, held as long as they speak) or has just tapped paste-last: sent then, the
// copy would arrive as Ctrl+Alt+Shift+C and copy nothing. Whoever needs the keys hears only
// once the desktop reports the shortcut let go, without waiting for it, and the keys then let
// go of the shortcut's modifiers (the user may lift them a moment after the first key) before
// the chord.
TEST_F(PortalKeystrokesTest, KeysWaitForAHeldShortcutToBeLetGoThenLetGoOfItsModifiers) {
    struct Case {
        const char* name;
        const char* shortcut;
        HeldShortcuts::Held held;
        std::vector<std::pair<uint32_t, int>> released;  // sent before the copy
    };
    const Case cases[] = {
        {"edit held while speaking",
         "edit",
         HeldShortcuts::Held::speaking,
         {{altL, 0}, {altR, 0}, {shiftL, 0}, {shiftR, 0}}},
        {"paste-last tapped",
         "paste-last",
         HeldShortcuts::Held::typing,
         {{controlL, 0}, {controlR, 0}, {altL, 0}, {altR, 0}}},
    };
    const std::vector<std::pair<uint32_t, int>> copy{{controlL, 1}, {'c', 1}, {'c', 0}, {controlL, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWithShortcuts());
        size_t before = keyEvents().size();

        portal->activate(c.shortcut);
        ASSERT_TRUE(queue.waitUntil([&] { return presses == 1; }, Seconds(20)));
        EXPECT_EQ(shortcuts->held(), c.held);
        std::mutex mutex;
        std::optional<bool> heard;
        auto asking = std::chrono::steady_clock::now();
        keys->whenReady([&](bool ready) {
            if (ready) keys->key(Chord::copy);
            std::lock_guard lock(mutex);
            heard = ready;
        });
        EXPECT_LT(std::chrono::steady_clock::now() - asking, std::chrono::seconds(1)) << "the caller waited";
        auto answered = [&] {
            std::lock_guard lock(mutex);
            return heard.has_value();
        };
        // Given time to go out too early, the copy must not.
        EXPECT_FALSE(waitFor(answered, 1)) << "ready while the shortcut is held";
        EXPECT_EQ(keyEvents().size(), before);

        portal->deactivate(c.shortcut);
        ASSERT_TRUE(waitFor(answered));
        EXPECT_TRUE(*heard);
        auto events = keyEvents();
        auto expected = c.released;
        expected.insert(expected.end(), copy.begin(), copy.end());
        EXPECT_EQ(std::vector(events.begin() + before, events.end()), expected);
        EXPECT_EQ(shortcuts->held(), HeldShortcuts::Held::none);
    }
}

// While the desktop's question is open nobody waits on it: whoever needs the keys hears when
// the user answers, the user is asked once, and the keys then go to that one session.
TEST_F(PortalKeystrokesTest, AnOpenQuestionHoldsNobodyUp) {
    ASSERT_NO_FATAL_FAILURE(start({"--hold", "RemoteDesktop.Start"}));
    std::mutex mutex;
    std::vector<bool> answers;
    auto heard = [&](bool ready) {
        std::lock_guard lock(mutex);
        answers.push_back(ready);
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return answers.size();
    };
    auto asking = std::chrono::steady_clock::now();
    keys->whenReady(heard);
    keys->whenReady(heard);
    EXPECT_LT(std::chrono::steady_clock::now() - asking, std::chrono::seconds(1)) << "the caller waited";
    ASSERT_TRUE(waitFor([&] { return portal->calls("RemoteDesktop.Start").size() == 1; }));
    EXPECT_FALSE(waitFor([&] { return count() > 0; }, 1)) << "ready before the user answered";

    portal->answer("RemoteDesktop.Start");
    ASSERT_TRUE(waitFor([&] { return count() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(portal->calls("RemoteDesktop.CreateSession").size(), 1u);
    keys->key(Chord::paste);
    EXPECT_EQ(keyEvents(), (std::vector<std::pair<uint32_t, int>>{{controlL, 1}, {'v', 1}, {'v', 0}, {controlL, 0}}));
    // Once allowed, the answer comes at once.
    keys->whenReady(heard);
    EXPECT_EQ(count(), 3u);
}

// The desktop's portal restarts and takes the session along without a word. Whoever needs the
// keys next hears once a new session is there, asked of the portal that comes back in the
// background (its first calls may fail while it starts: no refusal to keep), and the keys go to
// that session.
TEST_F(PortalKeystrokesTest, AfterThePortalRestartsTheKeysWaitForANewSession) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    portal = std::make_unique<FakePortal>(std::vector<std::string>{}, &bus);
    ASSERT_TRUE(portal->ready());
    keys = PortalKeystrokes::create(keychain, std::chrono::seconds(30));
    ASSERT_TRUE(keys);
    std::mutex mutex;
    std::vector<std::string> problems;
    keys->onProblem = [&](const std::string& p) {
        std::lock_guard lock(mutex);
        problems.push_back(p);
    };
    keys->key(Chord::paste);
    ASSERT_EQ(keyEvents().size(), 4u);

    portal.reset();  // gone, and the bus saw its name go
    std::optional<bool> heard;
    auto answered = [&] {
        std::lock_guard lock(mutex);
        return heard.has_value();
    };
    auto asking = std::chrono::steady_clock::now();
    keys->whenReady([&](bool ready) {
        std::lock_guard lock(mutex);
        heard = ready;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - asking, std::chrono::seconds(1)) << "the caller waited";
    EXPECT_FALSE(answered()) << "ready with no portal to type through";
    portal = std::make_unique<FakePortal>(std::vector<std::string>{}, &bus);
    ASSERT_TRUE(portal->ready());
    ASSERT_TRUE(waitFor(answered, 30));
    EXPECT_TRUE(*heard);
    EXPECT_EQ(keys->problem(), "");
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(portal->calls("RemoteDesktop.Start").size(), 1u);

    keys->key(Chord::paste);
    EXPECT_EQ(keyEvents(), (std::vector<std::pair<uint32_t, int>>{{controlL, 1}, {'v', 1}, {'v', 0}, {controlL, 0}}));
    EXPECT_EQ(portal->calls("RemoteDesktop.NotifyKeyboardKeysym").back()["args"][0],
              portal->calls("RemoteDesktop.Start")[0]["args"][0]);
    keys.reset();  // both before the bus they are on
    portal.reset();
}

TEST_F(PortalKeystrokesTest, WithoutThePortalCreateSaysSo) {
    // A bus where no portal runs, nor can be started (the machine may have a real one installed).
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    ASSERT_FALSE(portalActivatable());
    ASSERT_FALSE(portalNameOwned());
    EXPECT_FALSE(PortalKeystrokes::available());
    EXPECT_EQ(PortalKeystrokes::create(keychain), nullptr);
    FakePortal older({"--no-remote-desktop"}, &bus);
    ASSERT_TRUE(older.ready());
    EXPECT_FALSE(PortalKeystrokes::available());
    EXPECT_EQ(PortalKeystrokes::create(keychain), nullptr);
    EXPECT_TRUE(PortalShortcuts::available());
}

}  // namespace
