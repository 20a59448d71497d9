#pragma once
// The History window's filter: a case-insensitive substring of the cleaned text, the raw words
// or the application name. An empty query matches everything.
#include "store/HistoryItem.h"

#include <string>
#include <vector>

namespace tarnwick {

bool matchesSearch(const HistoryItem& item, const std::string& query);
// The matching items, in order, pointing into `items` (valid until `items` changes).
std::vector<const HistoryItem*> searchHistory(const std::vector<HistoryItem>& items, const std::string& query);

}  // namespace tarnwick
