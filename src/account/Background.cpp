/*
 * Keeps one process-wide list of tasks, a thread and a shared "finished" flag for each, behind a
 * single mutex. Starting a task also clears out those that have ended, and each ending wakes
 * whoever waits for idleness. Threads are joined with the mutex released, because a task takes it
 * once more as it ends.
 */
#include "account/Background.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick {

namespace {

struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

class Registry {
public:
    ~Registry() { stopAll(); }

    void run(std::function<void(std::stop_token)> work) {
        std::list<Task> done;  // joined after the lock is released: they have returned already
        std::lock_guard lock(mutex_);
        reap(done);
        // The new thread needs the mutex to mark itself finished, so it can't do that before it is
        // in the list.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        tasks_.push_back(Task{std::jthread([this, work = std::move(work), finished](std::stop_token stop) {
                                  work(stop);
                                  std::lock_guard lock(mutex_);
                                  finished->store(true);
                                  taskEnded_.notify_all();
                              }),
                              finished});
    }

    size_t running() {
        std::lock_guard lock(mutex_);
        return runningLocked();
    }

    bool waitUntilIdle(Seconds limit) {
        std::unique_lock lock(mutex_);
        return taskEnded_.wait_for(lock, limit, [this] { return runningLocked() == 0; });
    }

    void stopAll() {
        std::list<Task> all;
        {
            // Moved out under the lock but joined outside it: a task waiting for mutex_ at its end
            // could otherwise never return.
            std::lock_guard lock(mutex_);
            all.swap(tasks_);
        }
        // Asking all of them before the first join lets them wind down side by side.
        for (auto& t : all) t.thread.request_stop();
        all.clear();  // joins
    }

private:
    size_t runningLocked() const {
        return static_cast<size_t>(
            std::count_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.finished->load(); }));
    }
    void reap(std::list<Task>& into) {
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            // splice moves the node without joining its thread; it++ steps on before the node
            // leaves tasks_.
            if (it->finished->load()) into.splice(into.end(), tasks_, it++);
            else ++it;
        }
    }

    std::mutex mutex_;
    std::condition_variable taskEnded_;
    std::list<Task> tasks_;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void Background::run(std::function<void(std::stop_token)> work) { registry().run(std::move(work)); }
size_t Background::running() { return registry().running(); }
bool Background::waitUntilIdle(Seconds limit) { return registry().waitUntilIdle(limit); }
void Background::stopAll() { registry().stopAll(); }

}  // namespace tarnwick
