// When history.json is written: once per burst of changes, away from the main thread, never by
// a store that only reads, and not at start-up unless pruning removed something.
#include "platform/Files.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include <set>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::StoreFixture;

HistoryItem itemAt(Date date, std::string cleaned = "hello world") {
    return HistoryItem{newUuid(), date, "Kate", "raw words", std::move(cleaned), std::nullopt};
}

// Everything a write could change: the folder's names, each file's bytes and modification time.
struct Snapshot {
    std::map<std::string, std::pair<std::string, int64_t>> files;
    bool operator==(const Snapshot&) const = default;
};
// A folder that can't be listed adds nothing, so a missing folder and an empty one compare equal.
// Keys are whole paths, which keeps files of the same name in two folders apart.
Snapshot snapshot(const std::vector<fs::path>& dirs) {
    Snapshot s;
    for (const auto& dir : dirs) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            // The time is kept in nanoseconds, so a rewrite with identical bytes can still be told
            // from no write.
            s.files[it->path().string()] = {files::readAll(it->path()).value_or("<unreadable>"),
                                            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
    }
    return s;
}

// Reads the file as it is, without flushing, so a caller has to settle pending writes first. A
// file that can't be read becomes JSON null.
json onDisk(StoreFixture& f) { return json::parse(files::readAll(f.home.dataDir() / "history.json").value_or("null")); }

TEST(HistoryWrites, ABurstOfAddsIsOneWriteAfterTheMainQueueTurn) {
    StoreFixture f;
    Store& s = f.open();
    for (int i = 0; i < 10; ++i) s.add(itemAt(f.now, "item " + std::to_string(i)));
    EXPECT_EQ(s.history().size(), 10u) << "the items are there at once";
    EXPECT_EQ(s.history().front().cleaned, "item 9");
    // The queue has not been drained yet, so the ten adds have only changed the list in memory.
    EXPECT_EQ(s.historyWrites(), 0u) << "nothing is written inside the burst";
    f.queue.drain();
    // Draining runs the queued turn, and the flush makes sure the write has finished before the
    // counter and the file are looked at.
    ASSERT_TRUE(s.flushHistory());
    EXPECT_EQ(s.historyWrites(), 1u);
    EXPECT_EQ(onDisk(f), json(s.history()));
    EXPECT_EQ(files::readAll(f.home.dataDir() / "history.json"), json(s.history()).dump())
        << "the same bytes as before: a compact array";

    // A delete and an add together are still one burst, so the count goes from 1 to 2 and not to
    // 3.
    s.deleteHistoryItem(s.history()[3].id);
    s.add(itemAt(f.now, "after"));
    f.queue.drain();
    ASSERT_TRUE(s.flushHistory());
    EXPECT_EQ(s.historyWrites(), 2u);
    EXPECT_EQ(onDisk(f), json(s.history()));
}

TEST(HistoryWrites, AnAddAtTheCapIsOneWriteOfTheTrimmedList) {
    StoreFixture f;
    Store& s = f.open();
    std::vector<HistoryItem> full;
    full.reserve(Store::historyCap);
    for (int i = 0; i < Store::historyCap; ++i) full.push_back(itemAt(f.daysAgo(i * 0.001), "w"));
    s.setHistory(full);
    // Settles the write caused by setHistory() first, so that it is not counted against the add
    // below.
    ASSERT_TRUE(s.flushHistory());
    const size_t before = s.historyWrites();
    s.add(itemAt(f.now, "newest"));
    // The queue is not drained here: a flush on its own must carry out the pending write.
    ASSERT_TRUE(s.flushHistory());
    EXPECT_EQ(s.historyWrites(), before + 1);
    auto file = onDisk(f);
    ASSERT_EQ(file.size(), size_t(Store::historyCap));
    EXPECT_EQ(file[0]["cleaned"], "newest");
    // With the newest item in front, everything else moves down one place, and the last item of
    // the full list falls off.
    EXPECT_EQ(file.back()["id"], full[Store::historyCap - 2].id);
}

TEST(HistoryWrites, QuitWithAWritePendingKeepsTheItem) {
    StoreFixture f;
    f.open().add(itemAt(f.now, "said just before quitting"));
    // Destroying the store has to save what is still pending. The next open() can get the item
    // only from the file.
    f.store.reset();  // the main queue never ran again
    ASSERT_EQ(f.open().history().size(), 1u);
    EXPECT_EQ(f.store->history()[0].cleaned, "said just before quitting");
}

TEST(HistoryWrites, StartUpWritesOnlyWhenPruningRemovedSomething) {
    struct Case {
        const char* what;
        std::vector<double> agesInDays;
        size_t kept;
        bool written;
    };
    // No retention is set, so the default applies, and it drops an item of 40 days.
    const Case cases[] = {
        {"nothing old", {1, 2}, 2, false},
        {"nothing at all", {}, 0, false},
        {"one too old", {1, 40}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        std::vector<HistoryItem> items;
        for (double age : c.agesInDays) items.push_back(itemAt(f.daysAgo(age)));
        // The file is indented by two spaces while the store writes compact JSON, so even a
        // rewrite of the same items would change the bytes.
        files::writeAtomically(f.home.dataDir() / "history.json", json(items).dump(2));
        auto before = snapshot({f.home.dataDir()});
        Store& s = f.open();
        f.queue.drain();
        ASSERT_TRUE(s.flushHistory());
        EXPECT_EQ(s.history().size(), c.kept);
        auto after = snapshot({f.home.dataDir()});
        // Opening the store may leave a lock file beside the history. It is taken out of the
        // comparison because it says nothing about whether the history was written.
        after.files.erase((f.home.dataDir() / "history.json.lock").string());
        EXPECT_EQ(after != before, c.written);
        EXPECT_EQ(onDisk(f).size(), c.kept);
    }
}

TEST(HistoryWrites, AReadOnlyStoreNeverTouchesTheDisk) {
    struct Case {
        const char* what;
        std::string history;
        std::optional<std::string> problem;  // what historyError() names
    };
    StoreFixture seed;
    // The ages are 1 and 90 days. With keepHistoryDays at 30 a writing store would prune the
    // second item, which makes this case a real temptation to write.
    const std::string old = json(std::vector<HistoryItem>{itemAt(seed.daysAgo(1)), itemAt(seed.daysAgo(90))}).dump();
    const Case cases[] = {
        {"an item old enough to prune", old, std::nullopt},
        {"damaged", "[{\"id\": tru", "is damaged"},
        {"missing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        fs::create_directories(f.home.dataDir());
        fs::create_directories(f.home.configDir());
        if (!c.history.empty()) files::writeAtomically(f.home.dataDir() / "history.json", c.history);
        files::writeAtomically(f.home.configDir() / "defaults.json", R"({"keepHistoryDays":30})");
        // Taken once every file is in place, so whatever differs later comes from the store.
        auto before = snapshot({f.home.dataDir(), f.home.configDir()});
        {
            // The inner scope destroys the store and its preferences before the second snapshot,
            // so a write made by a destructor would be caught too.
            Defaults prefs;
            Store s(
                prefs, f.notifications, f.home.dataDir(), [&] { return f.now; }, Store::Access::readOnly);
            // An error is expected for the damaged file only; a missing history is an ordinary
            // empty one.
            EXPECT_EQ(bool(s.historyError()), bool(c.problem));
            if (c.problem) {
                EXPECT_NE(s.historyError()->find(*c.problem), std::string::npos) << *s.historyError();
            }
            s.add(itemAt(f.now));  // stays in memory
            f.queue.drain();
            // The flush succeeds although the add was not saved: for this store there is nothing
            // to write, and that is no failure.
            EXPECT_TRUE(s.flushHistory());
            EXPECT_EQ(s.historyWrites(), 0u);
        }
        EXPECT_EQ(snapshot({f.home.dataDir(), f.home.configDir()}), before);
    }
}

}  // namespace
}  // namespace tarnwick
