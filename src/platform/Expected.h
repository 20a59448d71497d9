#pragma once
// A value or the program's one error type. (std::expected arrives with C++23.)
#include "platform/TarnwickError.h"

#include <utility>
#include <variant>

namespace tarnwick {

template <typename T>
class Expected {
public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(TarnwickError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const TarnwickError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, TarnwickError> v_;
};

// For operations that return nothing but may fail.
using Status = std::optional<TarnwickError>;

}  // namespace tarnwick
