#pragma once
// The look of the floating control.
#include <array>
#include <optional>
#include <string_view>

namespace tarnwick {

enum class PillStyle { button, bar, hidden };

inline constexpr std::array<PillStyle, 3> allPillStyles{PillStyle::button, PillStyle::bar, PillStyle::hidden};

std::string_view rawValue(PillStyle style);
std::optional<PillStyle> pillStyleFromRaw(std::string_view raw);
// "Round button", "Slim bar", "Hidden (shortcut only)".
std::string_view label(PillStyle style);

}  // namespace tarnwick
