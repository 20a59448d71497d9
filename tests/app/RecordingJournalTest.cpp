// The words of a recording in progress survive the program being ended from outside (a
// Wayland compositor going away ends its clients at once): written while the user speaks,
// removed when the run ends the normal way, and handed to the history by the next start.
#include "app/RecordingJournal.h"
#include "fakes/Fakes.h"
#include "platform/Files.h"
#include "platform/ManualQueue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

struct RecordingJournalTest : ::testing::Test {
    testing::TempHome home;
    ManualQueue queue;
    fs::path file = home.dataDir() / "recording.json";

    std::optional<nlohmann::json> onDisk() {
        auto bytes = files::readAll(file);
        if (!bytes) return std::nullopt;
        return nlohmann::json::parse(*bytes, nullptr, false);
    }
};

TEST_F(RecordingJournalTest, WordsAreOnDiskWhileSpeakingAndGoneWhenTheRunEnds) {
    RecordingJournal journal(queue, file, Seconds(0.5));
    journal.update("Mousepad", "");
    EXPECT_FALSE(fs::exists(file)) << "nothing heard yet: nothing written";

    journal.update("Mousepad", "so the");
    ASSERT_TRUE(onDisk());
    EXPECT_EQ((*onDisk())["words"], "so the") << "the first words at once";
    EXPECT_EQ((*onDisk())["app"], "Mousepad");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's words are private";

    // Partial results come many times a second: the file follows within the interval.
    journal.update("Mousepad", "so the quarterly");
    journal.update("Mousepad", "so the quarterly numbers");
    EXPECT_EQ((*onDisk())["words"], "so the");
    queue.advance(Seconds(0.5));
    EXPECT_EQ((*onDisk())["words"], "so the quarterly numbers");

    journal.clear();
    EXPECT_FALSE(fs::exists(file));
    queue.advance(Seconds(2));
    EXPECT_FALSE(fs::exists(file)) << "no late write after the end";
}

TEST_F(RecordingJournalTest, SavingAtOnceWritesTheLatestWordsBeforeTheProgramIsEnded) {
    RecordingJournal journal(queue, file, Seconds(0.5));
    journal.update("", "hello");
    journal.update("", "hello there general");
    EXPECT_TRUE(journal.saveNow());
    EXPECT_EQ((*onDisk())["words"], "hello there general");
    journal.clear();
    EXPECT_FALSE(journal.saveNow()) << "no recording: nothing to save";
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(RecordingJournalTest, TheNextStartTakesWhatWasLeftOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        std::optional<std::string> words;  // the history item's words
        bool keptAside = false;
    } cases[] = {
        {"none left", std::nullopt, std::nullopt, false},
        {"a recording cut short", R"({"app":"foot","words":"make the build faster"})", "make the build faster"},
        {"empty words", R"({"app":"foot","words":""})", std::nullopt},
        {"damaged", "{\"app\":\"fo", std::nullopt, true},
        {"not an object", "[1,2]", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.dataDir());
        fs::create_directories(home.dataDir());
        if (c.contents) {
            ASSERT_TRUE(files::writeAtomically(file, *c.contents));
        }
        RecordingJournal journal(queue, file);
        auto left = journal.takeLeftover();
        EXPECT_EQ(left.has_value(), c.words.has_value());
        if (left && c.words) {
            EXPECT_EQ(left->raw, *c.words);
            EXPECT_EQ(left->cleaned, *c.words);
            EXPECT_EQ(left->app, "foot");
        }
        EXPECT_FALSE(fs::exists(file)) << "taken once";
        EXPECT_FALSE(journal.takeLeftover());
        bool aside = false;
        for (const auto& entry : fs::directory_iterator(home.dataDir()))
            aside = aside || entry.path().filename().string().rfind("recording.json.corrupt-", 0) == 0;
        EXPECT_EQ(aside, c.keptAside);
    }
}

}  // namespace
}  // namespace tarnwick
