/*
 * Exercises the floating panel on Qt's offscreen platform: its window flags, where it opens, how a
 * drag is stored, and when it is shown or cut to shape. Tests build a panel on a Defaults store,
 * push a PillState through setState() and send mouse events straight to the panel's view. The
 * position travels through the keys pillX and pillY, which a drag writes and the next panel built
 * on that store reads.
 */
#include "QtApp.h"
#include "fakes/Fakes.h"
#include "pill/PillPanel.h"
#include "pill/PillView.h"
#include "store/Defaults.h"

#include <gtest/gtest.h>
#include <QMouseEvent>
#include <QScreen>

namespace tarnwick {
namespace {

// Members are built in declaration order, so home exists before defaults and outlives it.
struct PillPanelTest : ::testing::Test {
    // This body runs after the members are built but before the test body, so the application
    // exists before a PillPanel widget is made.
    PillPanelTest() { testing::qtApp("offscreen"); }
    testing::TempHome home;
    Defaults defaults;

    // Mouse events as the window system delivers them to the panel's content.
    static void send(PillPanel& panel, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButtons buttons) {
        // A move is not caused by a button, so its button() is NoButton and the held ones are in
        // buttons alone.
        QMouseEvent e(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(panel.view(), &e);
    }
};

TEST_F(PillPanelTest, FloatsWithoutEverTakingFocus) {
    PillPanel panel(defaults);
    const Qt::WindowFlags flags = panel.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(panel.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(panel.view()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(panel.size(), QSize(420, 64));

    int toggles = 0;
    panel.view()->onToggle = [&] { ++toggles; };
    PillState s;
    panel.setState(s);
    ASSERT_TRUE(panel.isVisible());
    // (The offscreen platform activates every window it shows; whether the window manager
    // gives the panel focus is checked on the test desktop's X server.)
    const QPoint mic = panel.view()->partRect(PillView::Part::micButton).center().toPoint();
    send(panel, QEvent::MouseButtonPress, mic, panel.mapToGlobal(mic), Qt::LeftButton);
    send(panel, QEvent::MouseButtonRelease, mic, panel.mapToGlobal(mic), Qt::NoButton);
    QApplication::processEvents();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(PillPanelTest, FirstLaunchSitsBottomCentreWithoutWritingTheSpot) {
    PillPanel panel(defaults);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // With neither key stored the panel falls back to defaultSpot().
    EXPECT_EQ(panel.pos(), PillPanel::defaultSpot(QGuiApplication::primaryScreen()));
    // Integer halving can put the centres one pixel apart: in an 801 wide area the centre is 400,
    // while a 420 wide panel at x 190 has its centre at 399.
    EXPECT_LE(std::abs(panel.geometry().center().x() - area.center().x()), 1);
    EXPECT_EQ(panel.geometry().bottom(), area.bottom() - 18);
    EXPECT_FALSE(defaults.contains("pillX"));
    EXPECT_FALSE(defaults.contains("pillY"));
    // Without a screen there is no area to centre in, so the spot is the origin.
    EXPECT_EQ(PillPanel::defaultSpot(nullptr), QPoint(0, 0));
}

TEST_F(PillPanelTest, SavedSpotIsUsedUnchanged) {
    struct Case {
        std::optional<double> x, y;
        QPoint expected;
    };
    // The third case stores x alone: the missing y counts as 0, not as the default spot's y.
    for (const Case& c : {Case{120.0, 340.0, {120, 340}}, Case{-5000.0, 9000.0, {-5000, 9000}},  // off every screen
                          Case{300.0, std::nullopt, {300, 0}}}) {
        Defaults d;
        // The third case sets no pillY, so a 9000 left from the case before would break its
        // expected 0.
        d.remove("pillX");
        d.remove("pillY");
        if (c.x) d.setReal("pillX", *c.x);
        if (c.y) d.setReal("pillY", *c.y);
        PillPanel panel(d);
        EXPECT_EQ(panel.pos(), c.expected);
    }
}

TEST_F(PillPanelTest, DraggingMovesThePanelAndRemembersWhereItWasLeft) {
    PillPanel panel(defaults);
    int toggles = 0;
    panel.view()->onToggle = [&] { ++toggles; };
    panel.setState(PillState{});
    const QPoint start = panel.pos();
    const QPoint mic = panel.view()->partRect(PillView::Part::micButton).center().toPoint();
    // Taken once, before the panel moves, so that the steps below are offsets from a fixed screen
    // point.
    const QPoint global = start + mic;
    send(panel, QEvent::MouseButtonPress, mic, global, Qt::LeftButton);
    // The local point stays at mic because the panel follows the pointer; only the global one
    // runs, from (8, -6) to (40, -30).
    for (int i = 1; i <= 5; ++i) send(panel, QEvent::MouseMove, mic, global + QPoint(8 * i, -6 * i), Qt::LeftButton);
    send(panel, QEvent::MouseButtonRelease, mic, global + QPoint(40, -30), Qt::NoButton);
    EXPECT_EQ(panel.pos(), start + QPoint(40, -30));
    EXPECT_EQ(toggles, 0);  // a drag is not a click
    EXPECT_EQ(defaults.real("pillX"), start.x() + 40);
    EXPECT_EQ(defaults.real("pillY"), start.y() - 30);

    // A restart puts it back there.
    PillPanel again(defaults);
    EXPECT_EQ(again.pos(), start + QPoint(40, -30));

    // A click that does not move writes nothing.
    defaults.remove("pillX");
    // The panel has moved, so the global point is worked out again. The count reaching 1 also
    // shows that the release ended the earlier drag.
    send(panel, QEvent::MouseButtonPress, mic, panel.pos() + mic, Qt::LeftButton);
    send(panel, QEvent::MouseButtonRelease, mic, panel.pos() + mic, Qt::NoButton);
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(defaults.contains("pillX"));
}

TEST_F(PillPanelTest, StyleShowsAndHidesThePanel) {
    PillPanel panel(defaults);
    // Construction alone does not show the panel; setState() does, according to the style.
    EXPECT_FALSE(panel.isVisible());
    PillState s;
    s.pillStyle = PillStyle::hidden;
    panel.setState(s);
    EXPECT_FALSE(panel.isVisible());
    s.pillStyle = PillStyle::bar;
    panel.setState(s);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.view()->showSlimBar());
    s.pillStyle = PillStyle::hidden;
    panel.setState(s);
    EXPECT_FALSE(panel.isVisible());
    s.pillStyle = PillStyle::button;
    panel.setState(s);
    EXPECT_TRUE(panel.isVisible());
    panel.applyStyle(PillStyle::button);  // showing a visible panel is harmless
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(PillPanelTest, WithoutCompositorTheWindowIsCutToTheCapsule) {
    PillPanel panel(defaults);
    panel.setState(PillState{});
    panel.setTranslucent(false);
    EXPECT_TRUE(panel.view()->shapedWindow());
    EXPECT_FALSE(panel.mask().isEmpty());
    // The idle circle is 46 wide, which leaves one pixel for rounding to whole pixels.
    EXPECT_LE(panel.mask().boundingRect().width(), 47);
    panel.setTranslucent(true);
    // An empty mask means the widget is not clipped at all.
    EXPECT_TRUE(panel.mask().isEmpty());
}

}  // namespace
}  // namespace tarnwick
