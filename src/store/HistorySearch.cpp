#include "store/HistorySearch.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tarnwick {

namespace {
icu::UnicodeString folded(const std::string& text) {
    return icu::UnicodeString::fromUTF8(text).foldCase(U_FOLD_CASE_DEFAULT);
}
}  // namespace

bool matchesSearch(const HistoryItem& item, const std::string& query) {
    if (query.empty()) return true;
    auto needle = folded(query);
    for (const std::string* field : {&item.cleaned, &item.raw, &item.app})
        if (folded(*field).indexOf(needle) >= 0) return true;
    return false;
}

std::vector<HistoryItem> searchHistory(const std::vector<HistoryItem>& items, const std::string& query) {
    std::vector<HistoryItem> out;
    for (const auto& item : items)
        if (matchesSearch(item, query)) out.push_back(item);
    return out;
}

}  // namespace tarnwick
