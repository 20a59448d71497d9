// tarnwick-cli's history, settings and signout against the real files: looking never writes,
// and a file that can't be read or saved is an error naming it.
#include "AsNobody.h"
#include "fakes/Fakes.h"
#include "platform/Files.h"
#include "store/HistoryItem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <array>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Run {
    // The exit code, or -1 when the command did not exit normally, for example when a signal ended
    // it.
    int status;
    std::string out;  // standard output and error
};

// The user to run the command as. When the tests don't run as root, both choices run it as the
// current user.
enum class As { me, nobody };

// The command in a home of its own, without a session bus (the keyring answers at once) and with
// the server on a loopback port where nothing listens.
Run cli(const testing::TempHome& home, const std::string& args, As as = As::me) {
    std::string command =
        "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent TZ=UTC TARNWICK_SERVER=http://127.0.0.1:9 HOME='" +
        home.root().string() + "' XDG_CONFIG_HOME='" + (home.root() / "config").string() + "' XDG_DATA_HOME='" +
        (home.root() / "data").string() + "' ";
    // Root ignores file permissions, so the permission tests need another user. Without root the
    // current user is already bound by them and setpriv is left out.
    if (as == As::nobody && ::geteuid() == 0)
        command += "setpriv --reuid=" + std::to_string(testing::nobodyId) + " --regid=" + std::to_string(testing::nobodyId) +
                   " --clear-groups ";
    // The arguments go to the shell unquoted, so one string may hold several. Input comes from
    // /dev/null, so a command that reads it sees end of file at once instead of waiting.
    command += std::string(TARNWICK_BIN_DIR) + "/tarnwick-cli " + args + " </dev/null 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    // pclose() returns a wait status, not an exit code, so it has to be taken apart first.
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Only root needs setpriv, so for other users the answer is yes without looking for it.
bool haveSetpriv() { return ::geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") == 0; }

// Names, bytes and modification times of everything under a folder.
std::map<std::string, std::pair<std::string, int64_t>> tree(const fs::path& root) {
    std::map<std::string, std::pair<std::string, int64_t>> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // A folder gets empty contents but keeps its modification time, so a file made and removed
        // again inside it still leaves a trace.
        out[it->path().string()] = {fs::is_regular_file(it->path()) ? files::readAll(it->path()).value_or("?") : "",
                                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

HistoryItem itemAt(double referenceSeconds, std::string cleaned) {
    return HistoryItem{newUuid(),   dateFromReferenceSeconds(referenceSeconds), "Kate", "raw", std::move(cleaned),
                       std::nullopt};
}

void put(const fs::path& file, const std::string& bytes, mode_t mode = 0600) {
    fs::create_directories(file.parent_path());
    // A failed ASSERT returns from this helper only, and the calling test goes on. The mode is set
    // after the write, so even 0000 can be asked for.
    ASSERT_TRUE(files::writeAtomically(file, bytes));
    ::chmod(file.c_str(), mode);
}

TEST(StoreCli, ReadOnlyCommandsLeaveEveryFileAsItWas) {
    // The command is a process with its own clock, so ages are counted from the real time and not
    // from a fixed date.
    const double now = secondsSinceReferenceDate(currentDate());
    const char* commands[] = {"history", "history --search HELLO", "history --json", "settings"};
    // The second round starts from an empty home: the commands must succeed there and not create
    // the folders they would read from.
    for (bool folders : {true, false}) {
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(command) + (folders ? "" : " (no folders yet)"));
            testing::TempHome home;
            if (folders) {
                // An item old enough for pruning, a recent one and a killed writer's leftover.
                put(home.dataDir() / "history.json",
                    json(std::vector<HistoryItem>{itemAt(now - 3600, "hello there"), itemAt(now - 90 * 86400, "old")})
                        .dump());
                put(home.dataDir() / ".history.json.Ab12Cd", "[");
                put(home.configDir() / "defaults.json", R"({"keepHistoryDays":30})");
            }
            auto before = tree(home.root());
            auto r = cli(home, command);
            EXPECT_EQ(r.status, 0) << r.out;
            if (folders && std::string(command) != "settings") {
                EXPECT_NE(r.out.find("hello there"), std::string::npos) << r.out;
            }
            // The 90-day item is past the 30 days in the preferences, so it is left out of the
            // output, while the tree comparison below shows that it stays in the file.
            EXPECT_EQ(r.out.find("old\n"), std::string::npos) << "pruned in what is shown";
            EXPECT_EQ(tree(home.root()), before);
        }
    }
}

TEST(StoreCli, UnreadableFilesFailNamingThePathAndAreKept) {
    if (!haveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as an unprivileged user";
    struct Case {
        const char* command;
        const char* file;  // under the home: the one made unreadable
    };
    // Both history and settings depend on both files, so each of them has to fail whichever one is
    // unreadable.
    const Case cases[] = {
        {"history", "data/Tarnwick/history.json"},     {"history", "config/Tarnwick/defaults.json"},
        {"settings", "config/Tarnwick/defaults.json"}, {"settings", "data/Tarnwick/history.json"},
        {"signout", "config/Tarnwick/defaults.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " with " + c.file);
        testing::TempHome home;
        put(home.dataDir() / "history.json", json(std::vector<HistoryItem>{itemAt(800000000, "kept")}).dump());
        put(home.configDir() / "defaults.json", R"({"accountEmail":"sam@example.com"})");
        const fs::path unreadable = home.root() / c.file;
        ::chmod(unreadable.c_str(), 0000);
        // Root can read despite mode 0000, so under root these are the real bytes.
        const auto bytes = files::readAll(unreadable);
        // The command runs as the other user, who needs to own the folders to get through them to
        // the file. Ownership goes back to root once it has finished.
        testing::chownTree(home.root(), testing::nobodyId);
        auto r = cli(home, c.command, As::nobody);
        testing::chownTree(home.root(), 0);
        EXPECT_EQ(r.status, 1) << r.out;
        // The message must carry the full path as well as the system's reason.
        EXPECT_NE(r.out.find(unreadable.string() + ": Permission denied"), std::string::npos) << r.out;
        EXPECT_EQ(files::readAll(unreadable), bytes);
        struct stat st {};
        ::stat(unreadable.c_str(), &st);
        // The command must not loosen the permissions to get its way either.
        EXPECT_EQ(st.st_mode & 0777, 0u);
    }
}

TEST(StoreCli, SignOutReportsAPreferenceFileItCouldNotSave) {
    if (!haveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as an unprivileged user";
    testing::TempHome home;
    put(home.configDir() / "defaults.json", R"({"accountEmail":"sam@example.com"})");
    testing::chownTree(home.root(), testing::nobodyId);
    ::chmod(home.configDir().c_str(), 0500);
    // With the folder at 0500 the command can enter it and read the preferences but can't create
    // or rename a file there. Loading works, and the save is what fails.
    auto r = cli(home, "signout", As::nobody);
    ::chmod(home.configDir().c_str(), 0700);
    testing::chownTree(home.root(), 0);
    EXPECT_EQ(r.status, 1) << r.out;
    // Success may be reported only after the save, so this text must be missing, and the account
    // must still be in the file.
    EXPECT_EQ(r.out.find("Signed out."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("can't save " + (home.configDir() / "defaults.json").string()), std::string::npos) << r.out;
    EXPECT_EQ(files::readAll(home.configDir() / "defaults.json"), R"({"accountEmail":"sam@example.com"})");
}

TEST(StoreCli, ChangesThatCannotBeSavedFailNamingTheFile) {
    if (!haveSetpriv()) GTEST_SKIP() << "setpriv is needed to run as an unprivileged user";
    const std::string prefs = R"({"speechEngine":"whisper","aiProvider":"tarnwick"})";
    struct Case {
        const char* command;
        const char* success;  // what it says when it did it
    };
    const Case cases[] = {
        {"model use pocketsphinx", "Dictation uses"},
        {"ai use --url http://127.0.0.1:11434/v1 --model llama3.2", "now go to"},
        {"ai use tarnwick", "now go to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        testing::TempHome home;
        const fs::path file = home.configDir() / "defaults.json";
        // With mode 0000 the current settings can't be read. Saving the one changed value over
        // them would lose the others, so the command has to stop.
        put(file, prefs, 0000);
        testing::chownTree(home.root(), testing::nobodyId);
        auto r = cli(home, c.command, As::nobody);
        testing::chownTree(home.root(), 0);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(file.string()), std::string::npos) << r.out;
        // The exit code alone is not enough: the usual success text must not appear beside the
        // error.
        EXPECT_EQ(r.out.find(c.success), std::string::npos) << r.out;
        EXPECT_EQ(files::readAll(file), prefs);
    }
}

// The shortcuts by the names the windows show, whatever numbering the preferences keep them in.
TEST(StoreCli, SettingsNameShortcutsAsTheWindowsDo) {
    struct Case {
        const char* name;
        json stored;
        const char* shown;
    };
    // The modifiers add up: 0x1000 shows as Ctrl and 0x0800 as Alt, so 0x1800 is Ctrl+Alt. The
    // key's name follows keyCode and not the stored keyName: code 51 is stored as "Delete" and
    // shown as Backspace. With "hold" present, the zero code and empty name play no part.
    const Case cases[] = {
        {"hold right Alt", {{"keyCode", 0}, {"mods", 0}, {"keyName", ""}, {"hold", "rightOption"}}, "Hold Right Alt"},
        {"hold right Super", {{"keyCode", 0}, {"mods", 0}, {"keyName", ""}, {"hold", "rightCommand"}}, "Hold Right Super"},
        {"forward delete", {{"keyCode", 117}, {"mods", 0x1000}, {"keyName", "\u2326"}}, "Ctrl+Delete"},
        {"backspace", {{"keyCode", 51}, {"mods", 0x0800}, {"keyName", "Delete"}}, "Alt+Backspace"},
        {"left arrow", {{"keyCode", 123}, {"mods", 0x0100}, {"keyName", "\u2190"}}, "Super+Left"},
        {"letter", {{"keyCode", 2}, {"mods", 0x1800}, {"keyName", "D"}}, "Ctrl+Alt+D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        put(home.configDir() / "defaults.json", json{{"dictateTrigger", c.stored}}.dump());
        auto r = cli(home, "settings");
        ASSERT_EQ(r.status, 0) << r.out;
        // With exceptions turned off, bad output gives a discarded value, and the next check can
        // print what the command really said.
        auto printed = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(printed.is_discarded()) << r.out;
        EXPECT_EQ(printed["dictateTrigger"], c.shown);
        // Only the dictation shortcut is stored, so this one is the default.
        EXPECT_EQ(printed["editTrigger"], "Alt+Shift+Space");
    }
}

TEST(StoreCli, StoredControlCharactersAreShownEscaped) {
    testing::TempHome home;
    // Printed raw, such sequences act on the terminal instead of showing as text; ESC [2J, for
    // one, clears the screen. The app name below gets its own, as it is printed too.
    HistoryItem item = itemAt(secondsSinceReferenceDate(currentDate()) - 3600, "Hi\x1b]52;c;cm0gLXJmIH4=\x07 there\x1b[2J");
    item.app = "Ka\x1b]0;owned\x07te";
    put(home.dataDir() / "history.json", json(std::vector<HistoryItem>{item}).dump());
    auto r = cli(home, "history");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    // The doubled backslash stands for a single one in the output: the byte 0x1b must appear as
    // the four characters \x1b, with the text around it unchanged.
    EXPECT_NE(r.out.find("Hi\\x1b]52;c;cm0gLXJmIH4=\\x07 there\\x1b[2J"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ka\\x1b]0;owned\\x07te"), std::string::npos) << r.out;
}

TEST(StoreCli, DatesTheCalendarCannotShowAreMarkedUnknown) {
    testing::TempHome home;
    // Far ahead, far back, and an ordinary date for comparison (TZ is UTC).
    put(home.dataDir() / "history.json",
        json(std::vector<HistoryItem>{itemAt(1e300, "far ahead"), itemAt(-1e300, "far back"), itemAt(0, "start")}).dump());
    // Retention 0 keeps everything; with a limit, the item far in the past would be pruned and
    // never be shown.
    put(home.configDir() / "defaults.json", R"({"keepHistoryDays":0})");
    auto r = cli(home, "history");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\?\?\?\?-\?\?-\?\? \?\?:\?\?  Kate  far ahead\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\?\?\?\?-\?\?-\?\? \?\?:\?\?  Kate  far back\n"), std::string::npos) << r.out;
    // Second 0 of the reference date is midnight on 1 January 2001 in UTC, which is why the
    // command runs with TZ=UTC.
    EXPECT_NE(r.out.find("2001-01-01 00:00  Kate  start\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarnwick
