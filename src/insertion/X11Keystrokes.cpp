#include "insertion/X11Keystrokes.h"

#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"
#include "shortcuts/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace tarnwick {

std::shared_ptr<X11Keystrokes> X11Keystrokes::create() {
    Display* display = x11::openDisplay();
    if (!display) return nullptr;
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        x11::closeDisplay(display);
        return nullptr;
    }
    return std::shared_ptr<X11Keystrokes>(new X11Keystrokes(display));
}

X11Keystrokes::~X11Keystrokes() {
    if (spare_) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display_, spare_, 1, &none, 1);
    }
    x11::closeDisplay(display_);
}

unsigned X11Keystrokes::keycodeFor(unsigned long keysym) {
    if (KeyCode code = XKeysymToKeycode(display_, keysym)) return code;
    // The layout has no such key (a Cyrillic layout and "v", say): bind the keysym to a key
    // code that types nothing, and keep it bound, since the receiving application reads the
    // mapping only after the event arrives.
    int min, max;
    XDisplayKeycodes(display_, &min, &max);
    if (!spare_) {
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display_, min, max - min + 1, &perCode);
        if (!map) return 0;
        for (int code = max; code >= min && !spare_; --code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                if (map[(code - min) * perCode + i] != NoSymbol) empty = false;
            if (empty) spare_ = code;
        }
        XFree(map);
        if (!spare_) return 0;
    }
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, spare_, 2, syms, 1);
    XSync(display_, False);
    return spare_;
}

void X11Keystrokes::key(uint32_t keyCode, uint64_t flags) {
    auto keysym = keysymForKeyCode(keyCode);
    if (!keysym) return;
    unsigned code = keycodeFor(*keysym);
    if (!code) return;

    // While the key of one of our global shortcuts is down, its grab sends every key event to
    // us instead of the focused application (measured: the undo of Ctrl+Alt+Z vanished). Give
    // the user a moment to let go of the non-modifier keys they hold.
    char keys[32];
    XModifierKeymap* map = XGetModifierMapping(display_);
    auto isModifier = [&](int keycode) {
        for (int i = 0; map && i < 8 * map->max_keypermod; ++i)
            if (map->modifiermap[i] == keycode) return true;
        return false;
    };
    for (int waited = 0;; waited += 5) {
        XQueryKeymap(display_, keys);
        bool held = false;
        for (int k = 8; k < 256 && !held; ++k) held = (keys[k / 8] & (1 << (k % 8))) && !isModifier(k);
        if (!held || waited >= 500) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Modifiers the user still holds would join the chord (a held Alt turns Ctrl+V into
    // Ctrl+Alt+V, which pastes nothing): let go of them first.
    if (map) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            KeyCode held = map->modifiermap[i];
            if (held && (keys[held / 8] & (1 << (held % 8)))) {
                XTestFakeKeyEvent(display_, held, False, CurrentTime);
                keys[held / 8] &= ~(1 << (held % 8));
            }
        }
        XFreeModifiermap(map);
    }

    std::vector<KeyCode> modifiers;
    auto add = [&](KeySym sym) {
        if (KeyCode c = XKeysymToKeycode(display_, sym))
            if (std::find(modifiers.begin(), modifiers.end(), c) == modifiers.end()) modifiers.push_back(c);
    };
    if (flags & (eventFlags::command | eventFlags::control)) add(XK_Control_L);
    if (flags & eventFlags::shift) add(XK_Shift_L);
    if (flags & eventFlags::option) add(XK_Alt_L);

    for (auto c : modifiers) XTestFakeKeyEvent(display_, c, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
}

}  // namespace tarnwick
