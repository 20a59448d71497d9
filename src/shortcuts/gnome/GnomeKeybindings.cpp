/*
 * Puts Tarnwick's actions into GNOME's custom keyboard shortcuts and reads back what GNOME holds.
 * grab() stores the combinations without writing any setting; wanted() turns them into entries,
 * and install() writes those, sparing keys that installed() finds already set. grab() has to come
 * before install(), or new entries get no keys. An entry counts only while its path is in GNOME's
 * list, so install() and remove() both end by writing that list back. The last two functions tell
 * whether the session is GNOME's and whether its portal backend lists global shortcuts.
 */
#include "shortcuts/gnome/GnomeKeybindings.h"

#include "shortcuts/portal/PortalTriggers.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace tarnwick {

namespace {

constexpr const char* listSchema = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* listKey = "custom-keybindings";
// A relocatable schema: it has no path of its own, so each GSettings made from it must be given
// one, ending in a slash.
constexpr const char* entrySchema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* entryFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// The window manager's own shortcuts, which win over custom ones.
constexpr const char* windowManagerSchema = "org.gnome.desktop.wm.keybindings";

// One row per entry. The id becomes the last folder of the settings path, and installed entries
// are found by it alone: change an id and remove() no longer reaches entries written under the old
// one.
struct ActionInfo {
    Hotkeys::Action action;
    const char* id;
    const char* name;
    const char* arguments;
};
const ActionInfo actions[] = {
    {Hotkeys::Action::dictate, "tarnwick-dictate", "Tarnwick: start or stop dictating", "--toggle dictate"},
    {Hotkeys::Action::command, "tarnwick-edit", "Tarnwick: edit selection by voice", "--toggle edit"},
    {Hotkeys::Action::pasteLast, "tarnwick-paste-last", "Tarnwick: paste last again", "--press paste-last"},
    {Hotkeys::Action::exactWords, "tarnwick-exact-words", "Tarnwick: swap the last paste for the exact words",
     "--press exact-words"},
};

// Returns a reference the caller must release, or null. Asking first matters because GLib aborts
// the program when a GSettings is made for a schema that isn't installed.
GSettingsSchema* lookup(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

std::string lower(std::string s) {
    // tolower() is undefined for negative values, which a plain char gives for bytes above 127;
    // hence the cast.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// "<Control><Alt>v" as people read it: "Ctrl+Alt+V".
std::string acceleratorLabel(const std::string& accelerator) {
    std::string label, rest = accelerator;
    // Each turn strips one "<...>" from the front: "<Control><Alt>v" leaves label "Ctrl+Alt+" and
    // rest "v", which is then raised to "V". A modifier not named here is dropped from the label.
    while (!rest.empty() && rest[0] == '<') {
        auto end = rest.find('>');
        // Without a closing bracket, the remainder is shown as it stands.
        if (end == std::string::npos) break;
        std::string mod = lower(rest.substr(1, end - 1));
        rest = rest.substr(end + 1);
        if (mod == "control" || mod == "primary" || mod == "ctrl") label += "Ctrl+";
        else if (mod == "alt") label += "Alt+";
        else if (mod == "shift") label += "Shift+";
        else if (mod == "super") label += "Super+";
    }
    if (rest.size() == 1) rest = std::string(1, char(std::toupper(static_cast<unsigned char>(rest[0]))));
    else if (!rest.empty()) rest[0] = char(std::toupper(static_cast<unsigned char>(rest[0])));
    return label + rest;
}

}  // namespace

std::optional<std::string> gnomeAccelerator(const Chord& chord) {
    // The portal's spelling names the same keysyms: "CTRL+ALT+v".
    auto portal = portalTrigger(chord);
    if (!portal) return std::nullopt;
    std::string accelerator, rest = *portal;
    const std::pair<const char*, const char*> names[] = {
        {"CTRL+", "<Control>"}, {"ALT+", "<Alt>"}, {"SHIFT+", "<Shift>"}, {"LOGO+", "<Super>"}};
    // Passes repeat until one finds no modifier, so their order in the portal's text doesn't
    // matter. "CTRL+ALT+v" loses both in the first pass and gives "<Control><Alt>v"; "ALT+CTRL+v"
    // needs a second pass for CTRL and gives "<Alt><Control>v".
    for (bool more = true; more;) {
        more = false;
        for (const auto& [portalName, gnomeName] : names) {
            // The size test leaves at least one character for the key itself.
            if (rest.rfind(portalName, 0) == 0 && rest.size() > std::string(portalName).size()) {
                accelerator += gnomeName;
                rest = rest.substr(std::string(portalName).size());
                more = true;
            }
        }
    }
    return accelerator + rest;
}

// Owns one reference to each object it holds. A null backend means the user's own settings, and a
// null windowManager means there is nothing to check for clashes.
struct GnomeKeybindings::Settings {
    GSettingsBackend* backend = nullptr;
    GSettings* list = nullptr;
    GSettingsSchema* entry = nullptr;
    GSettingsSchema* windowManager = nullptr;
    ~Settings() {
        if (list) g_object_unref(list);
        if (entry) g_settings_schema_unref(entry);
        if (windowManager) g_settings_schema_unref(windowManager);
        if (backend) g_object_unref(backend);
    }
    // The caller must unref the result.
    GSettings* open(const std::string& id) const {
        return g_settings_new_full(entry, backend, (std::string(entryFolder) + id + "/").c_str());
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        gchar** values = g_settings_get_strv(list, listKey);
        for (gchar** v = values; v && *v; ++v) out.emplace_back(*v);
        g_strfreev(values);
        return out;
    }
    bool setPaths(const std::vector<std::string>& paths) {
        // Borrows the strings' characters, so `paths` must stay unchanged until the call below;
        // the closing null marks the end of the array.
        std::vector<const gchar*> values;
        values.reserve(paths.size() + 1);
        for (const auto& p : paths) values.push_back(p.c_str());
        values.push_back(nullptr);
        return g_settings_set_strv(list, listKey, values.data());
    }
    // Whether the window manager keeps these keys for itself.
    bool takenByWindowManager(const std::string& accelerator) const {
        if (!windowManager) return false;
        GSettings* wm = g_settings_new_full(windowManager, backend, nullptr);
        bool taken = false;
        gchar** keys = g_settings_schema_list_keys(windowManager);
        // Relies on each key of this schema holding a list of strings, since one key may have
        // several accelerators. Case is ignored: "<super>Space" clashes with "<Super>space".
        for (gchar** key = keys; key && *key && !taken; ++key) {
            gchar** values = g_settings_get_strv(wm, *key);
            for (gchar** v = values; v && *v; ++v)
                if (lower(*v) == lower(accelerator)) taken = true;
            g_strfreev(values);
        }
        g_strfreev(keys);
        g_object_unref(wm);
        return taken;
    }
};

std::shared_ptr<GnomeKeybindings> GnomeKeybindings::create(std::string command, GSettingsBackend* backend) {
    GSettingsSchema* list = lookup(listSchema);
    GSettingsSchema* entry = lookup(entrySchema);
    // Either lookup may have succeeded alone, so each reference is released separately. The key is
    // checked too, because GLib treats reading an unknown key as a fatal error.
    if (!list || !entry || !g_settings_schema_has_key(list, listKey)) {
        if (list) g_settings_schema_unref(list);
        if (entry) g_settings_schema_unref(entry);
        return nullptr;
    }
    std::shared_ptr<GnomeKeybindings> bindings(new GnomeKeybindings);
    bindings->command_ = std::move(command);
    auto& s = *(bindings->settings_ = std::make_unique<Settings>());
    // Takes a reference of its own, so the caller may drop theirs; ~Settings() releases this one.
    s.backend = backend ? static_cast<GSettingsBackend*>(g_object_ref(backend)) : nullptr;
    s.list = g_settings_new_full(list, s.backend, nullptr);
    // The GSettings keeps its own reference to its schema. The one for `entry` is not released
    // here but handed to Settings, as open() needs it later.
    g_settings_schema_unref(list);
    s.entry = entry;
    s.windowManager = lookup(windowManagerSchema);
    return bindings;
}

// Defined here because destroying the unique_ptr needs the complete Settings, which the header
// only declares.
GnomeKeybindings::~GnomeKeybindings() = default;

// Replaces the whole earlier list. The ids returned are those of chords GNOME's spelling can't
// express and of chords the window manager already uses.
std::vector<uint32_t> GnomeKeybindings::grab(const std::vector<KeyCombo>& combos) {
    combos_ = combos;
    std::vector<uint32_t> taken;
    for (const auto& combo : combos) {
        auto accelerator = gnomeAccelerator(combo.chord);
        if (!accelerator || settings_->takenByWindowManager(*accelerator)) taken.push_back(combo.id);
    }
    return taken;
}

std::vector<GnomeKeybindings::Binding> GnomeKeybindings::wanted() const {
    std::vector<Binding> out;
    // Quoted so that a path with spaces stays one word: "/opt/my apps/tarnwick" becomes '/opt/my
    // apps/tarnwick' --toggle dictate. The arguments stay outside the quotes, or they would become
    // part of the program's name.
    gchar* program = g_shell_quote(command_.c_str());
    for (const auto& info : actions) {
        // Stays empty when no combination has this action's id or its chord can't be spelled; the
        // entry is still produced, without keys. If several match, the last one wins.
        std::string accelerator;
        for (const auto& combo : combos_)
            if (combo.id == uint32_t(info.action)) accelerator = gnomeAccelerator(combo.chord).value_or("");
        out.push_back({info.id, info.name, std::string(program) + " " + info.arguments, accelerator});
    }
    g_free(program);
    return out;
}

std::vector<GnomeKeybindings::Binding> GnomeKeybindings::installed() const {
    std::vector<Binding> out;
    auto paths = settings_->paths();
    for (const auto& info : actions) {
        std::string path = std::string(entryFolder) + info.id + "/";
        // Values may remain under a path that is no longer listed; GNOME doesn't use them, so they
        // don't count as installed.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) continue;
        GSettings* entry = settings_->open(info.id);
        out.push_back({info.id, takeString(g_settings_get_string(entry, "name")),
                       takeString(g_settings_get_string(entry, "command")),
                       takeString(g_settings_get_string(entry, "binding"))});
        g_object_unref(entry);
    }
    return out;
}

Status GnomeKeybindings::install() {
    auto paths = settings_->paths();
    // Read before the first write below, so that it shows the user's keys and not ours.
    auto present = installed();
    bool ok = true;
    for (const auto& binding : wanted()) {
        std::string path = std::string(entryFolder) + binding.id + "/";
        bool there = std::find(paths.begin(), paths.end(), path) != paths.end();
        GSettings* entry = settings_->open(binding.id);
        // The setter stands left of && so that it runs even after an earlier failure; one locked
        // key doesn't stop the others from being written.
        ok = g_settings_set_string(entry, "name", binding.name.c_str()) && ok;
        ok = g_settings_set_string(entry, "command", binding.command.c_str()) && ok;
        // Keys the user chose in GNOME's Settings are theirs.
        auto mine = std::find_if(present.begin(), present.end(), [&](const Binding& b) { return b.id == binding.id; });
        // With "<Super>d" already in the entry, that stays, whatever combos_ asks for; only a new
        // entry or one without keys takes the wanted accelerator.
        if (mine == present.end() || mine->accelerator.empty())
            ok = g_settings_set_string(entry, "binding", binding.accelerator.c_str()) && ok;
        g_object_unref(entry);
        // Added once only, so installing again makes no duplicates and the user's own entries keep
        // their places.
        if (!there) paths.push_back(path);
    }
    // Written after the entries, so a path joins the list with its values already in place.
    ok = settings_->setPaths(paths) && ok;
    // GSettings writes are asynchronous; this waits for them, as a process that ended now could
    // lose them.
    g_settings_sync();
    if (!ok) return TarnwickError{"GNOME's keyboard settings could not be changed (they may be locked)"};
    return std::nullopt;
}

Status GnomeKeybindings::remove() {
    auto paths = settings_->paths();
    bool ok = true;
    for (const auto& info : actions) {
        std::string path = std::string(entryFolder) + info.id + "/";
        auto it = std::find(paths.begin(), paths.end(), path);
        // An entry that isn't listed is no error, so removing twice succeeds.
        if (it == paths.end()) continue;
        paths.erase(it);
        GSettings* entry = settings_->open(info.id);
        // A reset reports no result, so a failure shows only through setPaths() below.
        for (const char* key : {"name", "command", "binding"}) g_settings_reset(entry, key);
        g_object_unref(entry);
    }
    ok = settings_->setPaths(paths) && ok;
    g_settings_sync();
    if (!ok) return TarnwickError{"GNOME's keyboard settings could not be changed (they may be locked)"};
    return std::nullopt;
}

std::string GnomeKeybindings::note() const {
    const std::string toggles =
        "On this desktop a shortcut toggles: GNOME runs Tarnwick when you press the keys and not when you let "
        "go, so press once to start and again to stop.";
    auto present = installed();
    if (present.empty())
        return "GNOME doesn't let apps listen for shortcuts. Tarnwick can add its shortcuts to GNOME's keyboard "
               "settings for you (Settings → Keyboard → Custom Shortcuts). " +
               toggles;
    std::string keys;
    for (const auto& binding : present) {
        // The prefix is 10 characters long: "Tarnwick: paste last again" becomes "paste last
        // again", then "Paste last again". A name without it is kept whole.
        std::string name = binding.name.rfind("Tarnwick: ", 0) == 0 ? binding.name.substr(10) : binding.name;
        if (!name.empty()) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        keys += (keys.empty() ? "" : "  ·  ") + name + ": " +
                (binding.accelerator.empty() ? std::string("no keys yet") : acceleratorLabel(binding.accelerator));
    }
    return "GNOME runs Tarnwick's shortcuts; change their keys in GNOME's Settings → Keyboard → Custom "
           "Shortcuts. " +
           toggles + "\n" + keys;
}

}  // namespace tarnwick

namespace tarnwick {

bool isGnomeSession(const std::string& currentDesktop) {
    size_t start = 0;
    // Compares whole pieces between colons: "ubuntu:GNOME" gives "ubuntu", then "GNOME" from
    // position 7. At the last piece, end is the size, so start passes it and the loop ends.
    while (start <= currentDesktop.size()) {
        size_t end = currentDesktop.find(':', start);
        if (end == std::string::npos) end = currentDesktop.size();
        if (lower(currentDesktop.substr(start, end - start)) == "gnome") return true;
        start = end + 1;
    }
    return false;
}

// The order of dataDirs decides: the first folder whose description loads gives the answer, and
// later ones aren't read. A missing file and one that can't be parsed are both passed over.
bool gnomePortalOffersGlobalShortcuts(const std::vector<std::string>& dataDirs) {
    for (const auto& dir : dataDirs) {
        GKeyFile* file = g_key_file_new();
        std::string path = dir + "/xdg-desktop-portal/portals/gnome.portal";
        bool offers = false, found = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
        if (found) {
            gsize count = 0;
            // When the key is missing this is null and count stays 0, so the loop is skipped;
            // g_strfreev() accepts null.
            gchar** interfaces = g_key_file_get_string_list(file, "portal", "Interfaces", &count, nullptr);
            for (gsize i = 0; i < count; ++i)
                if (std::string(interfaces[i]) == "org.freedesktop.impl.portal.GlobalShortcuts") offers = true;
            g_strfreev(interfaces);
        }
        g_key_file_free(file);
        if (found) return offers;  // the first description found is the one the portal reads
    }
    return false;
}

}  // namespace tarnwick
