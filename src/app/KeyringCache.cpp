#include "app/KeyringCache.h"

namespace tarnwick {

KeyringCache::KeyringCache(MainQueue& queue, std::shared_ptr<Keychain> keyring)
    : queue_(queue), keyring_(std::move(keyring)), mainThread_(std::this_thread::get_id()) {
    worker_ = std::thread([this] { run(); });
    refresh();
}

KeyringCache::~KeyringCache() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

std::optional<std::string> KeyringCache::get() {
    if (std::this_thread::get_id() == mainThread_) {
        std::lock_guard lock(mutex_);
        return token_;
    }
    auto token = keyring_->get();
    remember(token);
    return token;
}

void KeyringCache::set(const std::optional<std::string>& token) {
    if (std::this_thread::get_id() != mainThread_) {
        keyring_->set(token);
        remember(keyring_->get());
        return;
    }
    remember(token && !token->empty() ? token : std::nullopt);
    enqueue([this, token] {
        keyring_->set(token);
        remember(keyring_->get());
    });
}

void KeyringCache::refresh() {
    {
        std::lock_guard lock(mutex_);
        if (refreshQueued_) return;  // one read in the queue answers every asker
        refreshQueued_ = true;
    }
    enqueue([this] {
        {
            std::lock_guard lock(mutex_);
            refreshQueued_ = false;
        }
        remember(keyring_->get());
    });
}

void KeyringCache::remember(std::optional<std::string> token) {
    bool flipped;
    {
        std::lock_guard lock(mutex_);
        flipped = !known_ || token.has_value() != token_.has_value();
        known_ = true;
        token_ = std::move(token);
    }
    if (!flipped) return;
    std::weak_ptr<int> alive = alive_;
    queue_.post([this, alive] {
        if (!alive.expired()) changed.emit();
    });
}

void KeyringCache::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void KeyringCache::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace tarnwick
