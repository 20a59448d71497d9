/*
 * Runs the history side of Store against real files in a fixture's home folder, and checks an
 * item's JSON form and the search match on their own. Tests that need existing history write
 * history.json first and then open the store, because loading and pruning happen on opening; the
 * others open an empty store and change it through its methods. Changes show in memory at once but
 * reach the disk later, so a test flushes before it compares the file with the list.
 */
#include "platform/Files.h"
#include "store/HistorySearch.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::StoreFixture;

HistoryItem itemAt(Date date, std::string cleaned = "hello world", std::string app = "Kate") {
    return HistoryItem{newUuid(), date, std::move(app), "raw words", std::move(cleaned), std::nullopt};
}

// Flushing first matters, since a change may still be waiting to be written. A file that can't be
// read gives JSON null, which is unequal to any list, so the comparison fails instead of the
// parser throwing.
json fileContent(Store& s) {
    EXPECT_TRUE(s.flushHistory());
    return json::parse(files::readAll(s.historyFile()).value_or("null"));
}

void writeHistoryFile(StoreFixture& f, const std::vector<HistoryItem>& items) {
    files::writeAtomically(f.home.dataDir() / "history.json", json(items).dump());
}

TEST(HistoryItem, JsonForm) {
    HistoryItem dictation{"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",
                          dateFromReferenceSeconds(787654321.25),
                          "Slack",
                          "um hello",
                          "Hello.",
                          std::nullopt};
    // The text can be compared exactly because nlohmann's json keeps object keys sorted and .25
    // has an exact binary form. A nullopt command leaves no "command" key at all.
    EXPECT_EQ(
        json(dictation).dump(),
        R"({"app":"Slack","cleaned":"Hello.","date":787654321.25,"id":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","raw":"um hello"})");
    HistoryItem edit = dictation;
    // Empty and absent are different states here: "" must survive the round trip as "", not come
    // back as nullopt.
    edit.command = "";
    EXPECT_EQ(json(edit)["command"], "") << "an empty instruction is still written";
    EXPECT_EQ(json(edit).get<HistoryItem>(), edit);

    // Each text breaks one rule: "cleaned" is missing, the id is no UUID, the date is a string,
    // the command is a number. Decoding has to throw rather than fill in a default.
    const char* bad[] = {
        R"({"id":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","date":1,"app":"","raw":""})",
        R"({"id":"not-a-uuid","date":1,"app":"","raw":"","cleaned":""})",
        R"({"id":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","date":"1","app":"","raw":"","cleaned":""})",
        R"({"id":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","date":1,"app":"","raw":"","cleaned":"","command":3})",
    };
    for (const char* text : bad) EXPECT_ANY_THROW(json::parse(text).get<HistoryItem>()) << text;
    auto id = newUuid();
    EXPECT_EQ(canonicalUuid(id), id) << "ids are upper-case canonical";
    // Index 14 is the version digit: 8 digits, a dash, 4 digits and a dash take up 0 to 13. '4'
    // marks a random UUID.
    EXPECT_EQ(id[14], '4');
}

TEST(History, AddKeepsNewestFirstCapsAndWritesTheFile) {
    StoreFixture f;
    Store& s = f.open();
    std::vector<HistoryItem> full;
    full.reserve(Store::historyCap);
    // Each item is 0.001 days, or 86.4 seconds, older than the one before, so the list starts out
    // newest first.
    for (int i = 0; i < Store::historyCap; ++i) full.push_back(itemAt(f.daysAgo(i * 0.001), "w"));
    s.setHistory(full);
    auto newest = itemAt(f.now, "brand new");
    s.add(newest);
    ASSERT_EQ(s.history().size(), size_t(Store::historyCap));
    EXPECT_EQ(s.history().front(), newest);
    // The add moves full[i] to place i + 1, so the last place, historyCap - 1, now holds
    // full[historyCap - 2].
    EXPECT_EQ(s.history().back(), full[Store::historyCap - 2]) << "the previous oldest is gone";
    EXPECT_EQ(fileContent(s), json(s.history()));
}

TEST(History, OversizedFileLoadsWholeAndIsTrimmedAtTheNextAdd) {
    StoreFixture f;
    std::vector<HistoryItem> many;
    many.reserve(Store::historyCap + 5);
    for (int i = 0; i < Store::historyCap + 5; ++i) many.push_back(itemAt(f.daysAgo(0.5)));
    writeHistoryFile(f, many);
    Store& s = f.open();
    EXPECT_EQ(s.history().size(), size_t(Store::historyCap + 5));
    // The add makes historyCap + 6 items, and six have to go in one step, not just the one that
    // was added.
    s.add(itemAt(f.now));
    EXPECT_EQ(s.history().size(), size_t(Store::historyCap));
}

TEST(History, StartUpPruning) {
    struct Case {
        const char* what;
        int keepDays;
        double ageDays;
        bool kept;
    };
    // The limit is tested close to both sides: 1.0 / 86400 of a day is one second, so the first
    // item is just past 30 days. Zero and negative retention both turn pruning off.
    const Case cases[] = {
        {"30 days and a second", 30, 30 + 1.0 / 86400, false},
        {"29 days 23 hours", 30, 29 + 23.0 / 24, true},
        {"forever keeps a decade", 0, 3650, true},
        {"negative retention keeps all", -4, 3650, true},
        {"one day keeps an hour", 1, 1.0 / 24, true},
        {"one day drops two", 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        writeHistoryFile(f, {itemAt(f.daysAgo(c.ageDays))});
        // This has to be stored before open(), because the store prunes with the retention it
        // finds at that moment.
        Defaults().setInteger("keepHistoryDays", c.keepDays);
        Store& s = f.open();
        EXPECT_EQ(s.history().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(fileContent(s).size(), c.kept ? 1u : 0u);
    }
}

TEST(History, ChangingRetentionPrunesOnlyAtTheNextStart) {
    StoreFixture f;
    writeHistoryFile(f, {itemAt(f.daysAgo(10))});
    Store& s = f.open();
    s.setKeepHistoryDays(7);
    EXPECT_EQ(s.history().size(), 1u);
    // The item is 10 days old, so it passes the first opening and stays after the limit drops to
    // 7. A second open() is what applies the new limit; s is not used after it.
    EXPECT_EQ(f.open().history().size(), 0u);
}

TEST(History, WordsThisWeek) {
    StoreFixture f;
    writeHistoryFile(f, {
                            itemAt(f.daysAgo(1), "  Hello,\n world  "),              // 2
                            itemAt(f.daysAgo(2), ""),                                // 0
                            itemAt(f.daysAgo(3), "caf\u00E9\u00A0ol\u00E9\u2003x"),  // no-break and em spaces: 3
                            itemAt(f.daysAgo(7), "exactly seven days ago"),          // not counted
                            itemAt(f.daysAgo(8), "old words here"),
                        });
    Store& s = f.open();
    // 2 + 0 + 3 = 5. An item aged exactly seven days is already outside the week.
    EXPECT_EQ(s.wordsThisWeek(), 5);
    s.add(itemAt(f.now, "one two three"));
    EXPECT_EQ(s.wordsThisWeek(), 8);
    // The item just added is at index 0, so index 1 is the two-word "Hello, world": 8 - 2 = 6.
    s.deleteHistoryItem(s.history()[1].id);
    EXPECT_EQ(s.wordsThisWeek(), 6);
    s.deleteAllHistory();
    EXPECT_EQ(s.wordsThisWeek(), 0);
    s.flushHistory();
    EXPECT_EQ(files::readAll(s.historyFile()), "[]");
}

TEST(History, DeleteOneKeepsTheOrderOfTheRest) {
    StoreFixture f;
    Store& s = f.open();
    // All three share one date, so the dates can't tell which order is right; only the positions
    // in the list can.
    auto a = itemAt(f.now, "a"), b = itemAt(f.now, "b"), c = itemAt(f.now, "c");
    s.setHistory({a, b, c});
    s.deleteHistoryItem(b.id);
    EXPECT_EQ(s.history(), (std::vector<HistoryItem>{a, c}));
    EXPECT_EQ(fileContent(s), json(s.history()));
}

TEST(History, UndecodableFileIsKeptAsideNotLost) {
    // Three ways to fail: valid JSON with an incomplete item, text that is cut off, and valid JSON
    // that is not an array.
    const char* files[] = {
        R"([{"id":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","date":1,"app":"","raw":"r"}])",  // no "cleaned"
        "[{\"id\": tru",
        "{}",
    };
    for (const char* content : files) {
        SCOPED_TRACE(content);
        StoreFixture f;
        files::writeAtomically(f.home.dataDir() / "history.json", content);
        Store& s = f.open();
        EXPECT_TRUE(s.history().empty());
        // No flush comes before this read, so the fresh empty list must be on disk by the time
        // open() returns.
        EXPECT_EQ(files::readAll(s.historyFile()), "[]");
        int aside = 0;
        for (auto& e : std::filesystem::directory_iterator(f.home.dataDir())) {
            // The rest of the name varies, so the copy is found by its prefix. There must be
            // exactly one, with the old bytes unchanged.
            if (e.path().filename().string().starts_with("history.json.corrupt-")) {
                ++aside;
                EXPECT_EQ(files::readAll(e.path()), content);
            }
        }
        EXPECT_EQ(aside, 1);
    }
}

TEST(History, FolderAndFileArePrivate) {
    StoreFixture f;
    Store& s = f.open();
    s.add(itemAt(f.now));
    s.flushHistory();
    struct stat st {};
    ASSERT_EQ(::stat(s.historyFile().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(s.supportDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HistorySearch, CaseInsensitiveOverCleanedRawAndApp) {
    HistoryItem item{newUuid(), currentDate(), "Slack", "um STRASSE meeting", "Meeting at noon.", std::nullopt};
    const std::pair<const char*, bool> cases[] = {
        {"", true},      {"meeting", true}, {"NOON", true}, {"slack", true}, {"stra\u00DFe", true},
        {"kate", false}, {"noon!", false},
    };
    for (auto [query, match] : cases) EXPECT_EQ(matchesSearch(item, query), match) << query;
}

}  // namespace
}  // namespace tarnwick
