/*
 * Checks the view that draws the floating control and takes its mouse input, without a panel
 * around it. Each test hands the view a PillState and then reads back what it laid out: items,
 * texts, rectangles, symbols and hit parts. Synthetic mouse events go in through the fixture, and
 * the callbacks it installs record the resulting actions in order. State and hover changes are
 * animated, so geometry is read after finishAnimations(), except in the tests about the animation
 * itself.
 */
#include "PillStates.h"
#include "QtApp.h"
#include "pill/PillView.h"
#include "pill/Waveform.h"

#include <gtest/gtest.h>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>

namespace tarnwick {
namespace {

using Phase = PillState::Phase;
using Item = PillView::Item;
using Part = PillView::Part;

using testing::pillState;

// Creates the application from a constructor, so that a fixture can hold it as a member ahead of a
// widget.
struct AppFirst {
    AppFirst() { testing::qtApp("offscreen"); }
};

struct PillViewTest : ::testing::Test {
    // Must stay above view: members are built in declaration order, and a QWidget needs a
    // QApplication to exist first.
    AppFirst app;
    PillView view;
    // The actions called so far, oldest first, so a test can check their order as well as their
    // number.
    std::vector<std::string> calls;

    void SetUp() override {
        view.onToggle = [this] { calls.push_back("toggle"); };
        view.onCancel = [this] { calls.push_back("cancel"); };
        view.onExactWords = [this] { calls.push_back("exact"); };
    }
    // Sets a state and jumps to the end of its animation, so rectangles read next are the final
    // ones. It does not make the widget visible; that is view.show().
    void show(const PillState& s) {
        view.setState(s);
        view.finishAnimations();
    }
    // A move with no button held, which is plain hovering. Hovering can change the layout with an
    // animation, so that is finished here too.
    void moveTo(QPointF pos) {
        QMouseEvent e(QEvent::MouseMove, pos, view.mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &e);
        view.finishAnimations();
    }
    void leave() {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(&view, &e);
        view.finishAnimations();
    }
    // Press and release have separate points so that a test can let go somewhere other than where
    // it pressed.
    void click(QPointF at, QPointF releaseAt) {
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, releaseAt, view.mapToGlobal(releaseAt), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&view, &release);
    }
    // Both centres are worked out before the press is sent, so a layout change caused by the press
    // cannot shift the release.
    void click(Part part) { click(view.partRect(part).center(), view.partRect(part).center()); }
    // A point in the control's row but far left of the control: the idle circle is 46 wide in the
    // middle of the panel, while x is 20. Three above the bottom edge is low enough for the 7 high
    // slim bar's row as well.
    QPointF rowPoint() const { return {20, PillView::panelHeight - 3}; }
};

TEST(PillTexts, HintNamesTheShortcut) {
    // The wording follows the kind of trigger: a shortcut is tapped, a held key is held.
    EXPECT_EQ(PillView::hintText(Trigger::defaultDictate()), "Click, or tap Alt+Space to talk");
    EXPECT_EQ(PillView::hintText(Trigger::holding(HoldKey::rightAlt)), "Click, or hold Right Alt to talk");
    EXPECT_EQ(PillView::hintText(Trigger::holding(HoldKey::fn)), "Click, or hold Fn to talk");
}

TEST(PillTexts, LiveLineKeepsTheLastEightyCharacters) {
    auto live = [](std::string text, PillState::Mode mode = PillState::Mode::dictate) {
        PillState s = pillState(Phase::listening);
        s.liveText = std::move(text);
        s.mode = mode;
        return PillView::liveLine(s);
    };
    // With no words yet, the line shows a prompt that depends on the mode.
    EXPECT_EQ(live(""), "Listening…");
    EXPECT_EQ(live("", PillState::Mode::command), "Say what to do with your selection…");
    const std::string eighty(80, 'a');
    // Exactly 80 characters still fit, so nothing is cut and no ellipsis is added; the 81st,
    // below, costs the oldest one.
    EXPECT_EQ(live(eighty), QString::fromStdString(eighty));
    EXPECT_EQ(live("X" + eighty), "…" + QString::fromStdString(eighty));
    // User-perceived characters: an accent written as e + U+0301 or an emoji counts once.
    std::string accents;
    // Makes 81 characters as a reader sees them: one Z, then 80 accented letters of two code
    // points each. The Z is the one that has to go.
    for (int i = 0; i < 81; ++i) accents += i == 0 ? "Z" : "e\u0301";
    const QString shown = live(accents);
    // One ellipsis plus 80 letters of two UTF-16 units each. Counting units instead of characters
    // would have kept just 40 letters.
    EXPECT_EQ(shown.size(), 1 + 160);
    EXPECT_TRUE(shown.startsWith("…e\u0301"));
    std::string emoji;
    for (int i = 0; i < 80; ++i) emoji += "👍";
    // Each emoji takes two UTF-16 units in a QString, 160 in all, yet the line counts 80 and stays
    // whole.
    EXPECT_EQ(live(emoji), QString::fromStdString(emoji));
}

TEST_F(PillViewTest, EachPhaseShowsItsControls) {
    struct Case {
        const char* name;
        PillState state;
        std::vector<Item> items;
        std::string mic;
    };
    PillState listening = pillState(Phase::listening);
    listening.liveText = "hello there";
    PillState doneAfterEdit = pillState(Phase::done, "Replaced");
    // A finished voice edit has no exact words to go back to, so its button is left out. The two
    // other done cases keep it, even the one where hasLast is false.
    doneAfterEdit.hasLast = doneAfterEdit.lastIsEdit = true;
    PillState doneAfterDictation = pillState(Phase::done, "Pasted");
    doneAfterDictation.hasLast = true;
    const std::vector<Case> cases{
        {"idle", pillState(Phase::idle), {}, "mic.fill"},
        {"preparing", pillState(Phase::preparing), {Item::spinner, Item::message}, "mic.fill"},
        {"listening", listening, {Item::waveform, Item::liveLine, Item::cancel}, "stop.fill"},
        {"working", pillState(Phase::working, "Polishing…"), {Item::spinner, Item::message}, "mic.fill"},
        {"done, dictation", doneAfterDictation, {Item::checkmark, Item::message, Item::exactWords}, "mic.fill"},
        {"done, nothing in history",
         pillState(Phase::done, "Pasted"),
         {Item::checkmark, Item::message, Item::exactWords},
         "mic.fill"},
        {"done, voice edit", doneAfterEdit, {Item::checkmark, Item::message}, "mic.fill"},
        {"error", pillState(Phase::error, "No speech heard."), {Item::triangle, Item::errorText}, "mic.fill"},
    };
    for (const Case& c : cases) {
        show(c.state);
        // The name is added to each failure because the loop would otherwise not tell which case
        // broke.
        EXPECT_EQ(view.items(), c.items) << c.name;
        EXPECT_EQ(view.micSymbol(), c.mic) << c.name;
        EXPECT_FALSE(view.showSlimBar()) << c.name;
        EXPECT_EQ(view.controlRect().bottom(), PillView::panelHeight) << c.name;  // sits on the bottom edge
        EXPECT_NEAR(view.controlRect().center().x(), PillView::panelWidth / 2.0, 0.5) << c.name;
    }
    // This state carries no message; the text comes from the view. In the working and done phases
    // the state's own message is shown.
    show(pillState(Phase::preparing));
    EXPECT_EQ(view.itemText(Item::message), QStringList{"Getting the speech model ready…"});
    show(pillState(Phase::working, "Working on it…"));
    EXPECT_EQ(view.itemText(Item::message), QStringList{"Working on it…"});
    show(doneAfterDictation);
    EXPECT_EQ(view.itemText(Item::message), QStringList{"Pasted"});
    EXPECT_EQ(view.itemText(Item::exactWords), QStringList{"Exact words"});
    show(listening);
    EXPECT_EQ(view.itemText(Item::liveLine), QStringList{"hello there"});
}

TEST_F(PillViewTest, IdleCircleGrowsItsTrailingPaddingAndShowsTheHintOnHover) {
    show(pillState(Phase::idle));
    // 46 is 6 of padding, the 34 wide button and 6 of padding again. With the hint out, the
    // trailing padding is 14 instead, as checked below.
    EXPECT_EQ(view.controlRect().size(), QSizeF(46, 46));
    // This point lies outside the circle, so the test also shows that the whole row counts as
    // hovering, not just the drawn shape.
    moveTo(rowPoint());
    ASSERT_TRUE(view.hover());
    ASSERT_EQ(view.items(), std::vector<Item>{Item::hint});
    EXPECT_EQ(view.itemText(Item::hint), QStringList{"Click, or tap Alt+Space to talk"});
    const QRectF hint = view.itemRect(Item::hint);
    EXPECT_DOUBLE_EQ(view.controlRect().right() - hint.right(), 14);
    // Leading padding, button, then a gap of 10 before the text: the hint starts 50 from the
    // control's left edge.
    EXPECT_DOUBLE_EQ(hint.left() - view.controlRect().left(), 6 + 34 + 10);
    leave();
    EXPECT_FALSE(view.hover());
    EXPECT_EQ(view.controlRect().size(), QSizeF(46, 46));
    // Above the control's row the pointer does not count as hovering.
    moveTo({20, 5});
    // The circle is 46 high and stands on the bottom edge of a 64 high panel, so its row starts at
    // y 18, well below 5.
    EXPECT_FALSE(view.hover());
}

TEST_F(PillViewTest, BarStyleShowsTheSlimBarOnlyWhenIdleAndNotHovered) {
    show(pillState(Phase::idle, {}, PillStyle::bar));
    ASSERT_TRUE(view.showSlimBar());
    EXPECT_EQ(view.controlRect().size(), QSizeF(150, 7));
    // The part that takes clicks is larger than the bar drawn: 8 wider and 16 higher, which makes
    // a 7 high bar easier to hit.
    EXPECT_EQ(view.partRect(Part::slimBar).size(), QSizeF(158, 23));
    EXPECT_EQ(view.partRect(Part::slimBar).bottom(), PillView::panelHeight);
    EXPECT_TRUE(view.items().empty());
    EXPECT_EQ(view.partAt(view.controlRect().center()), Part::slimBar);

    // The pointer is beside the bar, not on it, and still opens the full pill with its hint.
    moveTo(rowPoint());
    EXPECT_FALSE(view.showSlimBar());
    EXPECT_EQ(view.items(), std::vector<Item>{Item::hint});
    leave();
    EXPECT_TRUE(view.showSlimBar());

    // A dictation started by the shortcut turns it into the pill, and idle turns it back.
    show(pillState(Phase::listening, {}, PillStyle::bar));
    EXPECT_FALSE(view.showSlimBar());
    EXPECT_EQ(view.micSymbol(), "stop.fill");
    show(pillState(Phase::idle, {}, PillStyle::bar));
    EXPECT_TRUE(view.showSlimBar());
}

TEST_F(PillViewTest, LongTextIsTruncated) {
    PillState s = pillState(Phase::listening);
    // This is 60 + 17 = 77 characters, under the limit of 80, so the ellipsis expected below can
    // only come from the 230 width limit. The cut is at the front, since the newest words matter
    // most.
    s.liveText = std::string(60, 'w') + " the newest words";
    show(s);
    // value(0) gives an empty string if the list is empty, so a missing item fails the checks
    // below instead of stopping the program.
    const QString live = view.itemText(Item::liveLine).value(0);
    EXPECT_LE(view.itemRect(Item::liveLine).width(), 230);
    EXPECT_TRUE(live.startsWith("…")) << live.toStdString();
    EXPECT_TRUE(live.endsWith("the newest words"));

    show(pillState(Phase::error,
                   "The recognizer stopped: the audio device went away while it was being read, and "
                   "nothing could be recovered from the recording, so please check the microphone and "
                   "then try once more from the start."));
    const QStringList lines = view.itemText(Item::errorText);
    // Has to be an ASSERT, because the next line reads the second entry. An error wraps onto two
    // lines, and what is left over is cut at the end.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith("…"));
    EXPECT_LE(view.itemRect(Item::errorText).width(), 300);
    EXPECT_LE(view.controlRect().width(), PillView::panelWidth);

    show(pillState(Phase::error, "No speech heard."));
    EXPECT_EQ(view.itemText(Item::errorText), QStringList{"No speech heard."});

    // A message without a single space cannot be wrapped, so it is shortened at its end to keep
    // the control inside the panel.
    show(pillState(Phase::done, std::string(300, 'm')));
    EXPECT_TRUE(view.itemText(Item::message).value(0).endsWith("…"));
    EXPECT_LE(view.controlRect().width(), PillView::panelWidth);
}

TEST_F(PillViewTest, MicButtonPulsesWithTheLevelOnlyWhileListening) {
    PillState s = pillState(Phase::listening);
    // The scale is 1 + 0.18 × level: half level gives 1.09 and full level 1.18. The tolerance
    // below allows for the level being a float.
    for (auto [level, scale] : {std::pair{1.0f, 1.18}, {0.0f, 1.0}, {0.5f, 1.09}}) {
        s.level = level;
        show(s);
        EXPECT_NEAR(view.micScale(), scale, 1e-6);
    }
    s = pillState(Phase::working, "Polishing…");
    // A level left over from the recording must not move the button once the phase has changed.
    s.level = 1;
    show(s);
    EXPECT_DOUBLE_EQ(view.micScale(), 1);
}

TEST_F(PillViewTest, LevelBarsAreMadeFreshForEachRecording) {
    PillState s = pillState(Phase::listening);
    s.level = 0.3f;
    show(s);
    ASSERT_NE(view.waveform(), nullptr);
    // A new waveform starts with all 12 bars at 0.15 × 18 + 4 = 6.7, whatever level comes with the
    // first state; here that is 0.3.
    EXPECT_EQ(view.waveform()->barHeights(), std::vector<double>(12, 0.15 * 18 + 4));
    s.level = 1;
    show(s);
    // A full reading lands in the last bar. Its height may lie between 0.7 × 18 + 4 = 16.6 and 18
    // + 4 = 22, and 1e-9 absorbs floating-point rounding.
    EXPECT_GE(view.waveform()->barHeights().back(), 16.6 - 1e-9);
    EXPECT_LE(view.waveform()->barHeights().back(), 22 + 1e-9);
    show(pillState(Phase::working, "Polishing…"));
    // Leaving the listening phase drops the waveform, so a pointer from waveform() must not be
    // kept across a state change.
    EXPECT_EQ(view.waveform(), nullptr);
    s.level = 0.8f;
    show(s);
    ASSERT_NE(view.waveform(), nullptr);
    // Back at 6.7 in each bar: the loud reading of the first recording is gone, and the new level
    // of 0.8 has not entered yet.
    EXPECT_EQ(view.waveform()->barHeights(), std::vector<double>(12, 0.15 * 18 + 4));
}

TEST_F(PillViewTest, TooltipsNameWhatEachControlDoes) {
    show(pillState(Phase::idle));
    EXPECT_EQ(view.toolTip(Part::micButton), "Start dictating");
    show(pillState(Phase::listening));
    EXPECT_EQ(view.toolTip(Part::micButton), "Stop and paste");
    // Goes through partAt() at the button's centre, so the hit test is checked along with the
    // text.
    EXPECT_EQ(view.toolTip(view.partAt(view.partRect(Part::cancelButton).center())), "Cancel — nothing is pasted");
    show(pillState(Phase::done, "Pasted"));
    EXPECT_EQ(view.toolTip(view.partAt(view.partRect(Part::exactWordsButton).center())),
              "Undo the cleanup and paste exactly what you said (Ctrl+Alt+Z)");
    PillState bar = pillState(Phase::idle, {}, PillStyle::bar);
    bar.dictateTrigger = Trigger::holding(HoldKey::rightCtrl);
    show(bar);
    EXPECT_EQ(view.toolTip(Part::slimBar), "Click to talk, or use Hold Right Ctrl");

    // The tooltip event shows the text of the part under the pointer, and nothing elsewhere.
    show(pillState(Phase::listening));
    // Here the widget itself is made visible; the fixture's show() only sets a state.
    view.show();
    const QPoint at = view.partRect(Part::micButton).center().toPoint();
    QHelpEvent help(QEvent::ToolTip, at, view.mapToGlobal(at));
    QApplication::sendEvent(&view, &help);
    EXPECT_EQ(QToolTip::text(), "Stop and paste");
    QHelpEvent nowhere(QEvent::ToolTip, QPoint(2, 2), view.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&view, &nowhere);
    // An event starts out accepted, so false means that the view itself turned it down.
    EXPECT_FALSE(nowhere.isAccepted());
    view.hide();
}

TEST_F(PillViewTest, ClicksCallTheirAction) {
    show(pillState(Phase::idle));
    click(Part::micButton);
    EXPECT_EQ(calls, std::vector<std::string>{"toggle"});

    calls.clear();
    show(pillState(Phase::idle, {}, PillStyle::bar));
    click(Part::slimBar);
    show(pillState(Phase::listening));
    click(Part::micButton);
    click(Part::cancelButton);
    show(pillState(Phase::done, "Pasted"));
    click(Part::exactWordsButton);
    // One entry for each click above, in order: the slim bar and the microphone both toggle.
    EXPECT_EQ(calls, (std::vector<std::string>{"toggle", "toggle", "cancel", "exact"}));

    // Nothing outside the buttons, and a press dragged off its button does not act.
    calls.clear();
    show(pillState(Phase::listening));
    click(QPointF(2, 2), QPointF(2, 2));
    click(view.itemRect(Item::liveLine).center(), view.itemRect(Item::liveLine).center());
    // Pressed on the microphone but let go over the text, which drops the click.
    click(view.partRect(Part::micButton).center(), view.itemRect(Item::liveLine).center());
    // With the clicks over, cancelling must not call an action either.
    view.cancelPress();
    EXPECT_TRUE(calls.empty());
}

TEST_F(PillViewTest, ChangesAnimateAndSettle) {
    show(pillState(Phase::idle));
    // Calls the view directly, because the fixture's show() would finish the animation at once.
    view.setState(pillState(Phase::working, "Polishing…"));
    EXPECT_TRUE(view.animating());
    // qWaitFor() runs the event loop, which lets the animation advance; the limit ends the wait if
    // it never settles.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.animating(); }, 3000));
    EXPECT_EQ(view.items(), (std::vector<Item>{Item::spinner, Item::message}));
}

// An owner that paints the view off screen (the Wayland layer surface) hears of every change,
// including each step of an animation and each level reading.
TEST_F(PillViewTest, AnOwnerPaintingItHearsOfEveryChange) {
    show(pillState(Phase::idle));
    int changes = 0;
    // Installed after the first state has settled, so the count starts with the change under test.
    view.onChanged = [&] { ++changes; };
    view.setState(pillState(Phase::working, "Polishing…"));
    const int atStart = changes;
    // No event loop has run yet, so this report came from within setState() itself.
    EXPECT_GT(atStart, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.animating(); }, 30000));
    EXPECT_GT(changes, atStart) << "the animation's steps";

    PillState listening = pillState(Phase::listening);
    show(listening);
    for (float level : {0.3f, 0.8f}) {
        // Taken afresh for each level, so a report for the first reading cannot stand in for the
        // second.
        const int before = changes;
        listening.level = level;
        view.setState(listening);
        EXPECT_GT(changes, before) << "level " << level;
    }
    const int beforeHover = changes;
    // Half the panel's height is y 32, inside the control's row, so this starts hovering.
    moveTo({30, PillView::panelHeight / 2.0});
    EXPECT_GT(changes, beforeHover);
}

TEST_F(PillViewTest, ShapedWindowFollowsTheCapsule) {
    show(pillState(Phase::idle));
    view.setShapedWindow(true);
    const QRegion mask = view.mask();
    ASSERT_FALSE(mask.isEmpty());
    // The mask is made of whole pixels while the control's rectangle may be fractional, hence the
    // margin of one on each side.
    EXPECT_TRUE(QRectF(view.controlRect()).adjusted(-1, -1, 1, 1).contains(mask.boundingRect()));
    EXPECT_FALSE(mask.contains(view.controlRect().topLeft().toPoint()));  // the corners are cut away
    show(pillState(Phase::working, "Polishing…"));
    // The mask is renewed with the state, without another call to setShapedWindow(). The idle
    // circle's mask was about 46 wide, so one left over would fail here.
    EXPECT_GT(view.mask().boundingRect().width(), 100);
    view.setShapedWindow(false);
    // An empty mask removes the clipping, so the whole widget can be drawn on again.
    EXPECT_TRUE(view.mask().isEmpty());
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Without a tray the control's own menu is the way to History and Settings: a right click on
// the control opens it where the pointer is, and is never a click on a button.
TEST_F(PillViewTest, ARightClickOnTheControlOpensItsMenuThere) {
    // Collects the points handed to onMenu, which are in screen coordinates.
    std::vector<QPoint> menus;
    view.onMenu = [&](QPoint at) { menus.push_back(at); };
    // Sends the release too, so that an action wrongly tied to letting go would show up in calls.
    auto rightPress = [&](QPointF at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&view, &release);
    };
    struct Case {
        const char* name;
        PillState state;
        bool onControl;
    } cases[] = {
        {"idle pill", pillState(Phase::idle), true},
        {"slim bar", pillState(Phase::idle, {}, PillStyle::bar), true},
        {"while listening", pillState(Phase::listening), true},
        {"beside the control, where the panel is see-through", pillState(Phase::idle), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menus.clear();
        calls.clear();
        show(c.state);
        // The second point is near the panel's top left corner, far from the centred control.
        const QPointF at = c.onControl ? view.controlRect().center() : QPointF(2, 2);
        rightPress(at);
        if (c.onControl) {
            // An ASSERT because menus[0] is read next; it leaves the whole test, so later cases
            // are not run after a failure.
            ASSERT_EQ(menus.size(), 1u);
            // The centre of a 7 high bar can fall on half a pixel, so the point is rounded before
            // it is mapped to the screen.
            EXPECT_EQ(menus[0], view.mapToGlobal(at.toPoint()));
        } else {
            EXPECT_TRUE(menus.empty());
        }
        EXPECT_TRUE(calls.empty()) << "a right click pressed a button";
    }
}

}  // namespace
}  // namespace tarnwick
