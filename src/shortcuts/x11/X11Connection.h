#pragma once
// Our own connections to the X server, with an error handler that never ends the program
// (Xlib's default exits on any error, and a window can vanish between two requests).
typedef struct _XDisplay Display;

namespace tarnwick::x11 {

// A new connection to $DISPLAY, or null when there is no X server.
Display* openDisplay();
void closeDisplay(Display* display);

// Raw key presses and releases of every keyboard on the root window (XInput2), on or off: what
// the user types anywhere, without a grab.
void selectRawKeys(Display* display, bool on);

// Collects the errors of one display between its creation and sync().
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to process every request so far; the first error code, or 0.
    int sync();

private:
    Display* display_;
    int code_ = 0;
};

}  // namespace tarnwick::x11
