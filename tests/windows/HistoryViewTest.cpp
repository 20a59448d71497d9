/*
 * Drives the History window through its own widgets and compares it with the store behind it.
 * Tests add entries with addHistory() or setHistory(), then read the filtered list, the rows'
 * labels and the line with the week's word count. Rows are widgets made in batches, so an entry
 * can be in filtered() and still have no row; the last two tests depend on that difference.
 * Several tests change the store while the window is open, which checks that the window follows
 * it.
 */
#include "WindowsFixture.h"
#include "windows/HistoryView.h"

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace tarnwick::testing {
namespace {

class HistoryViewTest : public WindowsTest {
protected:
    // The window is made on first use, so a test decides whether its entries are there before the
    // window opens or arrive while it is showing.
    HistoryView& view() {
        if (!view_) {
            view_ = std::make_unique<HistoryView>(*store);
            view_->show();
        }
        return *view_;
    }
    // Gives the cleaned texts of the entries that match the query, in display order, whether or
    // not they have a row widget yet.
    QStringList listed() {
        QStringList texts;
        for (const HistoryItem* item : view().filtered()) texts << QString::fromStdString(item->cleaned);
        return texts;
    }
    QString rowText(const HistoryItem& item, const char* child) {
        QWidget* row = view().rowFor(item.id);
        if (!row) return "<no row>";
        auto* label = row->findChild<QLabel*>(child);
        return label ? label->text() : "<none>";
    }
    std::unique_ptr<HistoryView> view_;
};

TEST_F(HistoryViewTest, EmptyHistoryShowsNothingYet) {
    EXPECT_EQ(view().windowTitle(), "Tarnwick History");
    EXPECT_TRUE(view().showsEmptyState());
    EXPECT_EQ(view().weekLine(), "0 words this week · no limits");
    EXPECT_GE(view().minimumWidth(), 560);
    EXPECT_GE(view().minimumHeight(), 460);
}

TEST_F(HistoryViewTest, SearchIsCaseInsensitiveOverTextRawAndApp) {
    addHistory("Slack", "ship it friday", "Ship it Friday.");
    addHistory("Mail", "dear team", "DEAR TEAM, hello");
    addHistory("Terminal", "git status", "git status", "run the status command");
    // The entry added last comes first.
    EXPECT_EQ(listed(), (QStringList{"git status", "DEAR TEAM, hello", "Ship it Friday."}));
    EXPECT_FALSE(view().showsEmptyState());

    // Found through the app name alone, in another case: neither text of that entry contains
    // "slack".
    view().setQuery("slack");
    EXPECT_EQ(listed(), (QStringList{"Ship it Friday."}));
    view().setQuery("dear team");
    EXPECT_EQ(listed(), (QStringList{"DEAR TEAM, hello"}));
    view().setQuery("status command");  // the instruction of an edit is not searched
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(view().showsEmptyState());
    view().setQuery("   ");  // spaces are a query like any other
    EXPECT_TRUE(listed().isEmpty());
    // One space occurs in all three entries, as between "git" and "status", while the three spaces
    // before it occur in none. So the query is used as typed and not trimmed.
    view().setQuery(" ");
    EXPECT_EQ(listed().size(), 3);
    view().setQuery("");
    EXPECT_EQ(listed().size(), 3);
    EXPECT_FALSE(view().showsEmptyState());
}

TEST_F(HistoryViewTest, RowsShowAppDateAndEditInstruction) {
    auto dictation = addHistory("", "um hello", "Hello.");
    auto edit = addHistory("Mail", "hi bob", "Hello Robert,", "make it formal");
    // An entry without an app name is shown as "Clipboard".
    EXPECT_EQ(rowText(dictation, "app"), "Clipboard");
    EXPECT_EQ(rowText(dictation, "instruction"), "<none>");
    EXPECT_NE(view().rowFor(dictation.id)->findChild<QPushButton*>("toggleRaw"), nullptr);
    EXPECT_EQ(rowText(edit, "instruction"), "make it formal");
    EXPECT_EQ(rowText(edit, "text"), "Hello Robert,");
    // An edit shows its instruction and has no button for the raw words; a dictation is the other
    // way round.
    EXPECT_EQ(view().rowFor(edit.id)->findChild<QPushButton*>("toggleRaw"), nullptr);
    EXPECT_EQ(rowText(edit, "date"), formatHistoryDate(edit.date));
    // Reference seconds count from the beginning of 2001, so zero must give a date in that year.
    EXPECT_TRUE(formatHistoryDate(dateFromReferenceSeconds(0)).contains("2001"))
        << formatHistoryDate(dateFromReferenceSeconds(0)).toStdString();
}

// The copy button follows the toggle: it takes the cleaned text, then the raw words, then the
// cleaned text again, so it must look at the row's present state when clicked.
TEST_F(HistoryViewTest, CopyTakesWhatTheRowShows) {
    auto item = addHistory("Slack", "so um ship it", "Ship it.");
    QWidget* row = view().rowFor(item.id);
    auto* toggle = row->findChild<QPushButton*>("toggleRaw");
    auto* copy = row->findChild<QPushButton*>("copy");
    EXPECT_EQ(toggle->text(), "Show what I said");
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "Ship it.");
    toggle->click();
    EXPECT_EQ(toggle->text(), "Show cleaned");
    EXPECT_EQ(rowText(item, "text"), "so um ship it");
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "so um ship it");
    toggle->click();
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "Ship it.");
}

TEST_F(HistoryViewTest, DeletingAnEntryLowersTheWeeksCount) {
    // The fifth argument is the entry's age in seconds: 8 * 86400 is eight days, so these three
    // words stay out of the week. The other two entries give 2 + 1 = 3.
    addHistory("Slack", "a", "one two three", std::nullopt, 8 * 86400.0);  // older than a week
    auto recent = addHistory("Slack", "b", "four five", std::nullopt, 3600);
    addHistory("Mail", "c", "six", std::nullopt, 60);
    EXPECT_EQ(view().weekLine(), "3 words this week · no limits");
    view().rowFor(recent.id)->findChild<QToolButton*>("delete")->click();
    EXPECT_EQ(store->history().size(), 2u);
    EXPECT_EQ(view().rowFor(recent.id), nullptr);
    // Read from the label itself, to show that the deletion also refreshed what is on screen.
    // Taking away "four five" leaves 3 - 2 = 1.
    EXPECT_EQ(view().findChild<QLabel*>("weekLine")->text(), "1 words this week · no limits");
}

TEST_F(HistoryViewTest, CountUsesTheLocalesGroupingAndNewEntriesShowAtTheTop) {
    std::string many;
    // Each round adds one word and a space. The space at the very end must not count as another
    // word, so the total is exactly 1234.
    for (int i = 0; i < 1234; ++i) many += "word ";
    addHistory("Docs", "x", many);
    EXPECT_EQ(view().findChild<QLabel*>("weekLine")->text(), "1,234 words this week · no limits");
    // The window is already open here, so the entry has to appear through the store's change and
    // not through a fresh build.
    auto fresh = addHistory("Slack", "new", "Brand new.");
    EXPECT_EQ(listed().first(), "Brand new.");
    EXPECT_NE(view().rowFor(fresh.id), nullptr);
}

TEST_F(HistoryViewTest, LongHistoryMakesRowsAsTheyAreNeeded) {
    std::vector<HistoryItem> items;
    items.reserve(150);
    for (int i = 0; i < 150; ++i) items.push_back(HistoryItem::make("App", "r", "text " + std::to_string(i)));
    store->setHistory(items);
    EXPECT_EQ(view().filtered().size(), 150u);
    EXPECT_NE(view().rowFor(items[0].id), nullptr);
    // All 150 entries match, but the last one has no row before it is needed. Code that calls
    // rowFor() must expect null for an entry that is in the list.
    EXPECT_EQ(view().rowFor(items[149].id), nullptr);
    // Only the last entry contains "text 149", so it moves to the front of the filtered list and
    // gets its row.
    view().setQuery("text 149");
    EXPECT_NE(view().rowFor(items[149].id), nullptr);
}

TEST_F(HistoryViewTest, ScrollingDownMakesMoreRowsAndANewEntryKeepsThem) {
    std::vector<HistoryItem> items;
    items.reserve(150);
    for (int i = 0; i < 150; ++i) items.push_back(HistoryItem::make("App", "r", "text " + std::to_string(i)));
    store->setHistory(items);
    view().resize(560, 460);
    // Lets the layout run, so that the scroll bar has its real range before maximum() is read
    // below.
    QCoreApplication::processEvents();
    auto* bar = view().findChild<QScrollArea*>()->verticalScrollBar();
    // Reaching the end of the rows made so far is what brings the next ones.
    bar->setValue(bar->maximum());
    EXPECT_NE(view().rowFor(items[100].id), nullptr);
    // A new entry updates the list. The rows gained by scrolling must survive that, or the user
    // would be thrown back towards the top.
    addHistory("Slack", "new", "Brand new.");
    EXPECT_NE(view().rowFor(items[100].id), nullptr);
}

}  // namespace
}  // namespace tarnwick::testing
