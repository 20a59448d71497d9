#pragma once
// What a global shortcut does. The raw value is also the identifier its hot key is registered
// under.
#include <cstdint>
#include <optional>

namespace tarnwick {

struct Hotkeys {
    enum class Action : uint32_t { dictate = 1, command = 2, pasteLast = 3, exactWords = 4 };
    static std::optional<Action> actionFromRaw(uint32_t raw) {
        if (raw >= 1 && raw <= 4) return static_cast<Action>(raw);
        return std::nullopt;
    }
};

}  // namespace tarnwick
