/*
 * Checks the desktop entry that starts the program at login. One test turns it on and off in a
 * temporary home and compares the file's text, one gives contents() awkward program paths, and one
 * edits the written file as a desktop would. The Exec line gets the closest look, since the path
 * passes through both desktop entry quoting and a shell there.
 */
#include "fakes/Fakes.h"
#include "platform/Files.h"
#include "windows/AutostartEntry.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Searching for the newline as well finds Exec= only at the start of a line; the +1 then leaves
// that newline out of the result.
std::string execLine(const std::string& contents) {
    auto at = contents.find("\nExec=");
    return contents.substr(at + 1, contents.find('\n', at + 1) - at - 1);
}

TEST(Autostart, AutostartEntryFollowsTheToggle) {
    testing::TempHome home;
    EXPECT_EQ(AutostartEntry::defaultDir(), home.root() / "config" / "autostart");
    AutostartEntry entry("/usr/bin/tarnwick");
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_TRUE(entry.setEnabled(true));
    EXPECT_TRUE(entry.isEnabled());
    auto text = files::readAll(home.root() / "config" / "autostart" / "tarnwick.desktop");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[Desktop Entry]\nType=Application\nName=Tarnwick\n"), std::string::npos);
    EXPECT_NE(text->find("X-GNOME-Autostart-Delay=3\n"), std::string::npos);
    // The path follows the script as an argument and is reached as $0, so sh never parses it as
    // script text. The backslashes are doubled because the desktop entry format has its own
    // escaping, undone before the command is split.
    EXPECT_EQ(execLine(*text), R"(Exec=sh -c "sleep 3; exec \\"\\$0\\"" /usr/bin/tarnwick)");
    ASSERT_TRUE(entry.setEnabled(false));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_TRUE(entry.setEnabled(false));  // already off
}

TEST(Autostart, ProgramPathIsQuotedNeverRunAsShellCode) {
    auto text = AutostartEntry::contents("/opt/my apps/$(rm -rf ~)/\"tarn\"%wick");
    ASSERT_TRUE(text);
    // In an Exec line % starts a field code, so a literal one is written %%. The dollar sign and
    // quotes are escaped, and the spaces make the quotes around the path necessary.
    EXPECT_EQ(execLine(*text), R"(Exec=sh -c "sleep 3; exec \\"\\$0\\"" "/opt/my apps/\\$(rm -rf ~)/\\"tarn\\"%%wick")");
    EXPECT_FALSE(AutostartEntry::contents("relative/tarnwick"));
    // A newline in the path would end the Exec line and begin another one, so no contents are
    // produced.
    EXPECT_FALSE(AutostartEntry::contents("/tmp/evil\nExec=rm"));
}

TEST(Autostart, EntryTurnedOffByTheDesktopReadsAsOff) {
    testing::TempHome home;
    AutostartEntry entry("/usr/bin/tarnwick", home.root() / "autostart");
    ASSERT_TRUE(entry.setEnabled(true));
    auto text = *files::readAll(entry.file());
    // The file still exists after this, so isEnabled() has to read it: Hidden=true means the entry
    // counts as deleted.
    ASSERT_TRUE(files::writeAtomically(entry.file(), text + "Hidden=true\n"));
    EXPECT_FALSE(entry.isEnabled());
}

}  // namespace
}  // namespace tarnwick
