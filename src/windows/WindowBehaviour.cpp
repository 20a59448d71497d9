#include "windows/WindowBehaviour.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeySequence>
#include <QScrollBar>
#include <QShortcut>
#include <QVariant>
#include <QWidget>

namespace tarnwick::ui {

void bringToFront(QWidget* window) {
    if (!window) return;
    // show() alone leaves a minimized window minimized: it is already "visible".
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {

bool isValueControl(QObject* object) {
    if (qobject_cast<QScrollBar*>(object)) return false;  // scrolling is what it is for
    return qobject_cast<QComboBox*>(object) || qobject_cast<QAbstractSpinBox*>(object) ||
           qobject_cast<QAbstractSlider*>(object);
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish && isValueControl(watched)) {
            // The wheel must not give them the focus (and with it, itself).
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && isValueControl(watched) &&
                   !static_cast<QWidget*>(watched)->hasFocus()) {
            // Ignored and filtered: the application hands it to the parent (the page scrolls).
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void closeWithKeys(QWidget* window) {
    if (!window || window->property("tarnwickCloseKeys").toBool()) return;
    window->setProperty("tarnwickCloseKeys", true);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, [window] { window->close(); });
    }
}

void installWheelGuard() {
    static WheelGuard* guard = nullptr;
    if (guard || !qApp) return;
    guard = new WheelGuard(qApp);
    qApp->installEventFilter(guard);
}

}  // namespace tarnwick::ui
