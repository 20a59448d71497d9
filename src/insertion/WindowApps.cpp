/*
 * Turns what a window says of itself into an application id, a name and whether it is a terminal.
 * A caller fills a WindowApp, with an entry from WindowEntries if one matches, and asks it for the
 * RunningApp; applicationNames does so for a whole list. WindowEntries remembers between calls
 * when it last reread.
 */
#include "insertion/WindowApps.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {

bool WindowApp::terminal() const {
    return (entry && entry->terminal) || isTerminalClass(appClass) || (!instance.empty() && isTerminalClass(instance));
}

RunningApp WindowApp::app(const std::string& ownAppId) const {
    RunningApp app;
    app.identifier = identifier;
    const std::string& named = !appClass.empty() ? appClass : instance;
    if (own) {
        app.appId = ownAppId;
        app.name = entry ? entry->name : "Tarnwick";
    } else {
        // The title can become the name but not the id, so a window without entry, class or
        // instance gets an empty `appId`.
        app.appId = entry ? entry->id : named;
        app.name = entry ? entry->name : (named.empty() ? title : named);
    }
    return app;
}

bool isOwnClass(std::string_view appClass, std::string_view ownClass) {
    // Two empty ranges compare equal, so without this test a nameless window would count as ours
    // whenever `ownClass` is empty.
    return !appClass.empty() &&
           std::equal(appClass.begin(), appClass.end(), ownClass.begin(), ownClass.end(),
                      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

std::vector<std::string> applicationNames(const std::vector<WindowApp>& windows, const std::string& ownAppId) {
    std::vector<std::string> names;
    for (const auto& window : windows) {
        if (window.own) continue;
        std::string name = window.app(ownAppId).name;
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

WindowEntries::WindowEntries(std::shared_ptr<DesktopEntries> entries) : entries_(std::move(entries)) {}

std::optional<DesktopEntry> WindowEntries::match(std::string_view instance, std::string_view wmClass,
                                                 std::string_view program) {
    auto entry = entries_->match(instance, wmClass, program);
    if (entry || (instance.empty() && wmClass.empty() && program.empty())) return entry;
    // The clock starts at construction: a miss after 31 seconds rereads the entries, one at 40
    // does not, and one at 62 does again.
    if (std::chrono::steady_clock::now() - lastReload_ > std::chrono::seconds(30)) {
        // Perhaps installed since we last looked.
        lastReload_ = std::chrono::steady_clock::now();
        entries_->reload();
        entry = entries_->match(instance, wmClass, program);
    }
    return entry;
}

}  // namespace tarnwick
