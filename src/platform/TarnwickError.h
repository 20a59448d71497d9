#pragma once
// The program's one error type: a user-facing message, which is also its description.
#include <optional>
#include <string>

namespace tarnwick {

struct TarnwickError {
    std::string message;
    const std::string& description() const { return message; }
    bool operator==(const TarnwickError&) const = default;
};

}  // namespace tarnwick
