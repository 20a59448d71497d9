#pragma once
// Parsing JSON from files and servers with a nesting limit: no preference, history item or
// server reply comes near it, and a document built to be deep (tens of thousands of brackets)
// is refused while it is read instead of costing gigabytes to hold and write back.
#include <nlohmann/json.hpp>

#include <string_view>

namespace tarnwick {

inline constexpr int jsonDepthLimit = 32;

// The parsed value, or a discarded one (is_discarded()) when the text is not JSON or nests
// deeper than maxDepth arrays and objects.
nlohmann::json parseJson(std::string_view text, int maxDepth = jsonDepthLimit);

}  // namespace tarnwick
