#pragma once
// Stored identifiers and dates in the product's own encodings: UUIDs in upper-case canonical
// form and dates as seconds (with fraction) since 2001-01-01 00:00:00 UTC.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using WallClock = std::chrono::system_clock;
using Date = std::chrono::time_point<WallClock, std::chrono::duration<double>>;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double referenceDateOffset = 978307200.0;

double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);
Date currentDate();

// A random (version 4) UUID, upper-case canonical form.
std::string newUuid();
// The canonical upper-case form of a UUID string in any case, or nothing if it is not one.
std::optional<std::string> canonicalUuid(std::string_view text);

}  // namespace tarnwick
