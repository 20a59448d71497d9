/*
 * Converts history items to and from JSON and saves them on a worker thread. submit leaves a list
 * in pending_ and signals wake_; run takes it, writes the file without holding the mutex, records
 * the outcome and signals idle_ for waitIdle. The mutex guards pending_, busy_, writes_ and
 * error_, which both sides use.
 */
#include "store/HistoryFile.h"

#include "platform/Files.h"
#include "platform/Json.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarnwick {

using nlohmann::json;

namespace {

// Leaves an empty string behind in the document; throws when the key is missing or is not a
// string.
std::string take(json& object, const char* key) { return std::move(object.at(key).get_ref<std::string&>()); }

// Throws when the element is not an item.
HistoryItem takeItem(json& j) {
    if (!j.is_object()) throw std::invalid_argument("history item is not an object");
    auto id = canonicalUuid(j.at("id").get_ref<const std::string&>());
    if (!id) throw std::invalid_argument("history item id is not a UUID");
    const auto& date = j.at("date");
    // A date the file format can't write back (it would come out as null) is not a date.
    if (!date.is_number() || !std::isfinite(date.get<double>()))
        throw std::invalid_argument("history item date is not a number");
    HistoryItem item;
    item.id = std::move(*id);
    item.date = dateFromReferenceSeconds(date.get<double>());
    item.app = take(j, "app");
    item.raw = take(j, "raw");
    item.cleaned = take(j, "cleaned");
    // Absent and null both mean no command; a value of another type throws.
    if (auto it = j.find("command"); it != j.end() && !it->is_null()) item.command = std::move(it->get_ref<std::string&>());
    return item;
}

}  // namespace

void from_json(const json& j, HistoryItem& item) {
    // takeItem empties the strings it reads, so it works on a copy of the const input.
    json copy = j;
    item = takeItem(copy);
}

// All or nothing: one bad element among 500 rejects the whole file, so the caller never sees a
// partial history.
std::optional<std::vector<HistoryItem>> decodeHistory(std::string_view bytes) {
    json parsed = parseJson(bytes);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<HistoryItem> items;
    items.reserve(parsed.size());
    try {
        for (auto& element : parsed) items.push_back(takeItem(element));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return items;
}

EncodedItem encodeHistoryItem(const HistoryItem& item) {
    // Invalid UTF-8 is written as replacement characters; the default handler would throw instead.
    return std::make_shared<const std::string>(json(item).dump(-1, ' ', false, json::error_handler_t::replace));
}

HistoryWriter::HistoryWriter(std::filesystem::path file) : file_(std::move(file)) {}

HistoryWriter::~HistoryWriter() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void HistoryWriter::submit(std::vector<EncodedItem> items) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(items);
    // The thread starts with the first submit and blocks on the mutex until this call releases it.
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    wake_.notify_one();
}

bool HistoryWriter::waitIdle(std::chrono::duration<double> limit) {
    std::unique_lock lock(mutex_);
    // Both checks are needed: during a write pending_ is already empty and only busy_ shows the
    // work.
    return idle_.wait_for(lock, limit, [this] { return !pending_ && !busy_; });
}

size_t HistoryWriter::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::optional<std::string> HistoryWriter::lastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void HistoryWriter::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A stop still lets the waiting write through: nothing handed over is dropped.
        wake_.wait(lock, stop, [this] { return pending_.has_value(); });
        // Reached without a pending list only after a stop request.
        if (!pending_) return;
        std::vector<EncodedItem> items = std::move(*pending_);
        pending_.reset();
        busy_ = true;
        // Released for the slow part, so submit can replace the waiting list while the disk is
        // busy.
        lock.unlock();

        // Two brackets plus one comma per item, one more than needed: three items of 10 bytes
        // reserve 35 for 34.
        size_t size = 2 + items.size();
        for (const auto& item : items) size += item->size();
        std::string bytes;
        bytes.reserve(size);
        bytes += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) bytes += ',';
            bytes += *items[i];
        }
        bytes += ']';
        items.clear();
        std::string error;
        bool ok;
        {
            files::FileLock fileLock(file_);
            // Without the lock, a temporary could belong to another process's write in progress.
            if (fileLock.held()) files::removeStaleTemporaries(file_);
            ok = files::writeAtomically(file_, bytes, &error);
        }

        lock.lock();
        busy_ = false;
        ++writes_;
        if (ok) error_.reset();
        else error_ = "can't save " + file_.string() + ": " + error;
        idle_.notify_all();
    }
}

}  // namespace tarnwick
