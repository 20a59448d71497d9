#pragma once
// Every user preference and the dictation history. Reads are in memory; every assignment
// persists at once (preferences to Defaults, history to history.json), then notifies observers
// and, for shortcuts and the floating control's style, posts a notification. Main thread only.
#include "platform/Identity.h"
#include "platform/Notifications.h"
#include "platform/Signal.h"
#include "shortcuts/Trigger.h"
#include "store/Defaults.h"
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
        privateMode, defaultTone, appTones, vocabulary, snippets, history, dictateTrigger, editTrigger,
        pillStyle, scriptureFormatting, sounds, keepHistoryDays, wordsThisWeek,
    };
    static constexpr int historyCap = 2000;

    // Runs the start-up sequence: loads every preference and the history, prunes old history
    // and counts the week's words. `clock` gives the current date (tests pass their own).
    Store(Defaults& defaults, NotificationCenter& notifications, std::filesystem::path supportDir = defaultSupportDir(),
          std::function<Date()> clock = currentDate);

    static Store& shared();
    static void setShared(std::shared_ptr<Store> store);
    // $XDG_DATA_HOME/Tarnwick, created (mode 0700) on use.
    static std::filesystem::path defaultSupportDir();
    const std::filesystem::path& supportDir() const { return supportDir_; }
    std::filesystem::path historyFile() const { return supportDir_ / "history.json"; }
    Defaults& defaults() { return d_; }

    bool privateMode() const { return privateMode_; }
    Tone defaultTone() const { return defaultTone_; }
    const std::map<std::string, Tone>& appTones() const { return appTones_; }
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    const std::vector<Snippet>& snippets() const { return snippets_; }
    const std::vector<HistoryItem>& history() const { return history_; }
    const Trigger& dictateTrigger() const { return dictateTrigger_; }
    const Trigger& editTrigger() const { return editTrigger_; }
    PillStyle pillStyle() const { return pillStyle_; }
    bool scriptureFormatting() const { return scriptureFormatting_; }
    bool sounds() const { return sounds_; }
    int keepHistoryDays() const { return keepHistoryDays_; }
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

    // Newest first, capped at historyCap; rewrites the file and recounts.
    void add(HistoryItem item);
    void deleteHistoryItem(const std::string& id);
    void deleteAllHistory();
    void recountWords();

    // Called after any property was assigned (views rebind).
    Signal<Property> changed;

private:
    void writeHistory();
    void pruneHistory();
    void notify(Property p) { changed.emit(p); }

    Defaults& d_;
    NotificationCenter& notifications_;
    std::filesystem::path supportDir_;
    std::function<Date()> clock_;

    bool privateMode_ = false;
    Tone defaultTone_ = Tone::natural;
    std::map<std::string, Tone> appTones_;
    std::vector<std::string> vocabulary_;
    std::vector<Snippet> snippets_;
    std::vector<HistoryItem> history_;
    Trigger dictateTrigger_ = Trigger::defaultDictate();
    Trigger editTrigger_ = Trigger::defaultEdit();
    PillStyle pillStyle_ = PillStyle::button;
    bool scriptureFormatting_ = true;
    bool sounds_ = true;
    int keepHistoryDays_ = 30;
    int wordsThisWeek_ = 0;
};

}  // namespace tarnwick
