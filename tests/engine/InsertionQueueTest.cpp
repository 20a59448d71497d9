/*
 * Checks that insertion steps run strictly one after another. Each step receives a `finished`
 * callback, and calling it posts the start of the next step to the main queue. ManualQueue plays
 * the main queue and moves on when a test drains it, so a test can look at the state between a
 * finish and the start that follows. Steps keeps the callbacks in call order, so finish[i] belongs
 * to the i-th step started.
 */
#include "engine/InsertionQueue.h"
#include "platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Each step logs its start and keeps its `finished` for the test to call.
struct Steps {
    std::vector<std::string> log;
    std::vector<std::function<void()>> finish;

    InsertionQueue::Insertion step(std::string name) {
        return [this, name](std::function<void()> finished) {
            log.push_back(name);
            finish.push_back(std::move(finished));
        };
    }
};

TEST(InsertionQueue, RunsOneStepAtATimeInOrder) {
    ManualQueue main;
    InsertionQueue queue(main);
    Steps s;
    queue.enqueue(s.step("a"));
    queue.enqueue(s.step("b"));
    queue.enqueue(s.step("c"));
    main.drain();
    EXPECT_EQ(s.log, (std::vector<std::string>{"a"})) << "the first runs at once, the others wait for it";
    EXPECT_TRUE(queue.busy());

    s.finish[0]();
    EXPECT_EQ(s.log.size(), 1u) << "the next starts on a later turn of the main queue, never nested";
    main.drain();
    EXPECT_EQ(s.log, (std::vector<std::string>{"a", "b"}));

    s.finish[0]();  // a second call of an earlier step's `finished` starts nothing
    main.drain();
    EXPECT_EQ(s.log, (std::vector<std::string>{"a", "b"}));

    s.finish[1]();
    main.drain();
    s.finish[2]();
    main.drain();
    EXPECT_EQ(s.log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(queue.busy());
}

TEST(InsertionQueue, StepsThatFinishAtOnceStillRunEach) {
    ManualQueue main;
    InsertionQueue queue(main);
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i)
        queue.enqueue([&ran, i](std::function<void()> finished) {
            ran.push_back(i);
            // Called while the step itself is still running, so the queue has to accept a finish
            // before the step has returned.
            finished();
        });
    main.drain();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(queue.busy());
}

TEST(InsertionQueue, NothingRunsOnceTheQueueIsGone) {
    ManualQueue main;
    Steps s;
    auto queue = std::make_unique<InsertionQueue>(main);
    queue->enqueue(s.step("a"));
    queue->enqueue(s.step("b"));
    // No drain comes before this: enqueue on an idle queue has already started "a", or finish[0]
    // would not exist.
    s.finish[0]();  // posts the start of "b"
    queue.reset();
    main.drain();
    EXPECT_EQ(s.log, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace tarnwick
