#include "app/RecordingJournal.h"

#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tarnwick {

RecordingJournal::RecordingJournal(MainQueue& queue, std::filesystem::path file, Seconds interval)
    : queue_(queue), file_(std::move(file)), interval_(interval) {}

RecordingJournal::~RecordingJournal() { timer_.cancel(); }

void RecordingJournal::update(const std::string& app, const std::string& words) {
    {
        std::lock_guard lock(mutex_);
        if (words.empty() || (words == words_ && app == app_)) return;
        app_ = app;
        words_ = words;
        dirty_ = true;
    }
    if (timerPending_) return;
    write();
    // Later changes wait for the interval: partial results come many times a second.
    timerPending_ = true;
    timer_ = queue_.after(interval_, [this] {
        timerPending_ = false;
        bool again = false;
        {
            std::lock_guard lock(mutex_);
            again = dirty_;
        }
        if (again) write();
    });
}

void RecordingJournal::clear() {
    timer_.cancel();
    timerPending_ = false;
    bool remove = false;
    {
        std::lock_guard lock(mutex_);
        remove = written_;
        app_.clear();
        words_.clear();
        dirty_ = written_ = false;
    }
    std::error_code ec;
    if (remove) std::filesystem::remove(file_, ec);
}

void RecordingJournal::write() { saveNow(); }

bool RecordingJournal::saveNow() {
    std::lock_guard lock(mutex_);
    if (words_.empty()) return false;
    const nlohmann::json entry = {{"app", app_}, {"words", words_}};
    if (!files::ensurePrivateDir(file_.parent_path())) return false;
    if (!files::writeAtomically(file_, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return false;
    dirty_ = false;
    written_ = true;
    return true;
}

std::optional<HistoryItem> RecordingJournal::takeLeftover() {
    const auto content = files::read(file_);
    if (!content.ok()) return std::nullopt;
    std::error_code ec;
    const auto entry = nlohmann::json::parse(content.bytes, nullptr, false);
    if (entry.is_discarded() || !entry.is_object() || !entry.contains("words") || !entry["words"].is_string()) {
        files::moveAside(file_);  // damaged: kept aside, never read again
        return std::nullopt;
    }
    const std::string words = entry["words"].get<std::string>();
    const std::string app = entry.contains("app") && entry["app"].is_string() ? entry["app"].get<std::string>() : "";
    std::filesystem::remove(file_, ec);
    if (words.empty()) return std::nullopt;
    return HistoryItem::make(app, words, words);
}

}  // namespace tarnwick
