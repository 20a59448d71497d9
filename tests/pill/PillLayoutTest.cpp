// The control's layout on its own: no widget, no painting, only fonts.
#include "PillStates.h"
#include "QtApp.h"
#include "pill/PillLayout.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarnwick {
namespace {

using Phase = PillState::Phase;
using Item = PillLayout::Item;
using Part = PillLayout::Part;

using testing::pillState;

// testing::qtApp is called first because Qt wants an application object before fonts are read.
// Each test starts by calling this, ahead of any layout.
PillLayout::Fonts fonts() {
    testing::qtApp("offscreen");
    return PillLayout::Fonts::from(QApplication::font());
}

// Where a click lands: a point named after what it is on, and the part it must act as.
struct Probe {
    // Printed when the expectation on this probe fails; it takes no part in the check.
    const char* where;
    // A function rather than a fixed point, since most positions depend on text widths and are
    // known only once the layout has been made.
    QPointF (*at)(const PillLayout&);
    Part part;
};

QPointF capsuleCentre(const PillLayout& l) { return l.capsule.center(); }
QPointF micCentre(const PillLayout& l) { return PillLayout::micBox(l.capsule).center(); }
// Tries the four text kinds in this order and takes the first one the layout has. Each look probed
// with it expects exactly one of them. With none it gives the point (0, 0); the comparison of
// kinds() is what reports a missing item.
QPointF firstTextItem(const PillLayout& l) {
    for (Item kind : {Item::hint, Item::message, Item::liveLine, Item::errorText})
        if (l.has(kind)) return l.itemRect(kind).center();
    return {};
}
// 4 to the right of the glyph's top right corner and 4 above it: outside the glyph itself, but
// inside the margin of 6 that its click target adds on every side.
QPointF besideTheCancelGlyph(const PillLayout& l) { return l.itemRect(Item::cancel).topRight() + QPointF(4, -4); }
QPointF exactWordsButton(const PillLayout& l) { return l.itemRect(Item::exactWords).center(); }
QPointF panelCorner(const PillLayout&) { return {2, 2}; }
// Measured from the click target, not from the drawn bar, because the target already reaches
// beyond the bar's ends.
QPointF besideTheBar(const PillLayout& l) { return {l.hit.left() - 10, l.hit.center().y()}; }

// Lays out each look once, then checks it in two ways: by the parts that chosen points act as, and
// by rebuilding the expected geometry from the capsule's edges. Text widths come from the font in
// use, so most looks are checked by their spacing instead of a fixed size.
TEST(PillLayout, EveryLookPlacesItsItemsAndClickTargets) {
    const PillLayout::Fonts f = fonts();
    PillState listening = pillState(Phase::listening);
    listening.liveText = "hello there";
    PillState doneAfterEdit = pillState(Phase::done, "Replaced");
    // Both flags are set, and the case using this state expects no exactWords item, unlike the
    // other two done cases.
    doneAfterEdit.hasLast = doneAfterEdit.lastIsEdit = true;
    // One unbroken run, far wider than the panel, so the message has to give way for the button
    // after it to keep its place.
    const std::string longMessage(300, 'm');

    struct Case {
        const char* name;
        PillState state;
        bool hover;
        // Compared with kinds() as a whole, so the order counts as well as the presence: left to
        // right after the mic.
        std::vector<Item> items;
        // Idle, for example, is the mic's 34 with 6 on either side, hence 46 by 46. Looks holding
        // text leave it empty, as their width varies with the font.
        std::optional<QSizeF> size;  // where it follows from the design alone
        // 6 after the mic alone, 14 after an item. The bar's value is not read, since its checks
        // end before the padding is measured.
        double trailing;             // padding after the last item (or the mic)
        std::vector<Probe> probes;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"idle", pillState(Phase::idle), false, {}, QSizeF(46, 46), 6,
         {{"the mic", micCentre, Part::micButton}, {"the panel's corner", panelCorner, Part::none}}},
        {"idle, hovered: all of it is the button", pillState(Phase::idle), true, {Item::hint}, std::nullopt, 14,
         {{"the mic", micCentre, Part::micButton}, {"the hint", firstTextItem, Part::micButton}}},
        {"bar, idle", pillState(Phase::idle, {}, PillStyle::bar), false, {}, QSizeF(150, 7), 0,
         {{"the bar", capsuleCentre, Part::slimBar}, {"beside the bar", besideTheBar, Part::none}}},
        {"bar, hovered: the pill", pillState(Phase::idle, {}, PillStyle::bar), true, {Item::hint}, std::nullopt, 14,
         {{"the mic", micCentre, Part::micButton}}},
        {"preparing", pillState(Phase::preparing), false, {Item::spinner, Item::message}, std::nullopt, 14,
         {{"the mic", micCentre, Part::micButton}, {"the message", firstTextItem, Part::none}}},
        {"listening: a generous target round the tiny cancel glyph", listening, false,
         {Item::waveform, Item::liveLine, Item::cancel}, std::nullopt, 14,
         {{"the mic", micCentre, Part::micButton},
          {"the live line", firstTextItem, Part::none},
          {"just off the cancel glyph", besideTheCancelGlyph, Part::cancelButton}}},
        {"working", pillState(Phase::working, "Polishing…"), false, {Item::spinner, Item::message}, std::nullopt, 14,
         {{"the message", firstTextItem, Part::none}}},
        {"done", pillState(Phase::done, "Pasted"), false, {Item::checkmark, Item::message, Item::exactWords}, std::nullopt,
         14, {{"the message", firstTextItem, Part::none}, {"Exact words", exactWordsButton, Part::exactWordsButton}}},
        {"done after a voice edit: no Exact words", doneAfterEdit, false, {Item::checkmark, Item::message},
         std::nullopt, 14, {{"the mic", micCentre, Part::micButton}}},
        {"done, a message too long for the panel", pillState(Phase::done, longMessage), false,
         {Item::checkmark, Item::message, Item::exactWords}, std::nullopt, 14,
         {{"Exact words", exactWordsButton, Part::exactWordsButton}}},
        {"error", pillState(Phase::error, "No speech heard."), false, {Item::triangle, Item::errorText}, std::nullopt, 14,
         {{"the error", firstTextItem, Part::none}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PillLayout l = PillLayout::of(c.state, c.hover, f);
        EXPECT_EQ(l.kinds(), c.items);
        if (c.size) {
            EXPECT_EQ(l.capsule.size(), *c.size);
        }
        // On the panel's bottom edge (the bar's click target is), centred, never wider than the
        // panel less its shadow.
        EXPECT_EQ((l.slim ? l.hit : l.capsule).bottom(), PillLayout::panelHeight);
        // Half a pixel of play lets the capsule start on a whole pixel when the space left over is
        // odd.
        EXPECT_NEAR(l.capsule.center().x(), PillLayout::panelWidth / 2.0, 0.5);
        EXPECT_LE(l.capsule.width(), PillLayout::panelWidth - 16);
        for (const Probe& probe : c.probes) EXPECT_EQ(l.partAt(probe.at(l)), probe.part) << probe.where;
        if (l.slim) {
            // The 150 by 7 bar thus gets a target of 158 by 23, which is much easier to hit.
            EXPECT_EQ(l.partRect(Part::slimBar), l.capsule.adjusted(-4, -8, 4, 8));
            EXPECT_TRUE(l.partRect(Part::micButton).isEmpty());
            // The bar has neither mic nor items, so the spacing checks below have nothing to
            // measure.
            continue;
        }
        EXPECT_TRUE(l.partRect(Part::slimBar).isEmpty());
        // 17 is half of the mic's 34, which centres it vertically. In the 46 high capsule its top
        // is at 23 - 17 = 6, the same gap as on its left.
        EXPECT_EQ(l.partRect(Part::micButton), QRectF(l.capsule.left() + 6, l.capsule.center().y() - 17, 34, 34));
        // Left to right after the mic, 10 apart, each centred in the capsule's height; the
        // capsule as tall as its tallest item (or the mic) and 6 more above and below.
        double x = l.capsule.left() + 6 + 34, tallest = 34;
        for (const auto& item : l.items) {
            const QRectF r = l.itemRect(item.kind);
            // x is the right edge of whatever came before, at first the mic's, so the first item
            // starts 6 + 34 + 10 = 50 from the capsule's left. The tiny tolerance only absorbs
            // floating point error.
            EXPECT_NEAR(r.left(), x + 10, 1e-9) << int(item.kind);
            EXPECT_NEAR(r.center().y(), l.capsule.center().y(), 0.5) << int(item.kind);
            x = r.right();
            tallest = std::max(tallest, r.height());
        }
        // With no items x is still the mic's right edge: for idle, 46 - 40 leaves 6.
        EXPECT_NEAR(l.capsule.right() - x, c.trailing, 1e-9);
        EXPECT_EQ(l.capsule.height(), tallest + 12);
        const QRectF cancel = l.itemRect(Item::cancel);
        // The empty case is kept apart because widening an empty rectangle by 6 on every side
        // would expect a target of 12 by 12 where there is no cancel glyph.
        EXPECT_EQ(l.partRect(Part::cancelButton), cancel.isEmpty() ? QRectF() : cancel.adjusted(-6, -6, 6, 6));
        // This target has no extra margin. In looks without the item, both rectangles must be
        // equally empty.
        EXPECT_EQ(l.partRect(Part::exactWordsButton), l.itemRect(Item::exactWords));
    }
}

// The end of the last line tells which side was cut: an ellipsis there means the tail went, while
// the live line must still end in its newest words.
TEST(PillLayout, TextsAreCutToFit) {
    const PillLayout::Fonts f = fonts();
    struct Case {
        const char* name;
        PillState state;
        Item item;
        int lines;
        const char* ends;
        // An upper bound only, as the real width depends on the font.
        double maxWidth;
    };
    PillState longLive = pillState(Phase::listening);
    // The 60 letters form a single long word ahead of the new ones, so the text is too wide for
    // its line and the cut has to fall before "the newest words".
    longLive.liveText = std::string(60, 'w') + " the newest words";
    const Case cases[] = {
        {"live line: the newest words, the start cut off", longLive, Item::liveLine, 1, "the newest words", 230},
        {"error: two lines at most, the second cut off",
         pillState(Phase::error,
                   "The recognizer stopped: the audio device went away while it was being read, and nothing "
                   "could be recovered from the recording, so please check the microphone and then try once "
                   "more from the start."),
         Item::errorText, 2, "…", 300},
        {"message: cut where the panel ends", pillState(Phase::done, std::string(300, 'm')), Item::message, 1, "…", 404},
        {"short message: whole", pillState(Phase::working, "Polishing…"), Item::message, 1, "Polishing…", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PillLayout l = PillLayout::of(c.state, false, f);
        const QStringList text = l.itemText(c.item);
        // An ASSERT, because last() must not be called on an empty list. A failure here ends the
        // whole test, not just this case.
        ASSERT_EQ(text.size(), c.lines);
        EXPECT_TRUE(text.last().endsWith(QString::fromUtf8(c.ends))) << text.last().toStdString();
        EXPECT_LE(l.itemRect(c.item).width(), c.maxWidth);
    }
    // The other half of the live line's case: the ellipsis stands at the front. value(0) gives an
    // empty string if there are no lines, so this fails cleanly instead of reading past the end.
    EXPECT_TRUE(PillLayout::of(longLive, false, f).itemText(Item::liveLine).value(0).startsWith("…"));
}

// What counts as the same content decides whether a change crossfades: a live line that only
// grows does not, anything else shown differently does.
TEST(PillLayout, SameContentIgnoresOnlyAGrowingLiveLine) {
    const PillLayout::Fonts f = fonts();
    // The copy is taken before either text is set, so the two states differ in liveText and
    // nothing else.
    PillState before = pillState(Phase::listening), after = before;
    before.liveText = "hello";
    after.liveText = "hello there";
    struct Case {
        const char* name;
        PillState a, b;
        bool same;
    } cases[] = {
        {"the live line grows", before, after, true},
        {"listening, then working", before, pillState(Phase::working, "Polishing…"), false},
        {"a new message", pillState(Phase::working, "Polishing…"), pillState(Phase::working, "Editing…"), false},
        {"the bar, then the pill", pillState(Phase::idle, {}, PillStyle::bar), pillState(Phase::idle), false},
    };
    // Both layouts are made without hover and with the same fonts, so a difference can come only
    // from the states.
    for (const Case& c : cases)
        EXPECT_EQ(PillLayout::of(c.a, false, f).sameContent(PillLayout::of(c.b, false, f)), c.same) << c.name;
}

}  // namespace
}  // namespace tarnwick
