#pragma once
// The floating control as the program holds it, whatever carries it on this desktop: a window
// of its own (PillPanel, X11 and XWayland), a layer surface (LayerShellPanel, Wayland
// compositors that offer one), or nothing shown at all. Which one is chosen in
// app/DesktopAdapters.cpp.
#include "pill/PillState.h"

#include <QPoint>

namespace tarnwick {

class PillView;

class FloatingPanel {
public:
    virtual ~FloatingPanel() = default;
    // The view inside, for its callbacks and its state.
    virtual PillView* view() const = 0;
    // Forwards the state to the view; shows or hides the panel when the style changed.
    virtual void setState(const PillState& state) = 0;
    // Hidden for `hidden`, shown (never taking the focus) otherwise.
    virtual void applyStyle(PillStyle style) = 0;
    virtual void placeAtSavedSpot() = 0;
    virtual void rememberSpot() = 0;
    // Where the panel was put.
    virtual QPoint spot() const = 0;
};

}  // namespace tarnwick
