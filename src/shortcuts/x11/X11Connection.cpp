/*
 * Opens and closes X connections whose errors are swallowed by one process-wide handler instead of
 * ending the program. The handler looks a display up in `ours`, stores the error code in that
 * display's newest trap, and passes other displays on to the handler installed before.
 */
#include "shortcuts/x11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace tarnwick::x11 {

namespace {
std::mutex mutex;
std::set<Display*> ours;
std::vector<std::pair<Display*, int*>> traps;
XErrorHandler previous = nullptr;

int onError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(mutex);
        if (ours.count(display)) {
            for (auto it = traps.rbegin(); it != traps.rend(); ++it) {
                if (it->first == display) {
                    // Only the first error is kept, in the innermost trap of this display; an
                    // outer trap doesn't see it.
                    if (*it->second == 0) *it->second = event->error_code;
                    break;
                }
            }
            return 0;
        }
    }
    return previous ? previous(display, event) : 0;
}
}  // namespace

Display* openDisplay() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previous = XSetErrorHandler(onError);
    });
    Display* display = XOpenDisplay(nullptr);
    if (display) {
        std::lock_guard lock(mutex);
        ours.insert(display);
    }
    return display;
}

void closeDisplay(Display* display) {
    if (!display) return;
    // Closing can still deliver errors of earlier requests, so the display leaves `ours` only
    // afterwards.
    XCloseDisplay(display);
    std::lock_guard lock(mutex);
    ours.erase(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    // Errors of earlier requests arrive before the trap is registered, so they don't count as its
    // own. The mutex is taken after XSync because onError locks it too.
    XSync(display_, False);
    std::lock_guard lock(mutex);
    traps.emplace_back(display_, &code_);
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    std::lock_guard lock(mutex);
    traps.erase(std::remove(traps.begin(), traps.end(), std::pair{display_, &code_}), traps.end());
}

int ErrorTrap::sync() {
    XSync(display_, False);
    std::lock_guard lock(mutex);
    return code_;
}

void selectRawKeys(Display* display, bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask{XIAllMasterDevices, on ? static_cast<int>(sizeof(bits)) : 0, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
}

}  // namespace tarnwick::x11
