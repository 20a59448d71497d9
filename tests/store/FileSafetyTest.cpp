// Files the store finds in a state it did not leave them in: unreadable, nested absurdly deep,
// linked elsewhere, left half-written by a killed writer, or something else at a folder's path.
#include "AsNobody.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::StoreFixture;

// The mode is set after the write, so a file can be given content and then locked with 0000. A
// failed assertion here ends only this helper; the calling test is marked failed but runs on.
void put(const fs::path& file, const std::string& bytes, mode_t mode = 0600) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(files::writeAtomically(file, bytes));
    ::chmod(file.c_str(), mode);
}

// Names directly inside the folder, without descending. Being a set, it compares without regard to
// directory order; a folder that can't be opened gives an empty set.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Uses lstat, so a link reports its own mode and not its target's. A missing path also gives 0,
// the same as a file with mode 0000, so a check for 0 needs separate proof that the file exists.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

const std::string oneItem =
    R"([{"app":"Kate","cleaned":"Hello.","date":800000000.0,"id":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","raw":"hello"}])";

TEST(Files, ReadTellsMissingFromUnreadable) {
    testing::TempHome home;
    const fs::path dir = home.root() / "files";
    put(dir / "there", "bytes");
    put(dir / "locked", "secret", 0000);
    fs::create_directories(dir / "folder");
    // The link itself exists but its target doesn't, and the read is expected to say missing, just
    // as for a name that isn't there at all.
    fs::create_symlink("nowhere", dir / "dangling");
    struct Case {
        const char* name;
        files::Content::State state;
        const char* reason;
    };
    const Case cases[] = {
        {"there", files::Content::State::ok, ""},
        {"absent", files::Content::State::missing, ""},
        {"dangling", files::Content::State::missing, ""},
        {"folder", files::Content::State::unreadable, "Is a directory"},
        {"locked", files::Content::State::unreadable, "Permission denied"},
    };
    bool ran = testing::asNobody(home.root(), [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto content = files::read(dir / c.name);
            EXPECT_EQ(content.state, c.state);
            EXPECT_EQ(content.reason, c.reason);
            // Bytes must be empty in both failing states, so a caller that ignores the state still
            // gets no partial content.
            EXPECT_EQ(content.bytes, content.ok() ? "bytes" : "");
        }
    });
    if (!ran) GTEST_SKIP() << "no unprivileged user to run as";
}

// history.json or defaults.json there but unreadable: reported, used as empty, never replaced.
TEST(FileSafety, UnreadableFilesAreReportedAndNeverWritten) {
    StoreFixture f;
    const fs::path history = f.home.dataDir() / "history.json";
    const fs::path prefs = f.home.configDir() / "defaults.json";
    // Both files must be in place before open(), because that is when they are loaded and the
    // errors recorded.
    put(history, oneItem, 0000);
    put(prefs, R"({"accountEmail":"sam@example.com","sounds":false})", 0000);
    bool ran = testing::asNobody(f.home.root(), [&] {
        Store& s = f.open();
        ASSERT_TRUE(s.historyError());
        EXPECT_NE(s.historyError()->find(history.string() + ": Permission denied"), std::string::npos) << *s.historyError();
        ASSERT_TRUE(f.defaults->loadError());
        EXPECT_NE(f.defaults->loadError()->find(prefs.string() + ": Permission denied"), std::string::npos);
        EXPECT_TRUE(s.sounds()) << "runs on the defaults";

        // The run goes on in memory.
        s.add(HistoryItem::make("Kate", "new words", "New words."));
        s.setSounds(false);
        f.defaults->remove("accountEmail");
        // Draining and then flushing gives a pending history write every chance to happen, so the
        // untouched file checked afterwards means the write was withheld, not merely late.
        f.queue.drain();
        EXPECT_TRUE(s.flushHistory());
        EXPECT_EQ(s.history().size(), 1u);
        EXPECT_FALSE(s.sounds());
        ASSERT_TRUE(f.defaults->saveError());
        EXPECT_NE(f.defaults->saveError()->find(prefs.string()), std::string::npos);
        // When the body runs in a forked child, that child leaves through _exit, which runs no
        // destructors. Closing the store here makes whatever it does on closing happen before the
        // files are examined.
        f.store.reset();
    });
    if (!ran) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(files::readAll(history), oneItem);
    EXPECT_EQ(files::readAll(prefs), R"({"accountEmail":"sam@example.com","sounds":false})");
    EXPECT_EQ(modeOf(history), 0u);
    // Only the lock file is new: an unreadable file is not treated as damaged, so there is no
    // .corrupt- copy, and no temporary is left either.
    EXPECT_EQ(listing(f.home.dataDir()), (std::set<std::string>{"history.json", "history.json.lock"}));
}

TEST(FileSafety, AFailedPreferenceSaveIsReported) {
    testing::TempHome home;
    const fs::path prefs = home.configDir() / "defaults.json";
    // The file keeps mode 0600 and stays readable to its owner, but the folder's 0500 lets nothing
    // be created or renamed inside it. Loading therefore works and only the save fails.
    put(prefs, R"({"accountEmail":"sam@example.com"})");
    ::chmod(home.configDir().c_str(), 0500);
    bool ran = testing::asNobody(home.root(), [&] {
        Defaults d;
        EXPECT_FALSE(d.loadError());
        d.remove("accountEmail");
        ASSERT_TRUE(d.saveError());
        EXPECT_NE(d.saveError()->find(prefs.string() + ": Permission denied"), std::string::npos) << *d.saveError();
        EXPECT_FALSE(d.contains("accountEmail")) << "the change holds in memory";
        // A fresh instance reads the disk, where the removal never arrived, so the old address is
        // still there.
        EXPECT_EQ(Defaults().string("accountEmail"), "sam@example.com");
    });
    ::chmod(home.configDir().c_str(), 0700);
    if (!ran) GTEST_SKIP() << "no unprivileged user to run as";
    Defaults d;
    d.setBoolean("sounds", true);
    EXPECT_FALSE(d.saveError()) << "a save that works clears the last failure";
}

TEST(FileSafety, StaleTemporariesOfOurOwnAreRemovedAtStart) {
    StoreFixture f;
    const std::string big(3 << 20, 'x');
    const fs::path data = f.home.dataDir(), config = f.home.configDir();
    // The names to remove have a leading dot, the store's own file name, another dot and six
    // characters. Each name kept below breaks one condition: seven characters, no leading dot, or
    // a different file name.
    put(data / ".history.json.Ab12Cd", big);
    put(config / ".defaults.json.Zz9yX8", "{");
    // Not ours, or not a temporary: kept.
    put(data / ".history.json.toolong", "x");
    put(data / "history.json.Ab12Cd", "x");
    put(data / ".calibration.json.Ab12Cd", "x");
    // "Folder" has six letters, so this name fits the pattern; being a directory is what keeps it.
    fs::create_directories(data / ".history.json.Folder");

    Defaults prefs;
    // Opened before the writable store, which would otherwise have removed the temporary already
    // and left this check nothing to show.
    Store readOnly(
        prefs, f.notifications, data, [&] { return f.now; }, Store::Access::readOnly);
    EXPECT_TRUE(fs::exists(data / ".history.json.Ab12Cd")) << "a read-only store removes nothing";

    f.open();
    // There is no history.json in the list: opening creates the lock file, but with nothing added
    // no history is written.
    EXPECT_EQ(listing(data),
              (std::set<std::string>{".history.json.toolong", "history.json.Ab12Cd", ".calibration.json.Ab12Cd",
                                     ".history.json.Folder", "history.json.lock"}));
    EXPECT_FALSE(fs::exists(config / ".defaults.json.Zz9yX8"));
}

// Wraps a single 1 in depth layers: nested(2, "[", "]") gives [[1]], and depth 0 gives a bare 1.
std::string nested(int depth, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += "1";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(Json, NestingDeeperThanTheLimitIsRefused) {
    struct Case {
        int depth;
        bool parses;
    };
    // The limit is inclusive: a depth equal to jsonDepthLimit parses and one more is refused.
    // 50000 checks that far deeper input is turned down as cleanly as the first depth past the
    // limit.
    const Case cases[] = {{1, true}, {jsonDepthLimit, true}, {jsonDepthLimit + 1, false}, {50000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(!parseJson(nested(c.depth, "[", "]")).is_discarded(), c.parses);
        // One layer fewer, because the "k" object on the next line adds the last one. For depth 1
        // this is a bare 1, giving {"k":1}.
        std::string objects = nested(c.depth - 1, "{\"a\":", "}");
        EXPECT_EQ(!parseJson("{\"k\":" + objects + "}").is_discarded(), c.parses);
    }
    // A complete value followed by other text is refused as a whole, not read up to the point
    // where it stops making sense.
    EXPECT_TRUE(parseJson("[1] x").is_discarded());
    EXPECT_EQ(parseJson(R"({"a":[{"b":2}]})"), json::parse(R"({"a":[{"b":2}]})"));
}

// Deep nesting is damage: set aside as any damaged file, and what is written back is small.
TEST(FileSafety, DeeplyNestedFilesAreSetAsideAsDamaged) {
    for (int depth : {20000, 50000}) {
        SCOPED_TRACE(depth);
        StoreFixture f;
        const std::string deepPrefs = "{\"vocabulary\":" + nested(depth, "[", "]") + "}";
        const std::string deepHistory = nested(depth, "[", "]");
        put(f.home.configDir() / "defaults.json", deepPrefs);
        put(f.home.dataDir() / "history.json", deepHistory);
        Store& s = f.open();
        EXPECT_TRUE(s.history().empty());
        EXPECT_TRUE(s.vocabulary().empty());
        // Preferences are set aside only ahead of the first write, so without this change the
        // damaged defaults.json would still be in place and the count below would be 1.
        s.setSounds(false);
        // The damaged file is tens of thousands of bytes long, so a size under 100 shows that the
        // deep vocabulary was not carried over into the new one.
        EXPECT_LT(fs::file_size(f.defaults->path()), 100u);
        int aside = 0;
        for (const auto& dir : {f.home.configDir(), f.home.dataDir()})
            for (const auto& name : listing(dir))
                if (name.find(".corrupt-") != std::string::npos) {
                    ++aside;
                    EXPECT_EQ(files::readAll(dir / name), name.starts_with("defaults") ? deepPrefs : deepHistory);
                }
        EXPECT_EQ(aside, 2);
    }
}

TEST(FileSafety, ALinkedPreferenceFileIsWrittenThrough) {
    StoreFixture f;
    const fs::path real = f.home.root() / "dotfiles" / "tarnwick.json";
    put(real, R"({"sounds":false})");
    fs::create_directories(f.home.configDir());
    // A relative target resolves from the folder that holds the link, here two levels up and into
    // dotfiles. Renaming a new file over defaults.json would replace the link and leave the real
    // file stale.
    fs::create_symlink("../../dotfiles/tarnwick.json", f.home.configDir() / "defaults.json");
    Defaults d;
    EXPECT_EQ(d.boolean("sounds"), false);
    d.setString("pillStyle", "bar");
    EXPECT_FALSE(d.saveError());
    EXPECT_TRUE(fs::is_symlink(f.home.configDir() / "defaults.json")) << "the link stays a link";
    // Compared as parsed values, so spacing and key order don't matter. The old sounds key must
    // survive next to the new one.
    EXPECT_EQ(json::parse(*files::readAll(real)), json::parse(R"({"pillStyle":"bar","sounds":false})"));
    EXPECT_EQ(listing(real.parent_path()), (std::set<std::string>{"tarnwick.json"})) << "no temporary left";
}

// What another user made in our place (with HOME unset the folders are under /tmp, where anyone
// may make them first) is neither shown nor written: it could be read by them or fed by them.
TEST(FileSafety, FilesAndFoldersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of another user";
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas can't capture and get both paths as arguments.
        // It runs once the files in theirs already belong to the other user.
        void (*arrange)(const testing::TempHome& home, const fs::path& theirs);
    };
    const Case cases[] = {
        {"history.json linked to their file",
         [](const testing::TempHome& home, const fs::path& theirs) {
             // This folder is made by the test's own user, so only the link's target is foreign;
             // checking the folder's owner alone would not catch it.
             fs::create_directories(home.dataDir());
             fs::create_symlink(theirs / "history.json", home.dataDir() / "history.json");
             fs::create_directories(home.configDir());
             fs::create_symlink(theirs / "defaults.json", home.configDir() / "defaults.json");
         }},
        {"folders that are theirs",
         [](const testing::TempHome& home, const fs::path& theirs) {
             fs::create_directories(home.dataDir().parent_path());
             fs::create_directories(home.configDir().parent_path());
             // A rename keeps the owner, so the data folder is now theirs. The path theirs no
             // longer exists after this, which is why the preferences are copied from the new
             // location.
             fs::rename(theirs, home.dataDir());
             fs::create_directory(home.configDir());
             fs::copy_file(home.dataDir() / "defaults.json", home.configDir() / "defaults.json");
             ::chmod(home.configDir().c_str(), 0755);
             ::chmod((home.configDir() / "defaults.json").c_str(), 0644);
             // The folder and the copy were created by root and would count as our own without
             // this.
             testing::chownTree(home.configDir(), testing::nobodyId);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        const fs::path theirs = f.home.root() / "theirs";
        put(theirs / "history.json", oneItem, 0644);
        put(theirs / "defaults.json", R"({"sounds":false})", 0644);
        ::chmod(theirs.c_str(), 0755);
        testing::chownTree(theirs, testing::nobodyId);
        c.arrange(f.home, theirs);
        // Resolved through any link before the store opens, so the later comparison reads their
        // actual file even if the link were replaced meanwhile.
        const fs::path theirHistory = fs::canonical(f.home.dataDir() / "history.json");
        const fs::path theirDefaults = fs::canonical(f.home.configDir() / "defaults.json");

        Store& s = f.open();
        ASSERT_TRUE(f.defaults->loadError());
        EXPECT_NE(f.defaults->loadError()->find("another user"), std::string::npos) << *f.defaults->loadError();
        // Absent, not false: false would mean the value had been taken from their file.
        EXPECT_EQ(f.defaults->boolean("sounds"), std::nullopt) << "their preferences are not taken";
        ASSERT_TRUE(s.historyError());
        EXPECT_NE(s.historyError()->find("another user"), std::string::npos) << *s.historyError();
        EXPECT_TRUE(s.history().empty()) << "their history is not shown";

        s.add(HistoryItem::make("Kate", "a", "A."));
        f.defaults->setString("pillStyle", "bar");
        EXPECT_TRUE(f.defaults->saveError());
        f.queue.drain();
        s.flushHistory();
        auto bytesOf = [](const fs::path& p) {  // files::read refuses their files, as it should
            std::ifstream in(p, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_EQ(bytesOf(theirHistory), oneItem);
        EXPECT_EQ(bytesOf(theirDefaults), R"({"sounds":false})");
        EXPECT_EQ(s.history().size(), 1u) << "this run keeps its dictations in memory";
        f.store.reset();
        testing::chownTree(f.home.root(), 0);
    }
}

TEST(FileSafety, TheLockFileNeverFollowsALink) {
    testing::TempHome home;
    fs::create_directories(home.configDir());
    const fs::path victim = home.root() / "victim";
    // The target doesn't exist yet, so opening the lock through the link with permission to create
    // would bring victim into being.
    fs::create_symlink(victim, home.configDir() / "defaults.json.lock");
    Defaults d;
    d.setBoolean("sounds", false);
    // symlink_status looks at the path itself, so even a dangling link left at victim would count
    // as something created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    EXPECT_EQ(Defaults().boolean("sounds"), false) << "the change is still saved";
}

TEST(FileSafety, SomethingElseAtTheDataFolderIsLeftAlone) {
    StoreFixture f;
    const fs::path data = f.home.dataDir();
    // The file is made under another name and then renamed, which leaves a regular file exactly
    // where the store expects its folder.
    put(data.parent_path() / "placeholder", "mine");
    fs::rename(data.parent_path() / "placeholder", data);
    ::chmod(data.c_str(), 0644);
    EXPECT_FALSE(files::ensurePrivateDir(data));
    Store& s = f.open();
    s.add(HistoryItem::make("Kate", "a", "A."));
    f.queue.drain();
    s.flushHistory();
    // Mode 0644 is unchanged, so no attempt to make the path private got as far as altering
    // someone's file.
    EXPECT_EQ(modeOf(data), 0644u);
    EXPECT_EQ(files::readAll(data), "mine");
    EXPECT_EQ(s.history().size(), 1u);
}

TEST(FileSafety, HistoryDatesTheFileCannotHoldAreDamage) {
    // JSON has no infinity: such a date would be written back as null and lose the whole file.
    StoreFixture f;
    // 1e400 is valid JSON syntax but beyond the largest double, about 1.8e308, so it cannot be
    // held as a finite date.
    const std::string file =
        R"([{"app":"","cleaned":"","date":1e400,"id":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","raw":""}])";
    put(f.home.dataDir() / "history.json", file);
    EXPECT_TRUE(f.open().history().empty());
    int aside = 0;
    // Nothing has been written since opening, so damaged history is set aside on load, unlike
    // preferences, which wait for a write.
    for (const auto& name : listing(f.home.dataDir())) aside += name.starts_with("history.json.corrupt-");
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace tarnwick
