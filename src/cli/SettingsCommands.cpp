// `settings` and `history`: the preferences and the history as the desktop program sees them.
#include "cli/Cli.h"
#include "platform/ManualQueue.h"
#include "platform/PlainText.h"
#include "store/HistorySearch.h"
#include "store/Store.h"

#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

namespace tarnwick::cli {

using nlohmann::json;

namespace {

// The store as the program would load it at start-up, opened read-only: looking never writes.
// Notifications have no observers here. A file that is there but can't be read is an error.
struct LoadedStore {
    ManualQueue queue;
    NotificationCenter notifications{queue};
    Defaults defaults;
    Store store{defaults, notifications, Store::defaultSupportDir(), currentDate, Store::Access::readOnly};

    LoadedStore() {
        if (const auto& error = defaults.loadError()) throw Failure(*error);
        if (const auto& error = store.historyError()) throw Failure(*error);
    }
};

std::string localTime(Date date) {
    // A date the calendar can't show (a hand-edited file) would wrap around into nonsense.
    double seconds = date.time_since_epoch().count();
    if (!(seconds > -62135596800.0 && seconds < 253402300800.0)) return "\?\?\?\?-\?\?-\?\? \?\?:\?\?";  // years 1 to 9999
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// On one line, and with any other control character shown as an escape: what is stored (a
// model's answer kept by an older version, a hand-edited file) never steers the terminal.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return escapedControls(text);
}

}  // namespace

int settingsCommand(std::vector<std::string>& args) {
    if (!Args(args).positional().empty()) throw UsageError("takes no arguments");
    LoadedStore loaded;
    const Store& s = loaded.store;
    json tones = json::object();
    for (const auto& [app, tone] : s.appTones()) tones[app] = rawValue(tone);
    json out = {
        {"privateMode", s.privateMode()},
        {"defaultTone", rawValue(s.defaultTone())},
        {"appTones", tones},
        {"vocabulary", s.vocabulary()},
        {"snippets", s.snippets()},
        // As the windows show them: "Alt+Space", "Hold Right Alt".
        {"dictateTrigger", s.dictateTrigger().label()},
        {"editTrigger", s.editTrigger().label()},
        {"pillStyle", rawValue(s.pillStyle())},
        {"scripture", s.scriptureFormatting()},
        {"sounds", s.sounds()},
        {"keepHistoryDays", s.keepHistoryDays()},
        {"wordsThisWeek", s.wordsThisWeek()},
    };
    std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    return exitOk;
}

int historyCommand(std::vector<std::string>& args) {
    Args a(args);
    std::string query;
    bool asJson = false;
    while (!a.done()) {
        if (auto q = a.option("--search")) query = *q;
        else if (a.flag("--json")) asJson = true;
        else if (!a.positional().empty()) throw UsageError("unexpected argument");
    }
    if (!isValidUtf8(query)) throw Failure("search text is not valid UTF-8");
    LoadedStore loaded;
    auto items = searchHistory(loaded.store.history(), query);
    if (asJson) {
        json out = json::array();
        for (const HistoryItem* item : items) out.push_back(*item);
        std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        return exitOk;
    }
    for (const HistoryItem* found : items) {
        const HistoryItem& item = *found;
        std::cout << localTime(item.date) << "  " << (item.app.empty() ? "-" : oneLine(item.app)) << "  "
                  << oneLine(item.cleaned);
        if (item.command) std::cout << "  (edit: " << oneLine(*item.command) << ")";
        std::cout << "\n";
    }
    if (items.empty()) std::cerr << (query.empty() ? "Nothing yet\n" : "No matches\n");
    return exitOk;
}

}  // namespace tarnwick::cli
