#include "pill/PillPanel.h"

#include "pill/PillView.h"
#include "pill/x11/X11Desktop.h"
#include "store/Defaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

namespace tarnwick {

namespace {

// On X11 the window manager is left out: window managers stack a focused full-screen window
// above every "always on top" window they manage (openbox has a layer for it), which would hide
// the control while the user dictates into a full-screen editor. A window the manager does not
// manage (override-redirect, as menus and tooltips are) stays where it was put, above the
// managed ones, on every desktop, out of the taskbar, and is never given the focus.
Qt::WindowFlags panelFlags() {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                            Qt::NoDropShadowWindowHint;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) flags |= Qt::X11BypassWindowManagerHint;
    return flags;
}

}  // namespace

PillPanel::PillPanel(Defaults& defaults) : QWidget(nullptr, panelFlags()), defaults_(defaults) {
    setWindowTitle(QStringLiteral("Tarnwick"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(PillView::panelWidth, PillView::panelHeight);

    view_ = new PillView(this);
    view_->move(0, 0);
    view_->installEventFilter(this);
    view_->originOnScreen = [this] { return spot_; };

    compositorCheck_ = new QTimer(this);
    compositorCheck_->setInterval(3000);
    QObject::connect(compositorCheck_, &QTimer::timeout, this, [this] { checkCompositor(); });

    placeAtSavedSpot();
}

PillPanel::~PillPanel() = default;

void PillPanel::setState(const PillState& state) {
    view_->setState(state);
    if (appliedStyle_ != state.pillStyle) applyStyle(state.pillStyle);
}

void PillPanel::applyStyle(PillStyle style) {
    appliedStyle_ = style;
    if (style == PillStyle::hidden) {
        hide();
    } else if (!isVisible()) {
        show();  // WA_ShowWithoutActivating: the user's application stays active
    }
}

QPoint PillPanel::defaultSpot(const QScreen* screen) {
    if (!screen) return {0, 0};
    const QRect area = screen->availableGeometry();
    return {area.x() + area.width() / 2 - PillView::panelWidth / 2,
            area.y() + area.height() - bottomGap - PillView::panelHeight};
}

void PillPanel::placeAtSavedSpot() {
    if (defaults_.contains("pillX")) {
        // The saved point is used as it is, even off every screen: the user put it there.
        moveTo(
            {int(std::lround(defaults_.real("pillX").value_or(0))), int(std::lround(defaults_.real("pillY").value_or(0)))});
    } else {
        moveTo(defaultSpot(QGuiApplication::primaryScreen()));
    }
}

void PillPanel::moveTo(QPoint spot) {
    spot_ = spot;
    move(spot);
}

void PillPanel::rememberSpot() {
    defaults_.setReal("pillX", spot_.x());
    defaults_.setReal("pillY", spot_.y());
}

void PillPanel::setTranslucent(bool translucent) {
    translucent_ = translucent;
    view_->setShapedWindow(!translucent);
}

void PillPanel::checkCompositor() {
    const bool composited = x11::compositorRunning();
    if (composited != translucent_) setTranslucent(composited);
}

void PillPanel::showEvent(QShowEvent* e) {
    checkCompositor();
    // The hints are kept even when no window manager reads them: pagers and taskbars may.
    x11::markAsFloatingControl(this, false);
    const bool managed = !(windowFlags() & Qt::X11BypassWindowManagerHint);
    QTimer::singleShot(0, this, [this, managed] {
        if (!isVisible()) return;
        if (managed) x11::markAsFloatingControl(this, true);
        else raise();  // nothing else restacks an unmanaged window: on top when it appears
    });
    if (x11::running()) compositorCheck_->start();
    QWidget::showEvent(e);
}

void PillPanel::hideEvent(QHideEvent* e) {
    compositorCheck_->stop();
    QWidget::hideEvent(e);
}

bool PillPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {  // a quick second press starts a drag just as well
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) drag_.press(e->globalPosition().toPoint(), spot_);
            return false;  // the view still sees the press: it may become a click
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!(e->buttons() & Qt::LeftButton)) return false;
            bool started = false;
            const auto to = drag_.move(e->globalPosition().toPoint(), &started);
            if (started) view_->cancelPress();
            if (!to) return false;
            moveTo(*to);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            if (!drag_.release()) return false;
            rememberSpot();  // once per drag: the spot where the user let go
            return true;
        }
        default: return false;
    }
}

}  // namespace tarnwick
