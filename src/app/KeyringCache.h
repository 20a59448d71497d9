#pragma once
// The keyring as the program's main thread sees it: the signed-in state from memory, never a
// call to the Secret Service (a keyring that does not answer took the menu, the account
// section and the edit shortcut down with it for seconds). Reads and writes of the real
// keyring run on a thread of their own, in order. The memory is refreshed at start, after
// every write and whenever a background thread reads the keyring (the account loop does every
// few minutes), so a change made elsewhere shows up too; `changed` tells the main thread.
#include "platform/MainQueue.h"
#include "platform/Signal.h"
#include "store/Keychain.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick {

class KeyringCache : public Keychain {
public:
    // Made on the main thread; `keyring` is the real one.
    KeyringCache(MainQueue& queue, std::shared_ptr<Keychain> keyring);
    ~KeyringCache() override;

    // On the main thread: the remembered token (nothing until the first read has answered).
    // On any other thread: a real read, which also refreshes the memory.
    std::optional<std::string> get() override;
    // On the main thread: remembered at once, written in the background. On any other thread:
    // written through and read back before returning, so a keyring that refuses the token
    // reads as signed out to the caller (sign-in checks that).
    void set(const std::optional<std::string>& token) override;
    // Reads the real keyring again in the background.
    void refresh();

    // The signed-in state in memory changed; emitted on the main thread.
    Signal<> changed;

private:
    void remember(std::optional<std::string> token);
    void enqueue(std::function<void()> job);
    void run();

    MainQueue& queue_;
    std::shared_ptr<Keychain> keyring_;
    const std::thread::id mainThread_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::mutex mutex_;
    std::optional<std::string> token_;  // guarded by mutex_
    bool known_ = false;                // guarded by mutex_
    bool refreshQueued_ = false;        // guarded by mutex_
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread worker_;
};

}  // namespace tarnwick
