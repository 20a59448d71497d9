#include "WindowsFixture.h"
#include "windows/WindowBehaviour.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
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

// Settings, History and Welcome close with the keys every other window closes with, from
// whichever control has the focus.
TEST_F(WindowBehaviourTest, EscapeAndCtrlWCloseTheWindow) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    } cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, true},
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier, true},
        {"a plain W is typing", Qt::Key_W, Qt::NoModifier, false},
        {"Shift+Escape is not Escape", Qt::Key_Escape, Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* field = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(field);
        ui::closeWithKeys(&window);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));  // as when the user types in it
        field->setFocus();
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_EQ(window.isVisible(), !c.closes);
    }
}

}  // namespace
}  // namespace tarnwick::testing
