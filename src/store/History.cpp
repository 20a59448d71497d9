/*
 * Keeps the dictation history in memory and passes each change to a background writer. history_
 * and stored_ are parallel vectors: entry i of stored_ caches the encoded text and word count of
 * item i, so both must be resized, inserted into and compacted together. A change ends in
 * historyChanged, which posts at most one pending write to the main queue and notifies observers.
 * The write shares the cached encodings, so saving does not encode the whole list again.
 */
#include "platform/Files.h"
#include "store/HistoryItem.h"
#include "store/Store.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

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
    // The key is left out when there is no command; decoding accepts it absent or null.
    if (item.command) j["command"] = *item.command;
}

// Counts changes from space to non-space, so "  two  words " gives 2. U8_NEXT yields a negative
// value for ill-formed UTF-8, which counts as part of a word and is never passed to the property
// lookup.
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

void Store::loadHistory() {
    auto content = files::read(historyFile());
    if (content.state == files::Content::State::unreadable) {
        // There but unreadable (permissions, another owner): it may hold everything, so it is
        // never written; this run keeps its history in memory.
        historyError_ = "can't read " + historyFile().string() + ": " + content.reason;
        return;
    }
    if (content.missing()) return;
    auto items = decodeHistory(content.bytes);
    // The decoded items own their strings, so the file's buffer is released before encoding builds
    // another copy of the text.
    content.bytes = std::string();
    if (items) {
        history_ = std::move(*items);
        // Keeps the two vectors the same length; word counts are filled in later by recountWords.
        stored_.resize(history_.size());
        if (access_ == Access::readWrite)
            for (size_t i = 0; i < history_.size(); ++i) stored_[i].encoded = encodeHistoryItem(history_[i]);
        return;
    }
    if (access_ == Access::readOnly) {
        historyError_ = historyFile().string() + " is damaged; the desktop program sets it aside at its next start";
        return;
    }
    // A damaged file is kept beside the new one instead of being replaced by "[]".
    if (files::moveAside(historyFile())) {
        files::writeAtomically(historyFile(), "[]");
    } else {
        historyError_ = "can't set aside the damaged " + historyFile().string();
    }
}

void Store::add(HistoryItem item) {
    // Trimmed before anything is written: one write per add, also at the cap.
    if (history_.size() >= size_t(historyCap)) {
        // Makes room for one: with a cap of 3 and 3 items, the last is dropped and the insertion
        // brings the list back to 3.
        history_.resize(historyCap - 1);
        stored_.resize(historyCap - 1);
    }
    // Must come before the item is moved into history_, since both the encoding and the count read
    // it.
    Stored stored{writesHistory() ? encodeHistoryItem(item) : nullptr, countWords(item.cleaned)};
    history_.insert(history_.begin(), std::move(item));
    stored_.insert(stored_.begin(), std::move(stored));
    historyChanged();
    recountWords();
}

void Store::setHistory(std::vector<HistoryItem> value) {
    history_ = std::move(value);
    stored_.assign(history_.size(), Stored{});
    if (writesHistory())
        for (size_t i = 0; i < history_.size(); ++i) stored_[i].encoded = encodeHistoryItem(history_[i]);
    historyChanged();
}

void Store::deleteHistoryItem(const std::string& id) {
    if (eraseHistoryIf([&](const HistoryItem& item) { return item.id == id; }) == 0) return;
    historyChanged();
    recountWords();
}

void Store::deleteAllHistory() {
    setHistory({});
    recountWords();
}

// Sums the words of items dated within the last 604800 seconds (7 days), the exact cutoff
// excluded. A negative cached count means not counted yet, so each text is counted once and only
// when it falls in the window.
void Store::recountWords() {
    Date cutoff = clock_() - std::chrono::duration<double>(604800);
    int total = 0;
    for (size_t i = 0; i < history_.size(); ++i) {
        if (!(history_[i].date > cutoff)) continue;
        if (stored_[i].words < 0) stored_[i].words = countWords(history_[i].cleaned);
        total += stored_[i].words;
    }
    wordsThisWeek_ = total;
    notify(Property::wordsThisWeek);
}

// A limit below 1 keeps everything. With 30 days the cutoff lies 2592000 seconds back, and an item
// dated exactly then stays.
void Store::pruneHistory() {
    if (keepHistoryDays() < 1) return;
    Date cutoff = clock_() - std::chrono::duration<double>(double(keepHistoryDays()) * 86400);
    if (eraseHistoryIf([&](const HistoryItem& item) { return item.date < cutoff; }) > 0) historyChanged();
}

// Compacts both vectors in place, keeping order. Dropping B from A B C D moves C to slot 1 and D
// to slot 2, then cuts the length to 3.
size_t Store::eraseHistoryIf(const std::function<bool(const HistoryItem&)>& drop) {
    size_t kept = 0;
    for (size_t i = 0; i < history_.size(); ++i) {
        if (drop(history_[i])) continue;
        // Skips moving an element onto itself, which could empty its strings.
        if (kept != i) {
            history_[kept] = std::move(history_[i]);
            stored_[kept] = std::move(stored_[i]);
        }
        ++kept;
    }
    size_t removed = history_.size() - kept;
    history_.resize(kept);
    stored_.resize(kept);
    return removed;
}

void Store::historyChanged() {
    scheduleHistoryWrite();
    notify(Property::history);
}

void Store::scheduleHistoryWrite() {
    if (!writesHistory() || writeScheduled_) return;
    writeScheduled_ = true;
    // Once per turn of the main queue: every change made before it runs goes out in one write.
    notifications_.queue().post([this, alive = std::weak_ptr<int>(life_)] {
        if (alive.lock()) writeHistoryNow();
    });
}

void Store::writeHistoryNow() {
    // An earlier flush may have done this write already, in which case the queued task ends here.
    if (!writeScheduled_) return;
    writeScheduled_ = false;
    std::vector<EncodedItem> items;
    items.reserve(stored_.size());
    for (const auto& stored : stored_) items.push_back(stored.encoded);
    if (!writer_) writer_ = std::make_unique<HistoryWriter>(historyFile());
    writer_->submit(std::move(items));
}

// True means the writer is idle or was never needed, not that the save succeeded.
bool Store::flushHistory(Seconds limit) {
    writeHistoryNow();
    return !writer_ || writer_->waitIdle(limit);
}

}  // namespace tarnwick
