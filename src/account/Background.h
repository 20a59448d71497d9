#pragma once
// Work that must stay off the main thread (server requests, keyring calls). Each task runs on
// its own thread; at exit every task still running is asked to stop and waited for, so none
// outlives the objects it reports to.
#include "platform/MainQueue.h"

#include <functional>
#include <stop_token>

namespace tarnwick {

class Background {
public:
    // Runs work(stop) on a new thread. `stop` is requested at exit.
    static void run(std::function<void(std::stop_token)> work);
    // Tasks started and not yet finished.
    static size_t running();
    // Waits, at most `limit`, until no task is running; true when none is. Wakes as the last
    // one ends, whether or not it posted anything.
    static bool waitUntilIdle(Seconds limit);
    // Asks every task to stop and waits for all of them.
    static void stopAll();
};

}  // namespace tarnwick

namespace tarnwick {

// A stop token that is requested as soon as either of two tokens is. Not movable: the
// callbacks point at it.
class StopEither {
public:
    StopEither(std::stop_token a, std::stop_token b)
        : a_(std::move(a), [this] { source_.request_stop(); }), b_(std::move(b), [this] { source_.request_stop(); }) {}
    StopEither(const StopEither&) = delete;
    StopEither& operator=(const StopEither&) = delete;
    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_;
    std::stop_callback<std::function<void()>> a_, b_;
};

}  // namespace tarnwick
