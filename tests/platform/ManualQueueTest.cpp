/*
 * Checks that ManualQueue runs timers and posted work in virtual time, and that NotificationCenter
 * delivers through such a queue. The tests queue callbacks first, then let them run through
 * advance, waitUntil or drain, and compare what was logged.
 */
#include "platform/ManualQueue.h"
#include "platform/Notifications.h"

#include <gtest/gtest.h>
#include <thread>

namespace tarnwick {
namespace {

TEST(ManualQueue, TimersFireInOrderOfVirtualTime) {
    ManualQueue q;
    std::vector<std::string> log;
    auto start = q.now();
    q.after(Seconds(5), [&] { log.push_back("5s"); });
    q.after(Seconds(0.3), [&] {
        log.push_back("0.3s");
        // The delay counts from the virtual time of the running callback, so this is due at 0.3 +
        // 0.2 = 0.5 s. The first advance stops at 0.4 s and must leave it pending.
        q.after(Seconds(0.2), [&] { log.push_back("0.5s"); });
        q.post([&] { log.push_back("posted at 0.3s"); });
    });
    auto cancelled = q.after(Seconds(1), [&] { log.push_back("cancelled"); });
    cancelled.cancel();
    q.advance(Seconds(0.4));
    EXPECT_EQ(log, (std::vector<std::string>{"0.3s", "posted at 0.3s"}));
    q.advance(Seconds(10));
    EXPECT_EQ(log, (std::vector<std::string>{"0.3s", "posted at 0.3s", "0.5s", "5s"}));
    // The clock ends at the sum of both advances, 0.4 + 10 s, not at the last timer's 5 s.
    EXPECT_EQ(q.now() - start, std::chrono::duration_cast<Clock::duration>(Seconds(10.4)));
    EXPECT_EQ(q.pendingTimers(), 0u);
}

TEST(ManualQueue, WaitsForPostsFromOtherThreads) {
    ManualQueue q;
    bool arrived = false;
    // The worker just posts; the flag is set by the posted closure, which waitUntil has to let
    // run. The thread must be joined before it is destroyed, or std::terminate is called.
    std::thread worker([&] { q.post([&] { arrived = true; }); });
    EXPECT_TRUE(q.waitUntil([&] { return arrived; }));
    worker.join();
}

TEST(NotificationCenter, DeliversOnTheQueueToCurrentObservers) {
    ManualQueue q;
    NotificationCenter center(q);
    std::vector<std::optional<bool>> got;
    auto sub = center.observe(notification::recordingShortcut, [&](std::optional<bool> o) { got.push_back(o); });
    center.post(notification::recordingShortcut, true);
    EXPECT_TRUE(got.empty()) << "delivered on the main queue, not inline";
    q.drain();
    // A post under another name, with no value: got must not gain an empty optional from it.
    center.post(notification::pillChanged);
    center.post(notification::recordingShortcut, false);
    q.drain();
    EXPECT_EQ(got, (std::vector<std::optional<bool>>{true, false}));
    // Resetting sub ends the observation, so the next post leaves the count at 2.
    sub.reset();
    center.post(notification::recordingShortcut, true);
    q.drain();
    EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace tarnwick
