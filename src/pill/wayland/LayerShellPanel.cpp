#include "pill/wayland/LayerShellPanel.h"

#include "pill/PillPanel.h"
#include "pill/PillView.h"
#include "pill/wayland/LayerSurface.h"
#include "store/Defaults.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnwick {

namespace {
constexpr std::uint32_t leftButton = 0x110;   // BTN_LEFT
constexpr std::uint32_t rightButton = 0x111;  // BTN_RIGHT

Qt::MouseButton qtButton(std::uint32_t button) {
    switch (button) {
        case leftButton: return Qt::LeftButton;
        case rightButton: return Qt::RightButton;
        case 0x112: return Qt::MiddleButton;
        default: return Qt::NoButton;
    }
}

// The keys a menu answers to, by Linux input code: the same key on every layout.
int qtMenuKey(std::uint32_t key) {
    switch (key) {
        case 1: return Qt::Key_Escape;
        case 103: return Qt::Key_Up;
        case 108: return Qt::Key_Down;
        case 28: return Qt::Key_Return;
        case 96: return Qt::Key_Enter;
        default: return 0;
    }
}
}  // namespace

bool LayerShellPanel::available() { return wayland::LayerSurface::compositorOffersLayerShell(); }

LayerShellPanel::LayerShellPanel(Defaults& defaults)
    : defaults_(defaults),
      view_(std::make_unique<PillView>()),
      surface_(std::make_unique<wayland::LayerSurface>(PillView::panelWidth, PillView::panelHeight)) {
    // The view is never shown by Qt: it is laid out and painted here, into the surface's buffers.
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->originOnScreen = [this] { return spot(); };

    frameTimer_ = new QTimer(this);
    frameTimer_->setInterval(frameMs);
    QObject::connect(frameTimer_, &QTimer::timeout, this, [this] { frameTick(); });
    view_->onChanged = [this] { scheduleFrame(); };

    surface_->onConfigured = [this] { renderFrame(true); };
    surface_->onPointerEnter = [this](double x, double y) { pointerAt(x, y, QEvent::Enter); };
    surface_->onPointerMotion = [this](double x, double y) { pointerAt(x, y, QEvent::MouseMove); };
    surface_->onPointerLeave = [this] { pointerLeft(); };
    surface_->onPointerButton = [this](std::uint32_t button, bool pressed) { pointerButton(button, pressed); };
    surface_->onPopupConfigured = [this] { renderMenu(); };
    surface_->onPopupPointerMotion = [this](double x, double y) { menuPointerAt(x, y); };
    surface_->onPopupPointerLeave = [this] {
        menuHovered_ = false;
        if (!menu_) return;
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(menu_.get(), &leave);
    };
    surface_->onPopupPointerButton = [this](std::uint32_t button, bool pressed) { menuButton(button, pressed); };
    surface_->onPopupKey = [this](std::uint32_t key) { menuKey(key); };
    // Closed by the compositor (a click elsewhere): nothing was chosen.
    surface_->onPopupDone = [this] { closeMenu(); };
    surface_->onLost = [this] {
        if (notifier_) notifier_->setEnabled(false);
        frameTimer_->stop();
        qWarning("Floating control: %s", surface_->error().c_str());
    };
    if (!surface_->connected()) {
        qWarning("Floating control: %s", surface_->error().c_str());
        return;
    }
    notifier_ = new QSocketNotifier(surface_->fd(), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { dispatch(); });
    placeAtSavedSpot();
}

LayerShellPanel::~LayerShellPanel() {
    if (notifier_) notifier_->setEnabled(false);
    surface_->onPopupDone = nullptr;
}

bool LayerShellPanel::connected() const { return surface_->connected(); }
QString LayerShellPanel::error() const { return QString::fromStdString(surface_->error()); }

void LayerShellPanel::dispatch() { surface_->dispatch(); }

void LayerShellPanel::setState(const PillState& state) {
    view_->setState(state);  // repaints through onChanged
    if (appliedStyle_ != state.pillStyle) applyStyle(state.pillStyle);
}

void LayerShellPanel::applyStyle(PillStyle style) {
    appliedStyle_ = style;
    if (style == PillStyle::hidden) {
        if (!surface_->shown()) return;
        closeMenu();
        surface_->hide();
        frameTimer_->stop();
        // Nothing hovers or is pressed on a control that is gone.
        buttons_ = {};
        drag_.release();
        pointerLeft();
        view_->finishAnimations();
    } else if (!surface_->shown()) {
        presentedSinceShow_ = false;
        surface_->show();  // the first frame follows the compositor's configure
    }
}

bool LayerShellPanel::painting() const { return frameTimer_->isActive(); }

bool LayerShellPanel::isVisible() const { return surface_->shown(); }
bool LayerShellPanel::mapped() const { return surface_->mapped(); }

QPoint LayerShellPanel::spot() const { return savedSpot_ ? *savedSpot_ : defaultSpot(); }

QPoint LayerShellPanel::defaultSpot() const {
    // Where the compositor puts the default spot when no bar sits at the bottom.
    return {(surface_->outputWidth() - PillView::panelWidth) / 2,
            surface_->outputHeight() - PillPanel::bottomGap - PillView::panelHeight};
}

QPointF LayerShellPanel::globalPointer() const { return pointer_ + ((buttons_ & Qt::LeftButton) ? pressSpot_ : spot()); }

void LayerShellPanel::placeAtSavedSpot() {
    if (defaults_.contains("pillX")) {
        moveTo(
            {int(std::lround(defaults_.real("pillX").value_or(0))), int(std::lround(defaults_.real("pillY").value_or(0)))});
    } else {
        savedSpot_.reset();
        surface_->setPlacement({.centred = true, .bottomGap = PillPanel::bottomGap});
    }
}

void LayerShellPanel::moveTo(QPoint spot) {
    // Kept on the output where it is known: a surface off every edge could not be dragged back.
    const int w = surface_->outputWidth(), h = surface_->outputHeight();
    if (w > 0 && h > 0) {
        spot.setX(std::clamp(spot.x(), 0, std::max(0, w - PillView::panelWidth)));
        spot.setY(std::clamp(spot.y(), 0, std::max(0, h - PillView::panelHeight)));
    }
    savedSpot_ = spot;
    surface_->setPlacement({.centred = false, .x = spot.x(), .y = spot.y()});
}

void LayerShellPanel::rememberSpot() {
    const QPoint at = spot();
    defaults_.setReal("pillX", at.x());
    defaults_.setReal("pillY", at.y());
}

void LayerShellPanel::scheduleFrame() {
    dirty_ = true;
    if (!surface_->shown() || !connected() || frameTimer_->isActive()) return;
    // The first change shows at once; what follows within a frame's time waits for the next tick.
    renderFrame();
    frameTimer_->start();
}

void LayerShellPanel::frameTick() {
    if (dirty_) {
        renderFrame();
    } else {
        frameTimer_->stop();  // nothing changed for a whole frame: nothing is drawn until the next change
    }
}

void LayerShellPanel::renderFrame(bool force) {
    if (!surface_->shown() || !connected()) {
        frameTimer_->stop();
        return;
    }
    const int scale = surface_->scale();
    const QSize size(PillView::panelWidth * scale, PillView::panelHeight * scale);
    if (scratch_.size() != size) {
        scratch_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        presentedSinceShow_ = false;  // a new scale: the last frame says nothing about this one
    }
    scratch_.setDevicePixelRatio(scale);
    scratch_.fill(Qt::transparent);
    view_->render(&scratch_, QPoint(), QRegion(), QWidget::DrawChildren);
    if (force || !presentedSinceShow_ || scratch_ != lastFrame_) {
        std::uint32_t* pixels = surface_->beginFrame();
        if (!pixels) return;  // both buffers still with the compositor: the next tick tries again
        std::memcpy(pixels, scratch_.constBits(), std::size_t(scratch_.sizeInBytes()));
        surface_->commitFrame();
        std::swap(lastFrame_, scratch_);
        if (scratch_.isNull()) scratch_ = QImage(lastFrame_.size(), lastFrame_.format());
        presentedSinceShow_ = true;
        ++framesPresented_;
    }
    dirty_ = false;
}

void LayerShellPanel::pointerAt(double x, double y, QEvent::Type type) {
    pointer_ = QPointF(x, y);
    if (menu_ && menuDrag_) {
        const QPoint corner = menuSpot() - spot();
        menuPointerAt(x - corner.x(), y - corner.y());
        return;
    }
    const QPointF global = globalPointer();
    if (type == QEvent::Enter) {
        QEnterEvent enter(pointer_, pointer_, global);
        QCoreApplication::sendEvent(view_.get(), &enter);
    }
    if (buttons_ & Qt::LeftButton) {
        bool started = false;
        const auto to = drag_.move(global.toPoint(), &started);
        if (started) view_->cancelPress();
        if (to) {
            moveTo(*to);
            return;
        }
    }
    QMouseEvent move(QEvent::MouseMove, pointer_, global, Qt::NoButton, buttons_, Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &move);
}

void LayerShellPanel::pointerButton(std::uint32_t button, bool pressed) {
    if (button == rightButton) {
        // The view asks for the menu (onMenu) on the press, while the button is held: the
        // popup takes the pointer from that press.
        if (!pressed) {
            buttons_ &= ~Qt::RightButton;
            if (menu_ && menuDrag_) {
                menuDrag_ = false;
                menuButton(button, false);
            }
            return;
        }
        if (buttons_ & Qt::LeftButton) return;
        closeMenu();
        buttons_ |= Qt::RightButton;
        QMouseEvent press(QEvent::MouseButtonPress, pointer_, globalPointer(), Qt::RightButton, Qt::RightButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(view_.get(), &press);
        return;
    }
    if (button != leftButton) return;
    if (pressed && menu_) {
        // A click on the control while its menu is open closes the menu, as anywhere else.
        closeMenu();
        swallowRelease_ = true;
        return;
    }
    if (!pressed && swallowRelease_) {
        swallowRelease_ = false;
        return;
    }
    const QPointF global = globalPointer();
    if (pressed) {
        buttons_ |= Qt::LeftButton;
        pressSpot_ = spot();
        drag_.press(global.toPoint(), pressSpot_);
        QMouseEvent press(QEvent::MouseButtonPress, pointer_, global, Qt::LeftButton, buttons_, Qt::NoModifier);
        QCoreApplication::sendEvent(view_.get(), &press);
    } else {
        buttons_ &= ~Qt::LeftButton;
        if (drag_.release()) {
            rememberSpot();  // once per drag: the spot where the user let go
        } else {
            QMouseEvent release(QEvent::MouseButtonRelease, pointer_, global, Qt::LeftButton, buttons_, Qt::NoModifier);
            QCoreApplication::sendEvent(view_.get(), &release);
        }
    }
}

void LayerShellPanel::pointerLeft() {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view_.get(), &leave);
}

// ---- the menu ----------------------------------------------------------------------------

bool LayerShellPanel::popUpMenu(std::vector<PillMenuItem> items, std::function<void(std::size_t)> chosen) {
    closeMenu();
    if (items.empty() || !connected() || !surface_->mapped()) return false;
    auto menu = std::make_unique<PillMenu>(std::move(items));
    menu->setAttribute(Qt::WA_DontShowOnScreen);
    const QSize size = menu->sizeHint();
    // At the pointer, below or (near the bottom of the screen) above the capsule.
    const QRect control = view_->controlRect().toAlignedRect();
    if (!surface_->openPopup({.anchorX = int(pointer_.x()),
                              .anchorY = control.top(),
                              .anchorWidth = 1,
                              .anchorHeight = control.height(),
                              .width = size.width(),
                              .height = size.height()}))
        return false;
    menu_ = std::move(menu);
    menuChosen_ = std::move(chosen);
    menuHovered_ = false;
    menuPointer_ = QPointF(-1, -1);  // not over it until the pointer says so
    // Opened by a press still held: until it is let go the pointer stays with the control, and
    // what it does over the menu is passed on (press, drag, release on an item).
    menuDrag_ = (buttons_ & Qt::RightButton) != 0;
    menu_->onChanged = [this] { renderMenu(); };
    menu_->onDismissed = [this] { closeMenu(); };
    menu_->onChosen = [this](std::size_t index) {
        auto chosen = std::move(menuChosen_);
        closeMenu();
        if (chosen) chosen(index);
    };
    return true;
}

void LayerShellPanel::closeMenu() {
    if (!menu_) return;
    surface_->closePopup();
    menuChosen_ = nullptr;
    menuFramePending_ = false;
    menuDrag_ = false;
    // It may be delivering the click that closes it.
    PillMenu* menu = menu_.release();
    menu->onChanged = nullptr;
    menu->onChosen = nullptr;
    menu->onDismissed = nullptr;
    menu->deleteLater();
}

bool LayerShellPanel::menuMapped() const { return menu_ && surface_->popupMapped(); }

QPoint LayerShellPanel::menuSpot() const { return spot() + QPoint(surface_->popupX(), surface_->popupY()); }

void LayerShellPanel::renderMenu() {
    if (!menu_ || !surface_->popupOpen()) return;
    const int scale = surface_->scale();
    QImage frame(menu_->size() * scale, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(scale);
    frame.fill(Qt::transparent);
    menu_->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
    std::uint32_t* pixels = surface_->beginPopupFrame();
    if (!pixels) {
        // Not configured yet (the configure draws it), or both buffers with the compositor.
        if (menuFramePending_) return;
        menuFramePending_ = true;
        QTimer::singleShot(frameMs, this, [this] {
            menuFramePending_ = false;
            renderMenu();
        });
        return;
    }
    std::memcpy(pixels, frame.constBits(), std::size_t(frame.sizeInBytes()));
    surface_->commitPopupFrame();
    lastMenuFrame_ = frame;
}

void LayerShellPanel::menuPointerAt(double x, double y) {
    if (!menu_) return;
    menuPointer_ = QPointF(x, y);
    const QPointF global = menuSpot() + menuPointer_;
    if (!menuHovered_) {
        menuHovered_ = true;
        QEnterEvent enter(menuPointer_, menuPointer_, global);
        QCoreApplication::sendEvent(menu_.get(), &enter);
    }
    QMouseEvent move(QEvent::MouseMove, menuPointer_, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(menu_.get(), &move);
}

void LayerShellPanel::menuButton(std::uint32_t button, bool pressed) {
    const Qt::MouseButton qt = qtButton(button);
    if (!menu_ || qt == Qt::NoButton) return;
    const QPointF global = menuSpot() + menuPointer_;
    QMouseEvent event(pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, menuPointer_, global, qt,
                      pressed ? qt : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(menu_.get(), &event);
}

void LayerShellPanel::menuKey(std::uint32_t key) {
    const int qt = qtMenuKey(key);
    if (!menu_ || !qt) return;
    QKeyEvent press(QEvent::KeyPress, qt, Qt::NoModifier);
    QCoreApplication::sendEvent(menu_.get(), &press);
}

}  // namespace tarnwick
