#pragma once
// The one instance of a program-wide service (the queue, the keychain, the account…), installed
// once at start-up and reached through the type's static shared().
#include <memory>
#include <stdexcept>
#include <string>

namespace tarnwick {

template <typename T>
class SharedInstance {
public:
    static T& get(const char* typeName) {
        auto& instance = slot();
        if (!instance) throw std::logic_error(std::string(typeName) + "::shared used before setShared");
        return *instance;
    }
    static void set(std::shared_ptr<T> instance) { slot() = std::move(instance); }

private:
    static std::shared_ptr<T>& slot() {
        static std::shared_ptr<T> instance;
        return instance;
    }
};

}  // namespace tarnwick
