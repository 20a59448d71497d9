#include "WindowsFixture.h"
#include "windows/WindowBehaviour.h"

#include <QWidget>

namespace tarnwick::testing {
namespace {

// The tray's "Settings…" or a second launch on a minimized window: it comes back.
class WindowBehaviourTest : public WindowsTest {};

TEST_F(WindowBehaviourTest, BringingToFrontRestoresAMinimizedWindow) {
    QWidget window;
    window.resize(200, 100);
    window.show();
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    ui::bringToFront(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());

    QWidget hidden;  // closed before: shown again
    ui::bringToFront(&hidden);
    EXPECT_TRUE(hidden.isVisible());
}

}  // namespace
}  // namespace tarnwick::testing
