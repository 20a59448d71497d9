/*
 * Each observer is a shared slot in a list, and its Subscription carries a closure that takes the
 * slot out again. The closure knows the list only weakly, so a Subscription may outlive its
 * Signal.
 */
#pragma once
// A minimal observer list. connect() returns a Subscription; dropping it disconnects, so an
// observer that goes away is never called afterwards. Single-threaded (main thread).
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    // A moved-from std::function is left in an unspecified state, so the source is cleared by
    // hand; otherwise both objects could disconnect.
    Subscription(Subscription&& other) noexcept : disconnect_(std::move(other.disconnect_)) { other.disconnect_ = nullptr; }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            disconnect_ = std::move(other.disconnect_);
            other.disconnect_ = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (disconnect_) disconnect_();
        disconnect_ = nullptr;
    }

private:
    std::function<void()> disconnect_;
};

template <typename... Args>
class Signal {
public:
    [[nodiscard]] Subscription connect(std::function<void(Args...)> fn) {
        auto slot = std::make_shared<Slot>(Slot{std::move(fn), true});
        slots_->push_back(slot);
        std::weak_ptr<std::vector<std::shared_ptr<Slot>>> list = slots_;
        // The raw pointer is only compared with the list's entries, so it needs no ownership.
        return Subscription([list, raw = slot.get()] {
            auto slots = list.lock();
            if (!slots) return;
            for (auto it = slots->begin(); it != slots->end(); ++it) {
                if (it->get() == raw) {
                    (*it)->live = false;
                    slots->erase(it);
                    return;
                }
            }
        });
    }

    void emit(Args... args) const {
        // The copy also keeps every slot's function alive during its own call. An observer
        // connected meanwhile is first called by the next emit().
        auto snapshot = *slots_;  // observers may disconnect while being called
        for (auto& slot : snapshot)
            if (slot->live) slot->fn(args...);
    }

private:
    struct Slot {
        std::function<void(Args...)> fn;
        // Erasing a slot from the list does not take it out of a copy that emit() is walking, so
        // this flag tells emit() to skip it.
        bool live;
    };
    std::shared_ptr<std::vector<std::shared_ptr<Slot>>> slots_ = std::make_shared<std::vector<std::shared_ptr<Slot>>>();
};

}  // namespace tarnwick
