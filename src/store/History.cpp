#include "platform/Files.h"
#include "store/HistoryItem.h"
#include "store/Store.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarnwick {

using nlohmann::json;

HistoryItem HistoryItem::make(std::string app, std::string raw, std::string cleaned, std::optional<std::string> command) {
    return HistoryItem{newUuid(), currentDate(), std::move(app), std::move(raw), std::move(cleaned), std::move(command)};
}

void to_json(json& j, const HistoryItem& item) {
    j = {{"id", item.id},
         {"date", secondsSinceReferenceDate(item.date)},
         {"app", item.app},
         {"raw", item.raw},
         {"cleaned", item.cleaned}};
    if (item.command) j["command"] = *item.command;
}

void from_json(const json& j, HistoryItem& item) {
    auto id = canonicalUuid(j.at("id").get<std::string>());
    if (!id) throw std::invalid_argument("history item id is not a UUID");
    const auto& date = j.at("date");
    if (!date.is_number()) throw std::invalid_argument("history item date is not a number");
    item.id = *id;
    item.date = dateFromReferenceSeconds(date.get<double>());
    item.app = j.at("app").get<std::string>();
    item.raw = j.at("raw").get<std::string>();
    item.cleaned = j.at("cleaned").get<std::string>();
    item.command.reset();
    if (auto it = j.find("command"); it != j.end() && !it->is_null()) item.command = it->get<std::string>();
}

int countWords(const std::string& text) {
    int words = 0;
    bool inWord = false;
    int32_t i = 0, length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

void Store::add(HistoryItem item) {
    history_.insert(history_.begin(), std::move(item));
    writeHistory();
    if (history_.size() > size_t(historyCap)) {
        history_.resize(historyCap);
        writeHistory();
    }
    notify(Property::history);
    recountWords();
}

void Store::setHistory(std::vector<HistoryItem> value) {
    history_ = std::move(value);
    writeHistory();
    notify(Property::history);
}

void Store::deleteHistoryItem(const std::string& id) {
    auto rest = history_;
    std::erase_if(rest, [&](const HistoryItem& item) { return item.id == id; });
    setHistory(std::move(rest));
    recountWords();
}

void Store::deleteAllHistory() {
    setHistory({});
    recountWords();
}

void Store::recountWords() {
    Date cutoff = clock_() - std::chrono::duration<double>(604800);
    int total = 0;
    for (const auto& item : history_)
        if (item.date > cutoff) total += countWords(item.cleaned);
    wordsThisWeek_ = total;
    notify(Property::wordsThisWeek);
}

void Store::pruneHistory() {
    if (keepHistoryDays_ < 1) return;
    Date cutoff = clock_() - std::chrono::duration<double>(double(keepHistoryDays_) * 86400);
    auto kept = history_;
    std::erase_if(kept, [&](const HistoryItem& item) { return item.date < cutoff; });
    setHistory(std::move(kept));
}

void Store::writeHistory() {
    json array = json::array();
    for (const auto& item : history_) array.push_back(item);
    // Failures stay silent: the list in memory is written whole at the next change.
    files::writeAtomically(historyFile(), array.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace tarnwick
