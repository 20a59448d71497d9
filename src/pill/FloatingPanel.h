#pragma once
// The floating control as the program holds it, whatever carries it on this desktop: a window
// of its own (PillPanel, X11 and XWayland), a layer surface (LayerShellPanel, Wayland
// compositors that offer one), or nothing shown at all. Which one is chosen in
// app/DesktopAdapters.cpp.
#include "pill/PillMenu.h"
#include "pill/PillState.h"

#include <QPoint>

#include <cstddef>
#include <functional>
#include <vector>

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
    // The control's own menu at the pointer, drawn by the panel where the desktop can't pop a
    // Qt menu up beside it (a layer surface). `chosen` gets the index of the item picked, once
    // the menu is closed. False: this panel has no menu of its own (the program's Qt menu
    // will do), or it can't open one now.
    virtual bool popUpMenu(std::vector<PillMenuItem> items, std::function<void(std::size_t index)> chosen) {
        (void)items;
        (void)chosen;
        return false;
    }
};

}  // namespace tarnwick
