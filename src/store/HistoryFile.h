#pragma once
// history.json on disk: decoding it in one pass, and writing it away from the main thread.
#include "store/HistoryItem.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick {

// The items of a history file, or nothing when it is not a JSON array of items (or nests deeper
// than any real one). The strings are moved out of the parsed document, not copied.
std::optional<std::vector<HistoryItem>> decodeHistory(std::string_view bytes);

// One item as it appears in the file. The file is "[" + these joined by "," + "]".
using EncodedItem = std::shared_ptr<const std::string>;
EncodedItem encodeHistoryItem(const HistoryItem& item);

// Writes the history file on a thread of its own. A write handed over while another is under way
// replaces any that is still waiting, so a burst costs one write after the current one. Each
// write is atomic (writeAtomically) and holds the file's lock.
class HistoryWriter {
public:
    explicit HistoryWriter(std::filesystem::path file);
    // Finishes the write under way and the one waiting, then stops.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    void submit(std::vector<EncodedItem> items);
    // Waits until nothing is waiting or being written; false when `limit` passed first.
    bool waitIdle(std::chrono::duration<double> limit);
    // Writes finished so far (whether or not they succeeded).
    size_t writes() const;
    // Why the last write failed; nothing when it succeeded.
    std::optional<std::string> lastError() const;

private:
    void run(std::stop_token stop);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::optional<std::vector<EncodedItem>> pending_;
    bool busy_ = false;
    size_t writes_ = 0;
    std::optional<std::string> error_;
    std::jthread thread_;  // last: started once everything it uses exists, stopped first
};

}  // namespace tarnwick
