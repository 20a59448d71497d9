// The keyring as the main thread sees it, over a keyring that answers only when the test lets
// it: the main thread never waits for it, and the memory follows every change.
#include "app/KeyringCache.h"
#include "platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tarnwick::testing {
namespace {

// A keyring whose every call waits until the test opens it (bounded, so a broken test ends).
class GatedKeyring : public Keychain {
public:
    std::optional<std::string> get() override {
        pass("get");
        std::lock_guard lock(mutex_);
        return stored;
    }
    void set(const std::optional<std::string>& token) override {
        pass("set");
        std::lock_guard lock(mutex_);
        stored = refuses ? std::nullopt : token;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void change(std::optional<std::string> token) {
        std::lock_guard lock(mutex_);
        stored = std::move(token);
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool calledFrom(std::thread::id thread) {
        std::lock_guard lock(mutex_);
        return threads_.count(thread) != 0;
    }
    std::optional<std::string> stored;
    bool refuses = false;  // a keyring that takes nothing (set before the test starts)

private:
    void pass(const char*) {
        std::unique_lock lock(mutex_);
        ++calls_;
        threads_.insert(std::this_thread::get_id());
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int calls_ = 0;
    std::set<std::thread::id> threads_;
};

class KeyringCacheTest : public ::testing::Test {
protected:
    // Runs what the keyring thread posts until `done` holds (bounded).
    bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            queue.drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    ManualQueue queue;
    std::shared_ptr<GatedKeyring> keyring = std::make_shared<GatedKeyring>();
    int changes = 0;
    // Until the memory holds `expected` (bounded).
    bool settled(KeyringCache& cache, std::optional<std::string> expected) {
        return eventually([&] { return cache.get() == expected; });
    }
};

TEST_F(KeyringCacheTest, TheMainThreadNeverWaitsForAKeyringThatDoesNotAnswer) {
    keyring->change("token");
    KeyringCache cache(queue, keyring);
    // The keyring holds every call: the main thread still gets its answer (not yet known:
    // signed out), and writes return at once too.
    ASSERT_TRUE(eventually([&] { return keyring->calls() == 1; }));
    EXPECT_EQ(cache.get(), std::nullopt);
    cache.set(std::string("newer"));
    EXPECT_EQ(cache.get(), "newer");
    cache.set(std::nullopt);
    EXPECT_EQ(cache.get(), std::nullopt);
    EXPECT_FALSE(keyring->calledFrom(std::this_thread::get_id()));
    keyring->open();
    // The writes reach the keyring in order.
    EXPECT_TRUE(eventually([&] { return keyring->calls() >= 5; }));
    EXPECT_TRUE(settled(cache, std::nullopt));
    EXPECT_EQ(keyring->stored, std::nullopt);
}

TEST_F(KeyringCacheTest, TheFirstReadAndEveryLaterChangeAreTold) {
    keyring->change("token");
    keyring->open();
    KeyringCache cache(queue, keyring);
    Subscription watch = cache.changed.connect([&] { ++changes; });
    ASSERT_TRUE(settled(cache, "token"));
    queue.drain();
    EXPECT_EQ(changes, 1);

    // Changed elsewhere (another program signed out): the next read notices.
    keyring->change(std::nullopt);
    cache.refresh();
    ASSERT_TRUE(settled(cache, std::nullopt));
    queue.drain();
    EXPECT_EQ(changes, 2);

    // A read on another thread (the account loop's) refreshes the memory as well.
    keyring->change("again");
    std::optional<std::string> read;
    std::thread([&] { read = cache.get(); }).join();
    EXPECT_EQ(read, "again");
    EXPECT_EQ(cache.get(), "again");
    queue.drain();
    EXPECT_EQ(changes, 3);
}

TEST_F(KeyringCacheTest, AWriteOffTheMainThreadReadsBackWhatTheKeyringKept) {
    keyring->refuses = true;
    keyring->open();
    KeyringCache cache(queue, keyring);
    ASSERT_TRUE(settled(cache, std::nullopt));
    // As sign-in does on its thread: the keyring took nothing, so nothing reads back.
    std::optional<std::string> after;
    std::thread([&] {
        cache.set(std::string("token"));
        after = cache.get();
    }).join();
    EXPECT_EQ(after, std::nullopt);
    EXPECT_EQ(cache.get(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::testing
