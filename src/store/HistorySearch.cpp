/*
 * Finds items by folding the case of both the query and the searched fields, then looking for a
 * plain substring. Folding can change lengths, so "STRASSE" finds "Straße".
 */
#include "store/HistorySearch.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tarnwick {

namespace {
icu::UnicodeString folded(const std::string& text) {
    return icu::UnicodeString::fromUTF8(text).foldCase(U_FOLD_CASE_DEFAULT);
}

bool matches(const HistoryItem& item, const icu::UnicodeString& needle) {
    for (const std::string* field : {&item.cleaned, &item.raw, &item.app})
        if (folded(*field).indexOf(needle) >= 0) return true;
    return false;
}
}  // namespace

bool matchesSearch(const HistoryItem& item, const std::string& query) {
    // Empty queries are handled apart because indexOf reports -1 for an empty needle.
    return query.empty() || matches(item, folded(query));
}

std::vector<const HistoryItem*> searchHistory(const std::vector<HistoryItem>& items, const std::string& query) {
    std::vector<const HistoryItem*> out;
    // Only an empty query has a result size known beforehand.
    out.reserve(query.empty() ? items.size() : 0);
    const auto needle = folded(query);
    for (const auto& item : items)
        if (query.empty() || matches(item, needle)) out.push_back(&item);
    return out;
}

}  // namespace tarnwick
