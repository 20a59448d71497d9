#pragma once
// The words of the recording in progress, kept in a small private file beside the history while
// the user speaks. A Wayland program ends at once when its compositor goes away (the toolkit
// exits on a broken connection, no code of ours runs after it), and a recording then had only
// ever been in memory. With the journal nothing is lost: the next start puts the words it
// finds into the history. Main thread, except saveNow(), which any thread may call.
#include "platform/MainQueue.h"
#include "store/HistoryItem.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick {

class RecordingJournal {
public:
    RecordingJournal(MainQueue& queue, std::filesystem::path file, Seconds interval = Seconds(0.5));
    ~RecordingJournal();

    // The words heard so far of the recording for `app` (empty: no application). Written to the
    // file at most once per interval; an empty text writes nothing.
    void update(const std::string& app, const std::string& words);
    // The recording ended the normal way: its words went to the history (or were cancelled).
    void clear();
    // Writes what update() last got, at once, from any thread; for a program about to be ended
    // from outside. True when something was written.
    bool saveNow();
    // The words a Tarnwick that ended while recording left, as a history item; the file is
    // removed. Nothing when there is none (or it can't be read: it is left where it is).
    std::optional<HistoryItem> takeLeftover();

    const std::filesystem::path& file() const { return file_; }

private:
    void write();

    MainQueue& queue_;
    std::filesystem::path file_;
    Seconds interval_;
    std::mutex mutex_;  // app_, words_, written_: saveNow() may come from another thread
    std::string app_, words_;
    bool dirty_ = false;
    bool written_ = false;  // the file holds this recording
    TimerHandle timer_;
    bool timerPending_ = false;
};

}  // namespace tarnwick
