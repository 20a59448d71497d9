#pragma once
// How the program's windows behave on the desktop, whatever their contents.
class QWidget;

namespace tarnwick::ui {

// Shows a window and brings it to the front, restored if it was minimized.
void bringToFront(QWidget* window);

// Escape and Ctrl+W close the window while it is the active one, as other applications'
// settings and list windows do. A control that takes the key for itself (a combo box's open
// list) keeps it.
void closeWithKeys(QWidget* window);

// Combo boxes, spin boxes and sliders take the mouse wheel only once they have the focus; an
// unfocused one passes it on, so scrolling a page never changes the values it passes over.
// Installed once on the application.
void installWheelGuard();

}  // namespace tarnwick::ui
