#pragma once
// Every user preference and the dictation history. Reads are in memory; every assignment
// persists (preferences at once to Defaults; the history to history.json on a writer thread,
// handed over once per turn of the main queue, so a burst of changes costs one write), then
// notifies observers and, for shortcuts and the floating control's style, posts a notification.
// Main thread only.
#include "platform/Identity.h"
#include "platform/Notifications.h"
#include "platform/Signal.h"
#include "shortcuts/Trigger.h"
#include "store/CachedSetting.h"
#include "store/Defaults.h"
#include "store/HistoryFile.h"
#include "store/HistoryItem.h"
#include "store/PillStyle.h"
#include "store/Snippet.h"
#include "store/Tone.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

class Store {
public:
    enum class Property {
        privateMode,
        defaultTone,
        appTones,
        vocabulary,
        snippets,
        history,
        dictateTrigger,
        editTrigger,
        pillStyle,
        scriptureFormatting,
        sounds,
        keepHistoryDays,
        wordsThisWeek,
    };
    static constexpr int historyCap = 2000;
    // readOnly: for commands that only look. Nothing on disk is created, moved or written, not
    // even by start-up pruning; changes stay in memory.
    enum class Access { readWrite, readOnly };

    // Runs the start-up sequence: loads every preference and the history, prunes old history
    // (writing only when something was removed) and counts the week's words. `clock` gives the
    // current date (tests pass their own).
    Store(Defaults& defaults, NotificationCenter& notifications, std::filesystem::path supportDir = defaultSupportDir(),
          std::function<Date()> clock = currentDate, Access access = Access::readWrite);
    // Waits (bounded) for the history write still pending.
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // $XDG_DATA_HOME/Tarnwick, created (mode 0700) on use.
    static std::filesystem::path defaultSupportDir();
    const std::filesystem::path& supportDir() const { return supportDir_; }
    std::filesystem::path historyFile() const { return supportDir_ / "history.json"; }
    Defaults& defaults() { return d_; }

    bool privateMode() const { return privateMode_.get(); }
    Tone defaultTone() const { return defaultTone_.get(); }
    const std::map<std::string, Tone>& appTones() const { return appTones_.get(); }
    const std::vector<std::string>& vocabulary() const { return vocabulary_.get(); }
    const std::vector<Snippet>& snippets() const { return snippets_.get(); }
    const std::vector<HistoryItem>& history() const { return history_; }
    const Trigger& dictateTrigger() const { return dictateTrigger_; }
    const Trigger& editTrigger() const { return editTrigger_; }
    PillStyle pillStyle() const { return pillStyle_.get(); }
    bool scriptureFormatting() const { return scriptureFormatting_.get(); }
    bool sounds() const { return sounds_.get(); }
    int keepHistoryDays() const { return keepHistoryDays_.get(); }
    int wordsThisWeek() const { return wordsThisWeek_; }

    void setPrivateMode(bool value);
    void setDefaultTone(Tone value);
    void setAppTones(std::map<std::string, Tone> value);
    void setVocabulary(std::vector<std::string> value);
    void setSnippets(std::vector<Snippet> value);
    void setHistory(std::vector<HistoryItem> value);
    void setDictateTrigger(Trigger value);
    void setEditTrigger(Trigger value);
    void setPillStyle(PillStyle value);
    void setScriptureFormatting(bool value);
    void setSounds(bool value);
    void setKeepHistoryDays(int value);

    // The writing style for an application name: its own entry (exact match), else the default.
    Tone tone(const std::string& app) const;
    static const std::map<std::string, Tone>& builtInAppTones();

    // Why history.json can't be used: it exists but can't be read (it is then never written and
    // the history lives in memory only), or, for a read-only store, it is damaged. Nothing when
    // it loaded or was missing.
    const std::optional<std::string>& historyError() const { return historyError_; }

    // Newest first, capped at historyCap; recounts and schedules the file's rewrite.
    void add(HistoryItem item);
    void deleteHistoryItem(const std::string& id);
    void deleteAllHistory();
    void recountWords();
    // Hands the pending history over to the writer and waits up to `limit` for the file to be
    // written (quit and session end). False when the wait ran out.
    bool flushHistory(Seconds limit = Seconds(10));
    // History writes finished so far.
    size_t historyWrites() const { return writer_ ? writer_->writes() : 0; }

    // Called after any property was assigned (views rebind).
    Signal<Property> changed;

private:
    // What the store keeps beside each history item, in the same order: the item's bytes in the
    // file (the writer joins them) and its word count (counted when first needed, -1 until then).
    struct Stored {
        EncodedItem encoded;
        int words = -1;
    };
    void loadHistory();
    void historyChanged();
    void scheduleHistoryWrite();
    void writeHistoryNow();
    void pruneHistory();
    // Removes the items `drop` picks, in place; how many went.
    size_t eraseHistoryIf(const std::function<bool(const HistoryItem&)>& drop);
    bool writesHistory() const { return access_ == Access::readWrite && !historyError_; }
    void notify(Property p) { changed.emit(p); }
    // Every preference's assignment: kept, observers told, written.
    template <typename T>
    void assign(CachedSetting<T>& setting, T value, Property p) {
        setting.set(d_, std::move(value), [&] { notify(p); });
    }

    Defaults& d_;
    NotificationCenter& notifications_;
    std::filesystem::path supportDir_;
    std::function<Date()> clock_;
    Access access_;

    CachedSetting<bool> privateMode_{"privateMode", false};
    CachedSetting<Tone> defaultTone_{"defaultTone", Tone::natural};
    CachedSetting<std::map<std::string, Tone>> appTones_{"appTones", builtInAppTones()};
    CachedSetting<std::vector<std::string>> vocabulary_{"vocabulary", {}};
    CachedSetting<std::vector<Snippet>> snippets_{"snippets", {}};
    std::vector<HistoryItem> history_;
    std::vector<Stored> stored_;  // parallel to history_
    std::optional<std::string> historyError_;
    std::unique_ptr<HistoryWriter> writer_;
    bool writeScheduled_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // posted work checks the store still exists
    Trigger dictateTrigger_ = Trigger::defaultDictate();
    Trigger editTrigger_ = Trigger::defaultEdit();
    CachedSetting<PillStyle> pillStyle_{"pillStyle", PillStyle::button};
    CachedSetting<bool> scriptureFormatting_{"scripture", true};
    CachedSetting<bool> sounds_{"sounds", true};
    CachedSetting<int> keepHistoryDays_{"keepHistoryDays", 30};
    int wordsThisWeek_ = 0;
};

}  // namespace tarnwick
