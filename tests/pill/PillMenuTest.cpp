// The control's own menu (drawn by the control on a Wayland layer surface), without a display:
// its rows, which items can be chosen, by pointer and by keys.
#include "QtApp.h"
#include "pill/PillMenu.h"
#include "pill/PillStates.h"

#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Builds the application object before each test body, as widgets cannot exist without one. The
// helpers hand events straight to the menu with sendEvent, which returns after they are handled,
// so callbacks and highlight can be checked on the next line without showing the menu or running
// an event loop.
struct PillMenuTest : ::testing::Test {
    PillMenuTest() { testing::qtApp("offscreen"); }

    // Sends no press beforehand, so the menu has to choose on the release alone. The held buttons
    // are NoButton because the released one no longer counts as down.
    static void release(PillMenu& menu, QPointF at, Qt::MouseButton button) {
        QMouseEvent e(QEvent::MouseButtonRelease, at, at, button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&menu, &e);
    }
    static void move(PillMenu& menu, QPointF at) {
        QMouseEvent e(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&menu, &e);
    }
    static void key(PillMenu& menu, int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&menu, &e);
    }
};

TEST_F(PillMenuTest, RowsStackInOrderAndTheWidestLineFits) {
    std::vector<PillMenuItem> items = testing::trayMenuItems();
    // Put last so that items.back() finds it when the width is checked, and long enough to decide
    // that width.
    items.push_back({"A title long enough to make the menu wider than its least width", "Ctrl+Shift+F12", true, false});
    PillMenu menu(items);
    const QSize size = menu.sizeHint();
    // The running top of the next row; each row adds its own height, separators included.
    int y = PillMenu::padding;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].separator ? std::string("separator") : items[i].title.toStdString());
        const int height = items[i].separator ? PillMenu::ruleHeight : PillMenu::rowHeight;
        if (items[i].separator) {
            // A separator takes up height but has no rectangle, so it cannot be hit through
            // itemRect.
            EXPECT_TRUE(menu.itemRect(i).isEmpty());
        } else {
            EXPECT_EQ(menu.itemRect(i), QRect(PillMenu::padding, y, size.width() - 2 * PillMenu::padding, height));
            // Greyed lines are found here too: itemAt tells only which row is under the point, not
            // whether it can be chosen. Going through QRectF gives the true middle, where
            // QRect::center() would round to a whole pixel.
            EXPECT_EQ(menu.itemAt(QRectF(menu.itemRect(i)).center()), int(i));
        }
        y += height;
    }
    EXPECT_EQ(size.height(), y + PillMenu::padding);
    QFont font = menu.font();
    // Size and weight are set by hand so that the texts are measured at 13 pixels, medium weight,
    // whatever the menu's own font has.
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    const QFontMetrics metrics(font);
    // A lower bound: title and shortcut must fit side by side, with padding and gaps left out of
    // the sum.
    EXPECT_GE(size.width(), metrics.horizontalAdvance(items.back().title) + metrics.horizontalAdvance("Ctrl+Shift+F12"));
    EXPECT_GE(PillMenu(testing::trayMenuItems()).sizeHint().width(), PillMenu::minimumWidth);
    EXPECT_EQ(menu.itemAt(QPointF(1, 1)), -1) << "the border is no item";
}

TEST_F(PillMenuTest, AReleaseOverAnItemChoosesItAndNothingElseDoes) {
    struct Case {
        const char* name;
        int row;  // the release lands in this row's middle; -1: on the border
        Qt::MouseButton button;
        // Empty means onChosen must not be called at all.
        std::optional<std::size_t> chosen;
    };
    const Case cases[] = {
        {"a click on History", 5, Qt::LeftButton, 5},       {"the right button let go over Settings", 6, Qt::RightButton, 6},
        {"a greyed line", 2, Qt::LeftButton, std::nullopt}, {"a separator", 4, Qt::LeftButton, std::nullopt},
        {"the border", -1, Qt::LeftButton, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PillMenu menu(testing::trayMenuItems());
        std::optional<std::size_t> chosen;
        menu.onChosen = [&](std::size_t i) { chosen = i; };
        QPointF at(2, 2);
        // The row above is looked up for every case, so row 0 cannot be used in this table: its
        // index less one would wrap round.
        if (c.row >= 0) {
            // A separator's row: between the rows on either side of it.
            const QRect above = menu.itemRect(std::size_t(c.row - 1)), row = menu.itemRect(std::size_t(c.row));
            // A separator's rectangle is empty, so its middle is worked out from the row above.
            // QRect::bottom() is the last pixel inside, hence the 1: a row covering 10 to 19 has
            // bottom() 19, but its edge is at 20.
            at = row.isEmpty() ? QPointF(above.center().x(), above.bottom() + PillMenu::ruleHeight / 2.0 + 1)
                               : QRectF(row).center();
        }
        // The pointer arrives before the button is let go, as it would in use.
        move(menu, at);
        release(menu, at, c.button);
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST_F(PillMenuTest, KeysWalkTheChoosableItemsRoundTheEnds) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        // The row highlighted after the last key, or -1 for none.
        int highlighted;
        std::optional<std::size_t> chosen;
        bool dismissed;
    };
    const Case cases[] = {
        {"down once: the first item", {Qt::Key_Down}, 0, std::nullopt, false},
        {"down twice: past the separator and the greyed line", {Qt::Key_Down, Qt::Key_Down}, 3, std::nullopt, false},
        {"up from nothing: the last item", {Qt::Key_Up}, 7, std::nullopt, false},
        {"down from the last: round to the first", {Qt::Key_Up, Qt::Key_Down}, 0, std::nullopt, false},
        {"Return chooses the highlighted item", {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Return}, 5, 5, false},
        {"Enter too", {Qt::Key_Down, Qt::Key_Enter}, 0, 0, false},
        {"Return with nothing highlighted does nothing", {Qt::Key_Return}, -1, std::nullopt, false},
        {"Escape", {Qt::Key_Down, Qt::Key_Escape}, 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new menu for each case, as every key sequence counts from nothing highlighted.
        PillMenu menu(testing::trayMenuItems());
        std::optional<std::size_t> chosen;
        bool dismissed = false;
        int changes = 0;
        menu.onChosen = [&](std::size_t i) { chosen = i; };
        menu.onDismissed = [&] { dismissed = true; };
        menu.onChanged = [&] { ++changes; };
        // Three times Up goes 7, 6, 5, and Return then chooses 5. Neither choosing nor Escape
        // clears the highlight.
        for (int k : c.keys) key(menu, k);
        EXPECT_EQ(menu.highlighted(), c.highlighted);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(dismissed, c.dismissed);
        // The highlight starts at -1, so ending on a row means at least one change was reported.
        // The exact number is left open.
        if (c.highlighted >= 0) {
            EXPECT_GT(changes, 0) << "the owner repaints";
        }
    }
}

TEST_F(PillMenuTest, ThePointerHighlightsOnlyWhatCanBeChosen) {
    PillMenu menu(testing::trayMenuItems());
    move(menu, QRectF(menu.itemRect(5)).center());
    EXPECT_EQ(menu.highlighted(), 5);
    // Moving on to a greyed line must clear the highlight, not leave it on row 5.
    move(menu, QRectF(menu.itemRect(2)).center());
    EXPECT_EQ(menu.highlighted(), -1) << "a greyed line";
    // Highlights a row again first; after the greyed line it is already -1, and the leave event
    // would have nothing to clear.
    move(menu, QRectF(menu.itemRect(7)).center());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&menu, &leave);
    EXPECT_EQ(menu.highlighted(), -1) << "the pointer left";
}

}  // namespace
}  // namespace tarnwick
