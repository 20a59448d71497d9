/*
 * Checks how Waveform turns readings into bar heights, scrolls them and slides between them. Tests
 * that need exact heights pass a fixed variation in place of the random one, and the range test
 * keeps the random one. Each test calls qtApp before it builds its Waveform.
 */
#include "QtApp.h"
#include "pill/Waveform.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

std::function<double()> fixed(double r) {
    return [r] { return r; };
}

TEST(Waveform, StartsAsTwelveFlatBars) {
    testing::qtApp("offscreen");
    // The starting level of 0.6 must not show: all bars begin at 6.7, whatever the first reading
    // is.
    Waveform w(0.6f);
    ASSERT_EQ(w.bars().size(), 12u);
    for (double h : w.barHeights()) EXPECT_NEAR(h, 6.7, 1e-9);
    EXPECT_DOUBLE_EQ(w.size().width(), 52);
    EXPECT_DOUBLE_EQ(w.size().height(), 24);
    EXPECT_FALSE(w.sliding());  // the first reading shifts nothing in
}

TEST(Waveform, NewReadingEntersAtTheRightScaledByTheVariation) {
    testing::qtApp("offscreen");
    struct Case {
        float level;
        double r, height;
    };
    // The expected heights fit 4 + 18 × level × variation: 1.0 × 0.7 gives 16.6, 0.5 × 1.0 gives
    // 13, and level 0 leaves the minimum of 4. The untouched bars at 6.7 match a value of 0.15.
    for (Case c : {Case{1.0f, 0.7, 16.6}, Case{1.0f, 1.0, 22}, Case{0.0f, 0.85, 4}, Case{0.5f, 1.0, 13}}) {
        Waveform w(0.3f, Waveform::defaultCount, fixed(c.r));
        w.setLevel(c.level);
        EXPECT_NEAR(w.barHeights().back(), c.height, 1e-9) << c.level << " × " << c.r;
        EXPECT_NEAR(w.barHeights().front(), 6.7, 1e-9);
        EXPECT_EQ(w.bars().size(), 12u);
    }
}

TEST(Waveform, RandomVariationStaysWithinItsRange) {
    testing::qtApp("offscreen");
    Waveform w(0);
    for (int i = 0; i < 200; ++i) {
        // The level alternates because an equal reading would add no bar. The lower bound uses the
        // smaller level: 0.7 × 0.999 = 0.6993.
        w.setLevel(i % 2 ? 1.0f : 0.999f);
        const double v = w.bars().back();
        EXPECT_GE(v, 0.7 * 0.999 - 1e-9);
        EXPECT_LE(v, 1.0);
    }
}

TEST(Waveform, EqualReadingShiftsNothingAndTwelveChangesScrollTheStartOut) {
    testing::qtApp("offscreen");
    Waveform w(0.2f, Waveform::defaultCount, fixed(1.0));
    w.setLevel(0.2f);
    EXPECT_EQ(w.bars(), std::vector<double>(12, 0.15));
    // The readings run from 0.05 to 0.6, each different from the one before, so all twelve shift
    // and the last starting 0.15 drops out.
    for (int i = 1; i <= 12; ++i) w.setLevel(float(i) / 20);
    ASSERT_EQ(w.bars().size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(w.bars()[size_t(i)], double(float(i + 1) / 20), 1e-6);
}

TEST(Waveform, HeightsSlideFromTheOldValues) {
    testing::qtApp("offscreen");
    Waveform w(0, Waveform::defaultCount, fixed(1.0));
    w.setLevel(1.0f);
    EXPECT_TRUE(w.sliding());
    EXPECT_NEAR(w.shownHeights().back(), 6.7, 1e-9);  // not moved yet
    w.finishSlide();
    EXPECT_NEAR(w.shownHeights().back(), 22, 1e-9);
}

}  // namespace
}  // namespace tarnwick
