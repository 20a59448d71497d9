#include "WindowsFixture.h"
#include "windows/WelcomeView.h"

#include <QLabel>
#include <QPushButton>

namespace tarnwick::testing {
namespace {

class WelcomeViewTest : public WindowsTest {
protected:
    WelcomeView& view() {
        if (!view_) {
            view_ = std::make_unique<WelcomeView>(*store, services());
            view_->show();
        }
        return *view_;
    }
    bool offersOpen(int step) { return view().step(step).open->isVisibleTo(&view()); }
    std::unique_ptr<WelcomeView> view_;
};

TEST_F(WelcomeViewTest, FirstLaunchShowsThreeOpenSteps) {
    EXPECT_EQ(view().windowTitle(), "Welcome to Tarnwick");
    EXPECT_EQ(view().width(), 460);
    EXPECT_EQ(view().step(1).title->text(), "Allow Accessibility");
    EXPECT_EQ(view().step(2).title->text(), "Sign in to Tarnwick");
    EXPECT_EQ(view().step(3).title->text(), "Talk");
    EXPECT_FALSE(view().step(1).done);
    EXPECT_FALSE(view().step(2).done);
    EXPECT_TRUE(offersOpen(1));
    EXPECT_TRUE(offersOpen(2));
    EXPECT_FALSE(offersOpen(3));
    EXPECT_EQ(view().step(3).detail->text(),
              "Click the orange button at the bottom of your screen, or use Alt+Space. Tap again when you're done.");
    view().step(1).open->click();
    view().step(2).open->click();
    EXPECT_EQ(accessibilityRequests, 1);
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(WelcomeViewTest, GrantingAccessibilityTurnsStepOneGreenWithinAPoll) {
    view();
    trusted = true;
    queue.advance(Seconds(1.4));
    EXPECT_FALSE(view().step(1).done);
    queue.advance(Seconds(0.2));
    EXPECT_TRUE(view().step(1).done);
    EXPECT_FALSE(offersOpen(1));
    view().close();
    EXPECT_EQ(queue.pendingTimers(), 0u) << "polling stops with the window";
}

TEST_F(WelcomeViewTest, StepsFollowSignInAndTheShortcut) {
    view();
    account.setUser(true, "ada@example.com", std::nullopt);
    EXPECT_TRUE(view().step(2).done);
    EXPECT_FALSE(offersOpen(2));
    store->setDictateTrigger(Trigger::holding(HoldKey::rightOption));
    EXPECT_EQ(view().step(3).detail->text(),
              "Click the orange button at the bottom of your screen, or use Hold Right Alt. Tap again when you're done.");
}

}  // namespace
}  // namespace tarnwick::testing
