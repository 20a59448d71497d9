#pragma once
// The floating control on a Wayland compositor that offers layer surfaces (sway, Hyprland,
// KDE Plasma, and other wlroots-based desktops): the same PillView as on X11, laid out off
// screen and painted into a surface on the overlay layer, so it floats above every window,
// never takes the keyboard focus and pushes nothing aside. Clicks reach the view's buttons;
// dragging moves it. A FloatingPanel like PillPanel, so either can be picked at start.
//
// The remembered spot ("pillX"/"pillY") is the control's top-left corner measured from the
// top-left corner of the output it is on: Wayland tells a client neither where its surface is
// nor where other outputs are, so on several screens the spot applies to whichever output the
// compositor shows it on. Until the user drags it, it sits at the bottom centre above any bar.
//
// A right click opens the control's menu (popUpMenu) in a popup of the layer surface, drawn
// here like the control: a Qt menu can't be a child of a surface Qt doesn't know. The
// compositor closes it on a click elsewhere; the keyboard stays with the window that has it,
// unless the compositor hands it to the popup (then arrows, Return and Escape work).
#include "pill/FloatingPanel.h"
#include "pill/PanelDrag.h"
#include "pill/PillMenu.h"
#include "pill/PillState.h"

#include <QImage>
#include <QObject>
#include <QPoint>

#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace tarnwick {

class Defaults;
class PillView;

namespace wayland {
class LayerSurface;
}

class LayerShellPanel : public QObject, public FloatingPanel {
public:
    static constexpr int frameMs = 33;  // at most about 30 frames a second

    // Whether the compositor named by WAYLAND_DISPLAY offers zwlr_layer_shell_v1.
    static bool available();

    explicit LayerShellPanel(Defaults& defaults);
    ~LayerShellPanel() override;

    bool connected() const;  // false when the compositor could not be reached or went away
    QString error() const;

    PillView* view() const override { return view_.get(); }
    // Forwards the state to the view; shows or hides the surface when the style changed.
    void setState(const PillState& state) override;
    // Hidden for `hidden`, shown otherwise (on the overlay layer, never focused).
    void applyStyle(PillStyle style) override;
    bool isVisible() const;  // asked to show
    bool mapped() const;     // a frame is on screen

    void placeAtSavedSpot() override;
    void rememberSpot() override;
    // The control's top-left corner on its output: the saved spot, or where the default one is.
    QPoint spot() const override;

    bool popUpMenu(std::vector<PillMenuItem> items, std::function<void(std::size_t index)> chosen) override;
    void closeMenu();
    bool menuOpen() const { return menu_ != nullptr; }
    // For tests: the menu while open, whether a frame of it is on screen, where it is on the
    // output, and its last frame.
    PillMenu* menu() const { return menu_.get(); }
    bool menuMapped() const;
    QPoint menuSpot() const;
    const QImage& lastMenuFrame() const { return lastMenuFrame_; }

    // For tests and the benchmark: frames sent to the compositor and the last one.
    int framesPresented() const { return framesPresented_; }
    const QImage& lastFrame() const { return lastFrame_; }
    bool painting() const;  // frames follow each other (something moves); false once settled

private:
    void dispatch();
    void scheduleFrame();  // the view changed
    void frameTick();
    void renderFrame(bool force = false);
    void pointerAt(double x, double y, QEvent::Type type);
    void pointerButton(std::uint32_t button, bool pressed);
    void pointerLeft();
    void renderMenu();
    void menuPointerAt(double x, double y);
    void menuButton(std::uint32_t button, bool pressed);
    void menuKey(std::uint32_t key);
    void moveTo(QPoint spot);
    QPoint defaultSpot() const;
    // Where the pointer is on the output: surface positions are relative to where the surface
    // was when the button went down, for as long as it is held (wlroots keeps the press's frame).
    QPointF globalPointer() const;

    Defaults& defaults_;
    std::unique_ptr<PillView> view_;
    std::unique_ptr<wayland::LayerSurface> surface_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* frameTimer_ = nullptr;
    std::optional<PillStyle> appliedStyle_;
    std::optional<QPoint> savedSpot_;  // none: the default spot

    QImage scratch_, lastFrame_;
    bool presentedSinceShow_ = false;
    bool dirty_ = false;  // the view changed since the last frame
    int framesPresented_ = 0;

    QPointF pointer_;   // in view coordinates
    QPoint pressSpot_;  // the spot when the button went down
    Qt::MouseButtons buttons_;
    PanelDrag drag_;

    std::unique_ptr<PillMenu> menu_;
    std::function<void(std::size_t)> menuChosen_;
    QPointF menuPointer_;
    bool menuHovered_ = false;
    bool menuDrag_ = false;        // opened by the right button, still held
    bool swallowRelease_ = false;  // the left press closed the menu: its release is no click
    bool menuFramePending_ = false;
    QImage lastMenuFrame_;
};

}  // namespace tarnwick
