// GNOME's custom shortcuts, written through GSettings with GNOME's own schemas into a key file
// of the test's: what Tarnwick adds, what it leaves of the user's, and what it says.
#define G_SETTINGS_ENABLE_BACKEND
#include "shortcuts/KeySyms.h"
#include "shortcuts/gnome/GnomeKeybindings.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(GnomeAccelerator, SpellsTriggersAsGnomeDoes) {
    struct Row {
        const char* name;
        Chord chord;
        const char* expected;
    };
    // Modifiers are expected as Control, Alt, Shift, each in angle brackets and joined to the key
    // name without a plus sign, unlike the portal's format.
    const Row rows[] = {
        {"alt space", {XKB_KEY_space, Modifier::alt}, "<Alt>space"},
        {"ctrl alt v", {XKB_KEY_v, Modifier::ctrl | Modifier::alt}, "<Control><Alt>v"},
        {"ctrl alt shift space",
         {XKB_KEY_space, Modifier::ctrl | Modifier::alt | Modifier::shift},
         "<Control><Alt><Shift>space"},
        {"super z", {XKB_KEY_z, Modifier::super}, "<Super>z"},
    };
    for (const auto& row : rows) EXPECT_EQ(gnomeAccelerator(row.chord).value_or("<none>"), row.expected) << row.name;
}

TEST(GnomeDesktopName, NamedAnywhereInTheDesktopList) {
    // The desktop name is a list split at colons and an entry has to match as a whole.
    // "GNOME-Flashback:GNOME" passes through its second entry, while "GNOME-Classic" alone merely
    // starts with the word and fails.
    const std::pair<const char*, bool> rows[] = {
        {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME-Flashback:GNOME", true}, {"KDE", false},
        {"", false},     {"sway", false},        {"GNOME-Classic", false}};
    for (const auto& [desktop, gnome] : rows) EXPECT_EQ(isGnomeSession(desktop), gnome) << desktop;
}

TEST(GnomePortal, GlobalShortcutsOnlyWhenGnomesOwnBackendOffersThem) {
    // The process id keeps test runs at the same time out of each other's directory, and
    // remove_all clears what an aborted run with the same id may have left.
    fs::path root = fs::temp_directory_path() / ("gnome-portal-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Writes a portal description below the given data directory. The stream is a temporary, so
    // the file is flushed and closed when the statement ends, before the check under test reads
    // it.
    auto describe = [&](const std::string& dir, const std::string& interfaces) {
        fs::create_directories(root / dir / "xdg-desktop-portal/portals");
        std::ofstream(root / dir / "xdg-desktop-portal/portals/gnome.portal")
            << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\nInterfaces=" << interfaces
            << "\nUseIn=gnome\n";
    };
    describe("gnome43", "org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.ScreenCast;");
    describe("gnome48", "org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.GlobalShortcuts;");
    // This directory exists but holds no description, so a search has to pass over it and go on to
    // the next one.
    fs::create_directories(root / "empty");
    struct Row {
        const char* name;
        std::vector<std::string> dirs;
        bool offers;
    };
    // In the third row the search skips "empty", finds the description in "gnome43" and stops
    // there. That one lists no GlobalShortcuts, so the answer is false although "gnome48" further
    // on would offer them.
    const Row rows[] = {
        {"GNOME 43", {(root / "gnome43").string()}, false},
        {"GNOME 48", {(root / "gnome48").string()}, true},
        {"the first description found counts",
         {(root / "empty").string(), (root / "gnome43").string(), (root / "gnome48").string()},
         false},
        {"no GNOME portal", {(root / "empty").string()}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(gnomePortalOffersGlobalShortcuts(row.dirs), row.offers) << row.name;
    fs::remove_all(root);
}

// The code under test and the helpers share one key file backend, so each sees what the other
// wrote, and the desktop settings of whoever runs the tests are left alone. A test first calls
// grab() with the wanted chords and then install(), which writes them.
class GnomeKeybindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = fs::temp_directory_path() / ("gnome-keys-" + std::to_string(::getpid()) + ".ini");
        fs::remove(file);
        backend = g_keyfile_settings_backend_new(file.c_str(), "/", nullptr);
        // The space in the path is deliberate: the command written for GNOME has to be quoted to
        // survive it.
        bindings = GnomeKeybindings::create("/opt/tar nwick/bin/tarnwick", backend);
        // Without the schemas create() gives null. A skip here keeps the test body from running,
        // but TearDown still runs and must cope with null bindings.
        if (!bindings) GTEST_SKIP() << "GNOME's key binding schemas are not installed (gnome-settings-daemon-common)";
    }
    void TearDown() override {
        // The bindings go first, while the test's own reference still keeps the backend alive.
        bindings.reset();
        if (backend) g_object_unref(backend);
        fs::remove(file);
    }
    // A settings object on the same file, as GNOME's Settings would see it.
    std::vector<std::string> list() {
        // GSettings aborts the process when a schema is not installed, so the helpers rely on
        // SetUp having skipped the test in that case.
        GSettings* s = g_settings_new_with_backend("org.gnome.settings-daemon.plugins.media-keys", backend);
        gchar** values = g_settings_get_strv(s, "custom-keybindings");
        std::vector<std::string> out;
        // The array ends with a null pointer. The strings are copied into the result before
        // g_strfreev releases them.
        for (gchar** v = values; *v; ++v) out.emplace_back(*v);
        g_strfreev(values);
        g_object_unref(s);
        return out;
    }
    void setList(std::vector<const char*> paths) {
        GSettings* s = g_settings_new_with_backend("org.gnome.settings-daemon.plugins.media-keys", backend);
        // g_settings_set_strv finds the end of the array by its null pointer. The vector is taken
        // by value, so the extra entry does not reach the caller.
        paths.push_back(nullptr);
        g_settings_set_strv(s, "custom-keybindings", paths.data());
        g_object_unref(s);
    }
    void setBinding(const std::string& id, const char* key, const char* value) {
        // This schema has no fixed path, so one must be given for each shortcut, and GSettings
        // wants it to begin and end with a slash. The id "custom0" becomes
        // ".../custom-keybindings/custom0/", the same text that stands in the list.
        GSettings* s = g_settings_new_with_backend_and_path(
            "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding", backend,
            ("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/" + id + "/").c_str());
        g_settings_set_string(s, key, value);
        g_object_unref(s);
    }

    fs::path file;
    GSettingsBackend* backend = nullptr;
    std::shared_ptr<GnomeKeybindings> bindings;
};

// Each combo's id is the number of its action. The install test expects the shortcuts back in this
// same order.
const std::vector<KeyCombo> preferred = {
    {uint32_t(Hotkeys::Action::dictate), {XKB_KEY_space, Modifier::ctrl | Modifier::alt}},
    {uint32_t(Hotkeys::Action::command), {XKB_KEY_space, Modifier::ctrl | Modifier::alt | Modifier::shift}},
    {uint32_t(Hotkeys::Action::pasteLast), {XKB_KEY_v, Modifier::ctrl | Modifier::alt}},
    {uint32_t(Hotkeys::Action::exactWords), {XKB_KEY_z, Modifier::ctrl | Modifier::alt}},
};

TEST_F(GnomeKeybindingsTest, NothingIsWrittenUntilTheUserAsks) {
    // An empty result means that none of the chords is taken. grab() must leave the settings
    // untouched, which the next two checks confirm from both sides.
    EXPECT_TRUE(bindings->grab(preferred).empty());
    EXPECT_TRUE(bindings->installed().empty());
    EXPECT_TRUE(list().empty());
    auto note = bindings->note();
    EXPECT_NE(note.find("can add its shortcuts"), std::string::npos) << note;
    EXPECT_NE(note.find("a shortcut toggles"), std::string::npos) << note;
}

TEST_F(GnomeKeybindingsTest, InstallAddsOneShortcutPerActionRunningTheCommand) {
    // One shortcut of the user's is there beforehand, so the test can tell adding to the list from
    // replacing it.
    setList({"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"});
    setBinding("custom0", "command", "the-users-own");
    bindings->grab(preferred);
    // The result tests false when the install worked.
    ASSERT_FALSE(bindings->install());

    using B = GnomeKeybindings::Binding;
    // GNOME runs a command when the key is pressed and says nothing of its release, so dictating
    // and editing use --toggle, while the two paste actions need a single --press. The path is in
    // single quotes because of its space.
    const std::vector<B> expected = {
        {"tarnwick-dictate", "Tarnwick: start or stop dictating", "'/opt/tar nwick/bin/tarnwick' --toggle dictate",
         "<Control><Alt>space"},
        {"tarnwick-edit", "Tarnwick: edit selection by voice", "'/opt/tar nwick/bin/tarnwick' --toggle edit",
         "<Control><Alt><Shift>space"},
        {"tarnwick-paste-last", "Tarnwick: paste last again", "'/opt/tar nwick/bin/tarnwick' --press paste-last",
         "<Control><Alt>v"},
        {"tarnwick-exact-words", "Tarnwick: swap the last paste for the exact words",
         "'/opt/tar nwick/bin/tarnwick' --press exact-words", "<Control><Alt>z"},
    };
    EXPECT_EQ(bindings->installed(), expected);
    auto paths = list();
    // Five is custom0 plus the four actions. This is an ASSERT because paths[0] is read next.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/")
        << "the user's own shortcut stays first";
    // What GNOME runs is the command with its arguments, however the path is spelled.
    gchar** argv = nullptr;
    // Parsed by shell rules as a check on the quoting: unquoted, the path would split at the space
    // and argv[0] would be "/opt/tar".
    ASSERT_TRUE(g_shell_parse_argv(expected[0].command.c_str(), nullptr, &argv, nullptr));
    EXPECT_STREQ(argv[0], "/opt/tar nwick/bin/tarnwick");
    EXPECT_STREQ(argv[1], "--toggle");
    g_strfreev(argv);

    auto note = bindings->note();
    // The note spells the chord for people, so "<Control><Alt>space" reads Ctrl+Alt+Space here.
    EXPECT_NE(note.find("Start or stop dictating: Ctrl+Alt+Space"), std::string::npos) << note;
    EXPECT_NE(note.find("a shortcut toggles"), std::string::npos) << note;
}

TEST_F(GnomeKeybindingsTest, InstallingAgainKeepsKeysTheUserChangedAndAddsNothingTwice) {
    bindings->grab(preferred);
    ASSERT_FALSE(bindings->install());
    // Stands for two changes between installs: the user picks another key, and the command still
    // names a place where the program used to be.
    setBinding("tarnwick-dictate", "binding", "<Super>d");
    setBinding("tarnwick-dictate", "command", "/old/place/tarnwick --toggle dictate");
    // The second install has to treat the two fields differently: the accelerator belongs to the
    // user and stays, the command belongs to the program and is written anew. Four entries
    // afterwards, not eight, show that existing ones are reused.
    ASSERT_FALSE(bindings->install());
    auto now = bindings->installed();
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now[0].accelerator, "<Super>d");
    EXPECT_EQ(now[0].command, "'/opt/tar nwick/bin/tarnwick' --toggle dictate") << "the command follows the program";
    EXPECT_EQ(list().size(), 4u);
}

TEST_F(GnomeKeybindingsTest, RemoveTakesOutOnlyTarnwicksShortcuts) {
    setList({"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"});
    bindings->grab(preferred);
    ASSERT_FALSE(bindings->install());
    ASSERT_FALSE(bindings->remove());
    EXPECT_TRUE(bindings->installed().empty());
    // Comparing the whole list shows both that the user's entry survived and that no path of a
    // removed shortcut was left behind.
    EXPECT_EQ(list(), std::vector<std::string>{"/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/"});
}

TEST_F(GnomeKeybindingsTest, KeysTheWindowManagerKeepsAreReportedTaken) {
    // GNOME's window menu is on Alt+Space.
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), "org.gnome.desktop.wm.keybindings", TRUE);
    // The lookup comes first because opening settings on a missing schema would abort the process
    // instead of skipping the test.
    if (!schema) GTEST_SKIP() << "no window manager key schema (gsettings-desktop-schemas)";
    // Just the schema's existence mattered, so the reference from the lookup is given back at
    // once.
    g_settings_schema_unref(schema);
    GSettings* wm = g_settings_new_with_backend("org.gnome.desktop.wm.keybindings", backend);
    const char* menu[] = {"<Alt>space", nullptr};
    g_settings_set_strv(wm, "activate-window-menu", menu);
    g_object_unref(wm);
    // The window menu's key was written through the same backend the bindings use, so grab() can
    // find it. Alt+Space clashes and its action's id comes back; Ctrl+Alt+V is free and is not
    // listed.
    auto taken = bindings->grab({{uint32_t(Hotkeys::Action::dictate), {XKB_KEY_space, Modifier::alt}},
                                 {uint32_t(Hotkeys::Action::pasteLast), {XKB_KEY_v, Modifier::ctrl | Modifier::alt}}});
    EXPECT_EQ(taken, std::vector<uint32_t>{uint32_t(Hotkeys::Action::dictate)});
}

}  // namespace
}  // namespace tarnwick
