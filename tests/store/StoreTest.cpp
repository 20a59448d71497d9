/*
 * Runs a Store against preference files in a private folder and checks what it loads, what it
 * saves and whom it tells. The recurring cycle is to open, assign, open again and compare, since a
 * value that survives the second open() must have come from disk. open() destroys the previous
 * Store and Defaults before it builds new ones, so a Store& from an earlier call must not be used
 * afterwards. Posts to the NotificationCenter wait in the fixture's queue until drain(), while the
 * changed signal reaches its observers during the setter call.
 */
#include "platform/Files.h"
#include "shortcuts/KeySyms.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::StoreFixture;

// An absent key means that the default applies, so the getters must answer without storing
// anything. A default written at start-up could no longer be told from a choice the user made.
TEST(Store, FirstStartUsesEveryDefaultAndWritesNoKey) {
    StoreFixture f;
    Store& s = f.open();
    EXPECT_FALSE(s.privateMode());
    EXPECT_EQ(s.defaultTone(), Tone::natural);
    EXPECT_EQ(s.dictateTrigger(), Trigger::pressing(XKB_KEY_space, Modifier::alt));
    EXPECT_EQ(s.editTrigger(), Trigger::pressing(XKB_KEY_space, Modifier::alt | Modifier::shift));
    EXPECT_EQ(s.pillStyle(), PillStyle::button);
    EXPECT_TRUE(s.scriptureFormatting());
    EXPECT_TRUE(s.sounds());
    EXPECT_EQ(s.keepHistoryDays(), 30);
    EXPECT_EQ(s.appTones(), Store::builtInAppTones());
    EXPECT_TRUE(s.vocabulary().empty());
    EXPECT_TRUE(s.snippets().empty());
    EXPECT_TRUE(s.history().empty());
    EXPECT_EQ(s.wordsThisWeek(), 0);
    EXPECT_FALSE(std::filesystem::exists(f.defaults->path())) << "no preference may be written at start-up";
    // Start-up creates the folder; the history file waits for the first item.
    EXPECT_TRUE(std::filesystem::is_directory(s.supportDir()));
    EXPECT_FALSE(std::filesystem::exists(s.historyFile()));
}

// What a stored value loads as: (key, stored JSON, property check).
struct LoadCase {
    // Shown by SCOPED_TRACE when a check fails, because the rows share the same assertion lines.
    const char* what;
    const char* key;
    // The JSON type selects the Defaults setter that seeds the file, so a row can store a type the
    // key does not normally hold, such as the number 3 for a tone.
    json stored;
    std::function<bool(const Store&)> check;
};

// A value of the wrong type or with an unknown name counts as absent: "formal" gives natural, and
// 7.5 days gives 30. The tone table is taken whole or not at all, so one bad tone discards the
// good "Slack" entry beside it. An empty object is a valid table and stays empty.
TEST(Store, LoadsStoredValuesAndFallsBackOnUnreadableOnes) {
    const LoadCase cases[] = {
        {"tone", "defaultTone", "polished", [](const Store& s) { return s.defaultTone() == Tone::polished; }},
        {"unknown tone", "defaultTone", "formal", [](const Store& s) { return s.defaultTone() == Tone::natural; }},
        {"tone of wrong type", "defaultTone", 3, [](const Store& s) { return s.defaultTone() == Tone::natural; }},
        {"pill style", "pillStyle", "hidden", [](const Store& s) { return s.pillStyle() == PillStyle::hidden; }},
        {"unknown pill style", "pillStyle", "round", [](const Store& s) { return s.pillStyle() == PillStyle::button; }},
        {"scripture false", "scripture", false, [](const Store& s) { return !s.scriptureFormatting(); }},
        {"scripture not boolean", "scripture", "no", [](const Store& s) { return s.scriptureFormatting(); }},
        {"sounds false", "sounds", false, [](const Store& s) { return !s.sounds(); }},
        {"private mode", "privateMode", true, [](const Store& s) { return s.privateMode(); }},
        {"private mode as number", "privateMode", 1, [](const Store& s) { return !s.privateMode(); }},
        {"retention", "keepHistoryDays", 7, [](const Store& s) { return s.keepHistoryDays() == 7; }},
        {"retention as double", "keepHistoryDays", 7.5, [](const Store& s) { return s.keepHistoryDays() == 30; }},
        {"retention as string", "keepHistoryDays", "7", [](const Store& s) { return s.keepHistoryDays() == 30; }},
        {"empty app tones stay empty", "appTones", json::object(), [](const Store& s) { return s.appTones().empty(); }},
        {"one bad tone restores the table", "appTones", json{{"Slack", "casual"}, {"Mail", "formal"}},
         [](const Store& s) { return s.appTones() == Store::builtInAppTones(); }},
        {"app tones", "appTones", json{{"Kate", "literal"}},
         [](const Store& s) {
             return s.appTones() == std::map<std::string, Tone>{{"Kate", Tone::literal}};
         }},
        {"vocabulary", "vocabulary", json{"Tarnwick", "Qt"},
         [](const Store& s) {
             return s.vocabulary() == std::vector<std::string>{"Tarnwick", "Qt"};
         }},
        {"vocabulary of wrong shape", "vocabulary", json{1, 2}, [](const Store& s) { return s.vocabulary().empty(); }},
        {"snippet without text", "snippets",
         json::array({json{{"id", "6F1C2E2A-8F4B-4C2B-9E0A-1D2C3B4A5F60"}, {"trigger", "sig"}}}),
         [](const Store& s) { return s.snippets().empty(); }},
        {"snippet", "snippets",
         json::array({json{{"id", "6f1c2e2a-8f4b-4c2b-9e0a-1d2c3b4a5f60"}, {"trigger", "sig"}, {"text", "Best"}}}),
         [](const Store& s) {
             // The id was stored in lower case and is expected in upper case, so loading brings
             // ids to one spelling before they are compared.
             return s.snippets() == std::vector<Snippet>{{"6F1C2E2A-8F4B-4C2B-9E0A-1D2C3B4A5F60", "sig", "Best"}};
         }},
        {"hold trigger", "dictateTrigger", json{{"keyCode", 0}, {"mods", 0}, {"keyName", ""}, {"hold", "rightOption"}},
         [](const Store& s) { return s.dictateTrigger() == Trigger::holding(HoldKey::rightAlt); }},
        {"trigger without keyName", "editTrigger", json{{"keyCode", 2}, {"mods", 2048}},
         [](const Store& s) { return s.editTrigger() == Trigger::defaultEdit(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        {
            // This Defaults goes out of scope before open() makes its own, so the Store sees what
            // reached the file and shares no object with the seeding.
            Defaults d;
            if (c.stored.is_object() || c.stored.is_array()) d.setData(c.key, c.stored);
            else if (c.stored.is_boolean()) d.setBoolean(c.key, c.stored.get<bool>());
            else if (c.stored.is_number_float()) d.setReal(c.key, c.stored.get<double>());
            else if (c.stored.is_number()) d.setInteger(c.key, c.stored.get<int64_t>());
            else d.setString(c.key, c.stored.get<std::string>());
        }
        // The raw text is compared rather than parsed values, so replacing a bad value by its
        // default, or merely reformatting the file, would show.
        auto before = files::readAll(f.home.configDir() / "defaults.json");
        EXPECT_TRUE(c.check(f.open()));
        EXPECT_EQ(files::readAll(f.home.configDir() / "defaults.json"), before) << "loading never rewrites a key";
    }
}

// The assigned values differ from the first-start defaults, so a setter that saved nothing would
// be caught as a default after reopening.
TEST(Store, AssignmentsPersistAndRoundTrip) {
    StoreFixture f;
    Store& s = f.open();
    s.setPrivateMode(true);
    s.setDefaultTone(Tone::casual);
    s.setAppTones({{"Kate", Tone::literal}});
    s.setVocabulary({"Tarnwick"});
    // Kept in a variable because the reloaded list is compared with this very snippet, not with a
    // second one made from the same texts.
    auto snippet = Snippet::make("my address", "1 Main St");
    s.setSnippets({snippet});
    s.setDictateTrigger(Trigger::holding(HoldKey::fn));
    s.setEditTrigger(Trigger::pressing(XKB_KEY_d, Modifier::alt | Modifier::shift));
    s.setPillStyle(PillStyle::bar);
    s.setScriptureFormatting(false);
    s.setSounds(false);
    // Zero is a value of its own: it must come back as 0 and not be taken for absent, which would
    // give 30.
    s.setKeepHistoryDays(0);

    // From here on s refers to a destroyed Store; r knows only what the file holds.
    Store& r = f.open();
    EXPECT_TRUE(r.privateMode());
    EXPECT_EQ(r.defaultTone(), Tone::casual);
    EXPECT_EQ(r.appTones(), (std::map<std::string, Tone>{{"Kate", Tone::literal}}));
    EXPECT_EQ(r.vocabulary(), std::vector<std::string>{"Tarnwick"});
    EXPECT_EQ(r.snippets(), std::vector<Snippet>{snippet});
    EXPECT_EQ(r.dictateTrigger(), Trigger::holding(HoldKey::fn));
    // In the stored form checked next, 0x0A00 is 0x0800 for Alt plus 0x0200 for Shift. keyCode 2
    // is the D key, stored under the capital name although the keysym is the lower-case d.
    EXPECT_EQ(r.editTrigger(), Trigger::pressing(XKB_KEY_d, Modifier::alt | Modifier::shift));
    // Written in the numbering the preferences have always used.
    EXPECT_EQ(f.defaults->data("editTrigger"), (json{{"keyCode", 2}, {"mods", 0x0A00}, {"keyName", "D"}}));
    // A hold trigger is recognised by its "hold" member. keyCode 0 alone would not mark it,
    // because 0 is also the code of the A key.
    EXPECT_EQ(f.defaults->data("dictateTrigger"), (json{{"keyCode", 0}, {"mods", 0}, {"keyName", ""}, {"hold", "fn"}}));
    EXPECT_EQ(r.pillStyle(), PillStyle::bar);
    EXPECT_FALSE(r.scriptureFormatting());
    EXPECT_FALSE(r.sounds());
    EXPECT_EQ(r.keepHistoryDays(), 0);
    // The value stored is false, so the test is has_value(), which asks whether the key exists,
    // and not the boolean itself.
    EXPECT_TRUE(f.defaults->boolean("scripture").has_value()) << "stored under \"scripture\"";
    EXPECT_FALSE(f.defaults->contains("scriptureFormatting"));
}

// A missing appTones key brings the built-in table, while a stored {} loads as an empty one.
// Clearing the table must therefore write the empty object and not remove the key, or the removed
// applications would return at the next start.
TEST(Store, RemovingTheLastSnippetOrAppStoresAnEmptyValue) {
    StoreFixture f;
    Store& s = f.open();
    s.setSnippets({Snippet::make("a", "b")});
    s.setSnippets({});
    EXPECT_EQ(f.defaults->data("snippets"), json::array());
    s.setAppTones({});
    EXPECT_EQ(f.defaults->data("appTones"), json::object());
    EXPECT_TRUE(f.open().appTones().empty()) << "the built-in table does not come back";
}

// Observers may read the preferences as soon as they are told of a change, so the new value has to
// be on disk before the notification is delivered.
TEST(Store, NotificationsFollowTheSave) {
    StoreFixture f;
    Store& s = f.open();
    int hotkey = 0, pill = 0;
    std::optional<std::string> pillOnDisk;
    auto a = f.notifications.observe(notification::hotkeyChanged, [&](auto) { ++hotkey; });
    auto b = f.notifications.observe(notification::pillChanged, [&](auto) {
        ++pill;
        // A fresh Defaults reads the file, so this records what is on disk at the moment of
        // delivery and not what the Store holds in memory.
        pillOnDisk = Defaults().string("pillStyle");
    });
    s.setDictateTrigger(s.dictateTrigger());  // same value still saves and posts
    f.queue.drain();
    EXPECT_EQ(hotkey, 1);
    // The default trigger is now stored explicitly, because an assignment writes its key even when
    // the value stays the same. 2048 is 0x0800, the Alt bit.
    EXPECT_EQ(f.defaults->data("dictateTrigger"), (json{{"keyCode", 49}, {"mods", 2048}, {"keyName", "Space"}}));
    // Both triggers post hotkeyChanged, so this assignment takes the count from 1 to 2. The sounds
    // setting posts neither of the two, which is why pill stays at 1.
    s.setEditTrigger(s.editTrigger());
    s.setPillStyle(PillStyle::hidden);
    s.setSounds(false);
    f.queue.drain();
    EXPECT_EQ(hotkey, 2);
    EXPECT_EQ(pill, 1);
    EXPECT_EQ(pillOnDisk, "hidden");
}

// Both assignments repeat the default value and are still reported, in call order. No drain() is
// needed, as this signal does not pass through the queue.
TEST(Store, ObserversHearEveryAssignment) {
    StoreFixture f;
    Store& s = f.open();
    std::vector<Store::Property> seen;
    auto sub = s.changed.connect([&](Store::Property p) { seen.push_back(p); });
    s.setSounds(true);
    s.setDefaultTone(Tone::natural);
    EXPECT_EQ(seen, (std::vector<Store::Property>{Store::Property::sounds, Store::Property::defaultTone}));
    // Dropping the subscription disconnects the observer, so the next assignment leaves seen at
    // two entries.
    sub.reset();
    s.setSounds(false);
    EXPECT_EQ(seen.size(), 2u);
}

// Names are matched byte for byte, without folding case, trimming spaces or matching parts:
// "Slack" is casual, but "slack" and " Slack" get the default tone. An empty name is simply one
// that is not in the table.
TEST(Store, ToneLookupIsExact) {
    StoreFixture f;
    Store& s = f.open();
    const std::pair<const char*, Tone> cases[] = {
        {"Slack", Tone::casual},
        {"slack", Tone::natural},
        {"LibreOffice Writer", Tone::polished},
        {"Writer", Tone::natural},
        {"Konsole", Tone::literal},
        {"konsole", Tone::natural},
        {"", Tone::natural},
        {"Visual Studio Code", Tone::literal},
        {" Slack", Tone::natural},
        {"Thunderbird", Tone::polished},
        {"Signal", Tone::casual},
        {"kitty", Tone::literal},
        {"Kitty", Tone::natural},
        {"Emacs", Tone::literal},
        {"Firefox", Tone::natural},
    };
    for (auto [app, tone] : cases) EXPECT_EQ(s.tone(app), tone) << app;

    // The default tone reaches only applications without an entry: Firefox follows it to polished,
    // and Slack keeps its casual.
    s.setDefaultTone(Tone::polished);
    EXPECT_EQ(s.tone("Firefox"), Tone::polished);
    EXPECT_EQ(s.tone("Slack"), Tone::casual);

    // Without its entry Slack falls back to the default as well, and that is the polished saved
    // above, because both settings survive the reopening.
    s.setAppTones({});
    EXPECT_EQ(f.open().tone("Slack"), Tone::polished);
}

TEST(Store, BuiltInTableNamesLinuxApplications) {
    // One application of each kind the table covers, by the name its desktop entry gives.
    const std::pair<const char*, Tone> kinds[] = {
        {"Terminal", Tone::literal},
        {"Console", Tone::literal},
        {"Alacritty", Tone::literal},
        {"Foot", Tone::literal},
        {"XTerm", Tone::literal},
        {"WezTerm", Tone::literal},
        {"VSCodium", Tone::literal},
        {"Kate", Tone::literal},
        {"Builder", Tone::literal},
        {"CLion", Tone::literal},
        {"GVim", Tone::literal},
        {"Discord", Tone::casual},
        {"Telegram Desktop", Tone::casual},
        {"Element", Tone::casual},
        {"WhatsApp", Tone::casual},
        {"Evolution", Tone::polished},
        {"Geary", Tone::polished},
        {"ONLYOFFICE Desktop Editors", Tone::polished},
        {"Obsidian", Tone::polished},
        {"Joplin", Tone::polished},
    };
    const auto& table = Store::builtInAppTones();
    for (auto [app, tone] : kinds) {
        auto it = table.find(app);
        // ASSERT leaves the test here, since the next line would otherwise dereference end().
        ASSERT_NE(it, table.end()) << app;
        EXPECT_EQ(it->second, tone) << app;
    }
    // Applications of the other desktop system are not offered here.
    for (const char* gone : {"Messages", "Mail", "Pages", "Xcode", "iTerm2", "Microsoft Word"})
        EXPECT_EQ(table.count(gone), 0u) << gone;
    // Shown in code-point order: capitals first, so "kitty" comes last.
    EXPECT_EQ(table.rbegin()->first, "kitty");
}

TEST(Store, StoredChoicesOutliveTheBuiltInTable) {
    // A user's map written by an earlier version (with names of the old table) loads as stored.
    StoreFixture f;
    // "Messages" is not in the built-in table, and Kate is literal there, so the two entries show
    // that a stored map is neither filtered nor overruled by it.
    f.open().setAppTones({{"Messages", Tone::polished}, {"Kate", Tone::casual}});
    Store& s = f.open();
    EXPECT_EQ(s.appTones(), (std::map<std::string, Tone>{{"Messages", Tone::polished}, {"Kate", Tone::casual}}));
    EXPECT_EQ(s.tone("Kate"), Tone::casual);
    // Konsole is literal in the built-in table but missing from the stored map. Getting natural
    // proves that the two are not merged.
    EXPECT_EQ(s.tone("Konsole"), Tone::natural);
}

// Raw values are what the preferences store, and labels are display text. Raw values match
// exactly, so "Casual" is rejected, and each tone in allTones must survive the trip to its raw
// value and back.
TEST(Tone, RawValuesAndLabels) {
    EXPECT_EQ(label(Tone::casual), "Casual \u2014 texts & chat");
    EXPECT_EQ(label(Tone::literal), "Exact \u2014 punctuation only (code)");
    EXPECT_EQ(toneFromRaw("Casual"), std::nullopt);
    for (Tone t : allTones) EXPECT_EQ(toneFromRaw(rawValue(t)), t);
    EXPECT_EQ(label(PillStyle::hidden), "Hidden (shortcut only)");
}

}  // namespace
}  // namespace tarnwick
