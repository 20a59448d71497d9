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
    auto value = d.data(key);
    if (!value) return std::nullopt;
    try {
        return value->get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::map<std::string, Tone>> loadAppTones(const Defaults& d) {
    auto raw = load<std::map<std::string, std::string>>(d, "appTones");
    if (!raw) return std::nullopt;
    std::map<std::string, Tone> tones;
    for (const auto& [app, value] : *raw) {
        auto tone = toneFromRaw(value);
        if (!tone) return std::nullopt;  // one bad entry makes the whole map unreadable
        tones.emplace(app, *tone);
    }
    return tones;
}

}  // namespace

std::filesystem::path Store::defaultSupportDir() { return files::dataDir(); }

const std::map<std::string, Tone>& Store::builtInAppTones() {
    // Names as the applications' desktop entries give them (the untranslated Name=), which is
    // how the focused application is named; matched exactly, like every per-app entry.
    static const std::map<std::string, Tone> table{
        // Chat
        {"Slack", Tone::casual}, {"Discord", Tone::casual}, {"Signal", Tone::casual},
        {"Telegram", Tone::casual}, {"Telegram Desktop", Tone::casual}, {"Element", Tone::casual},
        {"WhatsApp", Tone::casual}, {"WhatsApp for Linux", Tone::casual}, {"ZapZap", Tone::casual},
        // Mail and documents
        {"Thunderbird", Tone::polished}, {"Evolution", Tone::polished}, {"Geary", Tone::polished},
        {"KMail", Tone::polished}, {"LibreOffice Writer", Tone::polished}, {"ONLYOFFICE", Tone::polished},
        {"ONLYOFFICE Desktop Editors", Tone::polished}, {"Obsidian", Tone::polished}, {"Joplin", Tone::polished},
        // Terminals
        {"Terminal", Tone::literal}, {"Console", Tone::literal}, {"Konsole", Tone::literal},
        {"kitty", Tone::literal}, {"Alacritty", Tone::literal}, {"Foot", Tone::literal},
        {"XTerm", Tone::literal}, {"UXTerm", Tone::literal}, {"WezTerm", Tone::literal},
        {"Xfce Terminal", Tone::literal}, {"Tilix", Tone::literal}, {"Terminator", Tone::literal},
        // Code editors
        {"Visual Studio Code", Tone::literal}, {"Code", Tone::literal}, {"VSCodium", Tone::literal},
        {"Cursor", Tone::literal}, {"Kate", Tone::literal}, {"Builder", Tone::literal},
        {"Emacs", Tone::literal}, {"GVim", Tone::literal}, {"Neovim", Tone::literal}, {"Neovide", Tone::literal},
        {"IntelliJ IDEA Community Edition", Tone::literal}, {"IntelliJ IDEA Ultimate", Tone::literal},
        {"PyCharm Community Edition", Tone::literal}, {"PyCharm Professional Edition", Tone::literal},
        {"CLion", Tone::literal}, {"GoLand", Tone::literal}, {"WebStorm", Tone::literal},
        {"PhpStorm", Tone::literal}, {"Rider", Tone::literal}, {"RustRover", Tone::literal},
        {"Android Studio", Tone::literal},
    };
    return table;
}

Store::Store(Defaults& defaults, NotificationCenter& notifications, std::filesystem::path supportDir,
             std::function<Date()> clock, Access access)
    : d_(defaults), notifications_(notifications), supportDir_(std::move(supportDir)), clock_(std::move(clock)),
      access_(access) {
    if (access_ == Access::readWrite) {
        files::ensurePrivateDir(supportDir_);
        // Temporaries a killed writer left (they can be megabytes). Under each file's lock no
        // live writer's temporary is taken.
        for (const auto& file : {historyFile(), d_.path()}) {
            files::FileLock lock(file);
            if (lock.held()) files::removeStaleTemporaries(file);
        }
    }
    wordsThisWeek_ = 0;
    privateMode_ = d_.boolean("privateMode").value_or(false);
    defaultTone_ = toneFromRaw(d_.string("defaultTone").value_or("")).value_or(Tone::natural);
    dictateTrigger_ = load<Trigger>(d_, "dictateTrigger").value_or(Trigger::defaultDictate());
    editTrigger_ = load<Trigger>(d_, "editTrigger").value_or(Trigger::defaultEdit());
    pillStyle_ = pillStyleFromRaw(d_.string("pillStyle").value_or("")).value_or(PillStyle::button);
    scriptureFormatting_ = d_.boolean("scripture").value_or(true);
    sounds_ = d_.boolean("sounds").value_or(true);
    auto days = d_.integer("keepHistoryDays");
    keepHistoryDays_ = days && *days >= INT32_MIN && *days <= INT32_MAX ? int(*days) : 30;
    appTones_ = loadAppTones(d_).value_or(builtInAppTones());
    vocabulary_ = load<std::vector<std::string>>(d_, "vocabulary").value_or(std::vector<std::string>{});
    snippets_ = load<std::vector<Snippet>>(d_, "snippets").value_or(std::vector<Snippet>{});

    loadHistory();
    pruneHistory();
    recountWords();
}

Store::~Store() { flushHistory(); }

void Store::setPrivateMode(bool value) {
    privateMode_ = value;
    notify(Property::privateMode);
    d_.setBoolean("privateMode", value);
}

void Store::setDefaultTone(Tone value) {
    defaultTone_ = value;
    notify(Property::defaultTone);
    d_.setString("defaultTone", std::string(rawValue(value)));
}

void Store::setAppTones(std::map<std::string, Tone> value) {
    appTones_ = std::move(value);
    notify(Property::appTones);
    json object = json::object();
    for (const auto& [app, tone] : appTones_) object[app] = rawValue(tone);
    d_.setData("appTones", object);
}

void Store::setVocabulary(std::vector<std::string> value) {
    vocabulary_ = std::move(value);
    notify(Property::vocabulary);
    d_.setData("vocabulary", json(vocabulary_));
}

void Store::setSnippets(std::vector<Snippet> value) {
    snippets_ = std::move(value);
    notify(Property::snippets);
    d_.setData("snippets", json(snippets_));
}

void Store::setDictateTrigger(Trigger value) {
    dictateTrigger_ = std::move(value);
    notify(Property::dictateTrigger);
    d_.setData("dictateTrigger", json(dictateTrigger_));
    notifications_.post(notification::hotkeyChanged);
}

void Store::setEditTrigger(Trigger value) {
    editTrigger_ = std::move(value);
    notify(Property::editTrigger);
    d_.setData("editTrigger", json(editTrigger_));
    notifications_.post(notification::hotkeyChanged);
}

void Store::setPillStyle(PillStyle value) {
    pillStyle_ = value;
    notify(Property::pillStyle);
    d_.setString("pillStyle", std::string(rawValue(value)));
    notifications_.post(notification::pillChanged);
}

void Store::setScriptureFormatting(bool value) {
    scriptureFormatting_ = value;
    notify(Property::scriptureFormatting);
    d_.setBoolean("scripture", value);
}

void Store::setSounds(bool value) {
    sounds_ = value;
    notify(Property::sounds);
    d_.setBoolean("sounds", value);
}

void Store::setKeepHistoryDays(int value) {
    keepHistoryDays_ = value;
    notify(Property::keepHistoryDays);
    d_.setInteger("keepHistoryDays", value);
}

Tone Store::tone(const std::string& app) const {
    auto it = appTones_.find(app);
    return it != appTones_.end() ? it->second : defaultTone_;
}

}  // namespace tarnwick
