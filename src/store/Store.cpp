/*
 * Loads the preferences from Defaults into memory, then the history, and passes later changes on
 * to observers. Most setters go through assign with the Property that names the change; the two
 * triggers are encoded as JSON and saved here. Some changes also post a notification, after the
 * new value is in place. Destruction flushes the history.
 */
#include "store/Store.h"

#include "platform/Files.h"
#include "store/StoredTrigger.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarnwick {

using nlohmann::json;

namespace {

// A JSON-valued preference, or nothing when absent or when it does not decode as T.
template <typename T>
std::optional<T> load(const Defaults& d, const std::string& key) {
    // Absent, not an object or array, and not decodable as T all end the same way, so the caller
    // needs just one fallback.
    auto value = d.data(key);
    if (!value) return std::nullopt;
    try {
        return value->get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::filesystem::path Store::defaultSupportDir() { return files::dataDir(); }

// Built once on first use; the returned reference stays valid until the program exits. Keys are
// case-sensitive: "kitty" is an entry, "Kitty" is not.
const std::map<std::string, Tone>& Store::builtInAppTones() {
    // Names as the applications' desktop entries give them (the untranslated Name=), which is
    // how the focused application is named; matched exactly, like every per-app entry.
    static const std::map<std::string, Tone> table{
        // Chat
        {"Slack", Tone::casual},
        {"Discord", Tone::casual},
        {"Signal", Tone::casual},
        {"Telegram", Tone::casual},
        {"Telegram Desktop", Tone::casual},
        {"Element", Tone::casual},
        {"WhatsApp", Tone::casual},
        {"WhatsApp for Linux", Tone::casual},
        {"ZapZap", Tone::casual},
        // Mail and documents
        {"Thunderbird", Tone::polished},
        {"Evolution", Tone::polished},
        {"Geary", Tone::polished},
        {"KMail", Tone::polished},
        {"LibreOffice Writer", Tone::polished},
        {"ONLYOFFICE", Tone::polished},
        {"ONLYOFFICE Desktop Editors", Tone::polished},
        {"Obsidian", Tone::polished},
        {"Joplin", Tone::polished},
        // Terminals
        {"Terminal", Tone::literal},
        {"Console", Tone::literal},
        {"Konsole", Tone::literal},
        {"kitty", Tone::literal},
        {"Alacritty", Tone::literal},
        {"Foot", Tone::literal},
        {"XTerm", Tone::literal},
        {"UXTerm", Tone::literal},
        {"WezTerm", Tone::literal},
        {"Xfce Terminal", Tone::literal},
        {"Tilix", Tone::literal},
        {"Terminator", Tone::literal},
        // Code editors
        {"Visual Studio Code", Tone::literal},
        {"Code", Tone::literal},
        {"VSCodium", Tone::literal},
        {"Cursor", Tone::literal},
        {"Kate", Tone::literal},
        {"Builder", Tone::literal},
        {"Emacs", Tone::literal},
        {"GVim", Tone::literal},
        {"Neovim", Tone::literal},
        {"Neovide", Tone::literal},
        {"IntelliJ IDEA Community Edition", Tone::literal},
        {"IntelliJ IDEA Ultimate", Tone::literal},
        {"PyCharm Community Edition", Tone::literal},
        {"PyCharm Professional Edition", Tone::literal},
        {"CLion", Tone::literal},
        {"GoLand", Tone::literal},
        {"WebStorm", Tone::literal},
        {"PhpStorm", Tone::literal},
        {"Rider", Tone::literal},
        {"RustRover", Tone::literal},
        {"Android Studio", Tone::literal},
    };
    return table;
}

Store::Store(Defaults& defaults, NotificationCenter& notifications, std::filesystem::path supportDir,
             std::function<Date()> clock, Access access)
    : d_(defaults),
      notifications_(notifications),
      supportDir_(std::move(supportDir)),
      clock_(std::move(clock)),
      access_(access) {
    // A read-only store neither creates the directory nor removes leftovers.
    if (access_ == Access::readWrite) {
        files::ensurePrivateDir(supportDir_);
        // Temporaries a killed writer left (they can be megabytes). Under each file's lock no
        // live writer's temporary is taken.
        for (const auto& file : {historyFile(), d_.path()}) {
            // Held for one loop pass, so the history file's lock is released before the preference
            // file's is taken. If it is not held, the leftovers stay.
            files::FileLock lock(file);
            if (lock.held()) files::removeStaleTemporaries(file);
        }
    }
    wordsThisWeek_ = 0;
    privateMode_.load(d_);
    defaultTone_.load(d_);
    // A trigger that is missing or does not decode falls back to its default, without writing that
    // default to the file.
    dictateTrigger_ = load<Trigger>(d_, "dictateTrigger").value_or(Trigger::defaultDictate());
    editTrigger_ = load<Trigger>(d_, "editTrigger").value_or(Trigger::defaultEdit());
    pillStyle_.load(d_);
    scriptureFormatting_.load(d_);
    sounds_.load(d_);
    keepHistoryDays_.load(d_);
    appTones_.load(d_);
    vocabulary_.load(d_);
    snippets_.load(d_);

    // These three steps depend on their order. Pruning needs keepHistoryDays_, loaded above, and
    // the items just read; the recount comes last so it covers only what pruning kept.
    loadHistory();
    pruneHistory();
    recountWords();
}

// Sends out a change whose queued write has not run yet; once the Store is gone, that task does
// nothing.
Store::~Store() { flushHistory(); }

void Store::setPrivateMode(bool value) { assign(privateMode_, value, Property::privateMode); }

void Store::setDefaultTone(Tone value) { assign(defaultTone_, value, Property::defaultTone); }

void Store::setAppTones(std::map<std::string, Tone> value) { assign(appTones_, std::move(value), Property::appTones); }

void Store::setVocabulary(std::vector<std::string> value) { assign(vocabulary_, std::move(value), Property::vocabulary); }

void Store::setSnippets(std::vector<Snippet> value) { assign(snippets_, std::move(value), Property::snippets); }

// Memory and Defaults both hold the new trigger before hotkeyChanged is posted, so a receiver can
// read either. Observers of the property are notified earlier, before the value is saved.
void Store::setDictateTrigger(Trigger value) {
    dictateTrigger_ = value;
    notify(Property::dictateTrigger);
    d_.setData("dictateTrigger", json(dictateTrigger_));
    notifications_.post(notification::hotkeyChanged);
}

void Store::setEditTrigger(Trigger value) {
    editTrigger_ = value;
    notify(Property::editTrigger);
    d_.setData("editTrigger", json(editTrigger_));
    // The same notification as for the dictation trigger, so its name alone does not tell which of
    // the two changed.
    notifications_.post(notification::hotkeyChanged);
}

void Store::setPillStyle(PillStyle value) {
    assign(pillStyle_, value, Property::pillStyle);
    // Posted after the assignment, so whoever redraws the control reads the new style.
    notifications_.post(notification::pillChanged);
}

void Store::setScriptureFormatting(bool value) { assign(scriptureFormatting_, value, Property::scriptureFormatting); }

void Store::setSounds(bool value) { assign(sounds_, value, Property::sounds); }

void Store::setKeepHistoryDays(int value) { assign(keepHistoryDays_, value, Property::keepHistoryDays); }

// Exact name lookup with the default tone as fallback. If the map holds only "kitty" as literal
// and the default is casual, "kitty" gives literal, while "Kitty" and an empty name give casual.
Tone Store::tone(const std::string& app) const {
    auto it = appTones().find(app);
    return it != appTones().end() ? it->second : defaultTone();
}

}  // namespace tarnwick
