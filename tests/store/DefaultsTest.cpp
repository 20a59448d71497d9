/*
 * Exercises saved preferences through their file: values are written by one Defaults and mostly
 * read back by another constructed later, so a passing check shows that the value reached
 * defaults.json and not just memory. A default-constructed Defaults takes its path from the home
 * folder in force, which is why a TempHome comes first in each test. The last two tests plant a
 * damaged file beforehand and look for the copy set aside next to it.
 */
#include "fakes/Fakes.h"
#include "platform/Files.h"
#include "store/Defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return files::readAll(p).value_or("<missing>"); }

TEST(Defaults, TypedValuesReadAsAbsentUnderAnotherType) {
    testing::TempHome home;
    Defaults d;
    EXPECT_EQ(d.path(), home.configDir() / "defaults.json");
    d.setBoolean("b", true);
    d.setInteger("i", 30);
    d.setReal("r", 1.5);
    d.setString("s", "text");
    d.setData("j", nlohmann::json::array({"a"}));

    Defaults again;  // everything came from the file
    EXPECT_EQ(again.boolean("b"), true);
    EXPECT_EQ(again.integer("i"), 30);
    EXPECT_EQ(again.real("r"), 1.5);
    // Integers widen: 30 reads back as 30.0. The reverse is refused further down, where 1.5 read
    // as an integer gives nothing instead of 1.
    EXPECT_EQ(again.real("i"), 30.0);
    EXPECT_EQ(again.string("s"), "text");
    EXPECT_EQ(again.data("j"), nlohmann::json::array({"a"}));

    EXPECT_EQ(again.boolean("i"), std::nullopt);
    EXPECT_EQ(again.integer("r"), std::nullopt);
    EXPECT_EQ(again.integer("b"), std::nullopt);
    EXPECT_EQ(again.string("j"), std::nullopt);
    EXPECT_EQ(again.data("s"), std::nullopt);
    EXPECT_EQ(again.boolean("missing"), std::nullopt);

    again.remove("s");
    EXPECT_FALSE(Defaults().contains("s"));
}

TEST(Defaults, FileAndFolderArePrivate) {
    testing::TempHome home;
    Defaults d;
    d.setBoolean("x", true);
    struct stat st {};
    ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(d.path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Defaults, KeysWrittenByAnotherProcessSurvive) {
    testing::TempHome home;
    // Both are built before either writes, so each one's memory lacks the key the other is about
    // to save.
    Defaults program, cli;
    program.setString("pillStyle", "bar");
    cli.setString("accountEmail", "a@example.com");  // cli never saw pillStyle in memory
    // This save comes from an instance that never loaded accountEmail; writing out its memory
    // alone would drop that key.
    program.setBoolean("sounds", false);
    Defaults fresh;
    EXPECT_EQ(fresh.string("pillStyle"), "bar");
    EXPECT_EQ(fresh.string("accountEmail"), "a@example.com");
    EXPECT_EQ(fresh.boolean("sounds"), false);
}

TEST(Defaults, CorruptFileIsMovedAsideBeforeTheFirstWrite) {
    testing::TempHome home;
    fs::create_directories(home.configDir());
    const std::string garbage = "{\"sounds\": fals";
    files::writeAtomically(home.configDir() / "defaults.json", garbage);

    Defaults d;
    EXPECT_EQ(d.boolean("sounds"), std::nullopt);
    EXPECT_EQ(slurp(d.path()), garbage) << "reading alone must not touch the file";

    d.setBoolean("sounds", true);
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(home.configDir()))
        if (e.path().filename().string().starts_with("defaults.json.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), garbage);
    EXPECT_EQ(Defaults().boolean("sounds"), true);
}

TEST(Defaults, NonObjectFileCountsAsCorrupt) {
    testing::TempHome home;
    fs::create_directories(home.configDir());
    files::writeAtomically(home.configDir() / "defaults.json", "[1,2]");
    // "[1,2]" is valid JSON, so parsing succeeds and only the check for an object at the top can
    // reject it.
    Defaults d;
    d.setInteger("keepHistoryDays", 7);
    EXPECT_EQ(Defaults().integer("keepHistoryDays"), 7);
    int corrupt = 0;
    for (auto& e : fs::directory_iterator(home.configDir()))
        corrupt += e.path().filename().string().starts_with("defaults.json.corrupt-");
    EXPECT_EQ(corrupt, 1);
}

}  // namespace
}  // namespace tarnwick
