/*
 * Finds the desktop entry that belongs to a window and recognises terminal windows by name. reload
 * walks the folders in order of precedence, hands file contents to parse and keeps the accepted
 * entries in entries_, with lower-cased copies in keys_ at the same index. match triggers the
 * first load itself, then tries StartupWMClass, id and Exec program in turn, so entries installed
 * later are seen only after another reload. isTerminalClass uses none of this state: it checks a
 * fixed list, then the paste table.
 */
#include "insertion/DesktopEntries.h"

#include "insertion/TerminalPaste.h"
#include "platform/Trim.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tarnwick {

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which the bytes of
// UTF-8 names can be where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The program Exec= starts: the first word that is not `env` or a VAR=value assignment.
std::string execProgram(std::string_view exec) {
    // For `env LANG=C "/usr/bin/code" %F`, the first two words are passed over, the quotes come
    // off the third, and the part after its last slash, `code`, is returned.
    std::istringstream words{std::string(exec)};
    std::string word;
    while (words >> word) {
        if (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.erase(0, 1);
        if (!word.empty() && (word.back() == '"' || word.back() == '\'')) word.pop_back();
        if (word == "env" || word.find('=') != std::string::npos) continue;
        auto slash = word.rfind('/');
        return slash == std::string::npos ? word : word.substr(slash + 1);
    }
    // Reached when no word qualifies. The empty result can't match a window later, since match
    // drops empty names.
    return {};
}

}  // namespace

DesktopEntries::DesktopEntries(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

std::vector<std::filesystem::path> DesktopEntries::standardFolders() {
    std::vector<std::filesystem::path> out;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // An empty variable counts as unset. The user's folder goes in first because reload lets the
    // earliest folder win an id.
    if (dataHome && *dataHome) out.emplace_back(std::filesystem::path(dataHome) / "applications");
    else if (home && *home) out.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ':'))
        if (!part.empty()) out.emplace_back(std::filesystem::path(part) / "applications");
    return out;
}

std::optional<DesktopEntry> DesktopEntries::parse(std::string_view text, std::string id) {
    DesktopEntry entry;
    entry.id = std::move(id);
    bool inMain = false, application = false, hidden = false;
    size_t pos = 0;
    // A last line without a newline ends at text.size(), so pos becomes size + 1 and the loop
    // stops. With pos equal to the size, substr is still valid and yields an empty line.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos), " \t\r");
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Other groups, such as desktop actions, can carry their own Name and Exec, which
            // would overwrite the application's if they weren't skipped.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        // Only the first '=' splits the line, so `Exec=env A=1 code` keeps `env A=1 code` as its
        // value.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(line.substr(0, eq), " \t\r");
        auto value = trim(line.substr(eq + 1), " \t\r");
        // Keys are compared whole, so a translated `Name[de]` is ignored and the plain Name is
        // kept. A repeated key overwrites the earlier value, but terminal stays set once it is.
        if (key == "Name") entry.name = value;
        else if (key == "StartupWMClass") entry.startupWMClass = value;
        else if (key == "Exec") entry.execName = execProgram(value);
        else if (key == "Type") application = value == "Application";
        else if (key == "Hidden") hidden = value == "true";
        else if (key == "Categories") {
            std::string cats(value);
            std::istringstream parts(cats);
            std::string cat;
            while (std::getline(parts, cat, ';'))
                if (cat == "TerminalEmulator") entry.terminal = true;
        }
    }
    // A missing Type line is rejected just as another type is, because application starts out
    // false.
    if (!application || hidden || entry.name.empty()) return std::nullopt;
    return entry;
}

void DesktopEntries::reload() {
    // Both lists are rebuilt together, since match pairs them by index.
    entries_.clear();
    keys_.clear();
    std::set<std::string> seen;
    for (auto& folder : folders_) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        std::vector<std::filesystem::path> files;
        // The error_code overloads keep an unreadable folder from throwing: an error ends the walk
        // of this folder, and the files collected so far are still used.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        }
        // Directory order is unspecified. Sorting makes match, which returns the first hit,
        // independent of it.
        std::sort(files.begin(), files.end());
        for (auto& file : files) {
            // The id is the path below the folder with '/' as '-'; the first folder's wins.
            std::string id = std::filesystem::relative(file, folder, ec).replace_extension().generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            // The id is claimed before the file is read or parsed, so an entry with Hidden=true in
            // an earlier folder also suppresses the same id in later ones.
            if (!seen.insert(id).second) continue;
            std::ifstream in(file, std::ios::binary);
            if (!in) continue;
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The limit is 1 MiB (1 << 20 bytes); the id of a dropped file stays claimed.
            if (text.size() > 1 << 20) continue;
            if (auto entry = parse(text, id)) entries_.push_back(std::move(*entry));
        }
    }
    for (auto& e : entries_) {
        // `org.gnome.Terminal` gets the last part `terminal`, so a window reporting just that name
        // is still found. An id without a dot leaves it empty.
        auto dot = e.id.rfind('.');
        keys_.push_back({lower(e.startupWMClass), lower(e.id), dot == std::string::npos ? "" : lower(e.id.substr(dot + 1)),
                         lower(e.execName)});
    }
    loaded_ = true;
}

std::optional<DesktopEntry> DesktopEntries::match(std::string_view instance, std::string_view wmClass,
                                                  std::string_view program) {
    if (!loaded_) reload();
    auto find = [&](auto&& pred) -> std::optional<DesktopEntry> {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (pred(entries_[i], keys_[i])) return entries_[i];
        return std::nullopt;
    };
    if (!wmClass.empty() || !instance.empty())
        if (auto e = find([&](const DesktopEntry& e, const Keys&) {
                // This pass compares with exact case, before the lower-cased ones. The empty check
                // keeps an entry without StartupWMClass from matching a window whose class or
                // instance is empty.
                return !e.startupWMClass.empty() && (e.startupWMClass == wmClass || e.startupWMClass == instance);
            }))
            return e;
    // Empty names are dropped because they would equal empty keys. Each pass below tries all the
    // names against one kind of key before moving to a weaker kind, so a StartupWMClass equal to
    // the program beats an id equal to the class.
    std::vector<std::string> names;
    for (auto name : {wmClass, instance, program})
        if (!name.empty()) names.push_back(lower(name));
    for (auto& name : names)
        if (auto e = find([&](const DesktopEntry&, const Keys& k) { return k.wmClass == name; })) return e;
    for (auto& name : names)
        if (auto e = find([&](const DesktopEntry&, const Keys& k) { return k.id == name || k.idLast == name; })) return e;
    for (auto& name : names)
        if (auto e = find([&](const DesktopEntry&, const Keys& k) { return k.exec == name; })) return e;
    return std::nullopt;
}

bool isTerminalClass(std::string_view name) {
    static const std::set<std::string> known = {"xterm",
                                                "uxterm",
                                                "urxvt",
                                                "rxvt",
                                                "rxvt-unicode",
                                                "st",
                                                "st-256color",
                                                "alacritty",
                                                "kitty",
                                                "gnome-terminal",
                                                "gnome-terminal-server",
                                                "org.gnome.terminal",
                                                "org.gnome.console",
                                                "kgx",
                                                "konsole",
                                                "xfce4-terminal",
                                                "terminator",
                                                "tilix",
                                                "sakura",
                                                "lxterminal",
                                                "mate-terminal",
                                                "qterminal",
                                                "terminology",
                                                "wezterm",
                                                "org.wezfurlong.wezterm",
                                                "foot",
                                                "footclient",
                                                "guake",
                                                "tilda",
                                                "yakuake",
                                                "deepin-terminal",
                                                "cool-retro-term",
                                                "eterm",
                                                "aterm",
                                                "termite",
                                                "roxterm",
                                                "x-terminal-emulator",
                                                "ptyxis",
                                                "org.gnome.ptyxis",
                                                "blackbox",
                                                "com.raggesilver.blackbox"};
    if (known.count(lower(name)) > 0) return true;
    // The paste table knows names missing above, such as `org.kde.konsole` or `debian-xterm`.
    return findTerminal({std::string(name)}) != nullptr;
}

}  // namespace tarnwick
