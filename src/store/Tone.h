#pragma once
// The writing style, always stored and sent as its raw value.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class Tone { casual, natural, polished, literal };

inline constexpr std::array<Tone, 4> allTones{Tone::casual, Tone::natural, Tone::polished, Tone::literal};

std::string_view rawValue(Tone tone);
std::optional<Tone> toneFromRaw(std::string_view raw);
// "Casual — texts & chat" and so on: the label pickers show.
std::string_view label(Tone tone);

}  // namespace tarnwick
