#include "insertion/x11/X11Keystrokes.h"

#include "shortcuts/KeySyms.h"
#include "shortcuts/x11/X11Connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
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

void X11Keystrokes::expect(unsigned keycode, bool down) {
    if (!synthetic_) return;
    if (auto key = modifierKeyForKeysym(static_cast<uint32_t>(XkbKeycodeToKeysym(display_, keycode, 0, 0))))
        synthetic_->expect(*key, down);
}

X11Keystrokes::X11Keystrokes(Display* display) : display_(display) {
    int event, error, opcode;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 2;
        if (XIQueryVersion(display_, &major, &minor) == Success) xiOpcode_ = opcode;
    }
}

bool X11Keystrokes::watchRawKeys(bool on) {
    if (xiOpcode_ < 0) return false;
    x11::selectRawKeys(display_, on);
    return true;
}

namespace {
bool isDown(const char keys[32], unsigned code) { return keys[code / 8] & (1 << (code % 8)); }

// The devices that synthesize input (XTest): their events may be ours; a real keyboard's never are.
std::set<int> syntheticDevices(Display* display) {
    std::set<int> ids;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].name && std::strstr(devices[i].name, "XTEST")) ids.insert(devices[i].deviceid);
    if (devices) XIFreeDeviceInfo(devices);
    return ids;
}

// A held key's events in the order the server reported them, ours told apart from the user's
// by what we sent on it, in order.
struct HeldKey {
    KeyCode code;
    bool userHolds = true;
    std::deque<bool> ours;  // our own changes still to be reported (true: down)
    bool userLetGoBeforeOurPress = false;
};
}  // namespace

void X11Keystrokes::key(const Chord& chord) { keys({chord}); }

void X11Keystrokes::keys(const std::vector<Chord>& burst) {
    struct Stroke {
        unsigned code;
        std::vector<KeyCode> modifiers;
    };
    std::vector<Stroke> strokes;
    for (const auto& chord : burst) {
        if (!chord.keysym) continue;
        unsigned code = keycodeFor(chord.keysym);
        if (!code) continue;
        Stroke stroke{code, {}};
        auto add = [&](KeySym sym) {
            if (KeyCode c = XKeysymToKeycode(display_, sym))
                if (std::find(stroke.modifiers.begin(), stroke.modifiers.end(), c) == stroke.modifiers.end())
                    stroke.modifiers.push_back(c);
        };
        for (Modifier m : allModifiers)
            if (chord.modifiers.has(m)) add(keysymOf(m));
        strokes.push_back(std::move(stroke));
    }
    if (strokes.empty()) return;

    // While the user holds one of our shortcuts, its grab would take these keys too (the copy
    // of a push-to-talk edit, the undo of Ctrl+Alt+Z): let go of the keyboard for them.
    auto grab = grab_.lock();
    const bool yielded = grab && grab->yieldKeyboard();

    // Modifiers the user holds would join the keys (a held Alt turns Ctrl+V into Ctrl+Alt+V,
    // which pastes nothing): let go of them once, before the first key.
    const bool watching = watchRawKeys(true);
    const std::set<int> synthetic = watching ? syntheticDevices(display_) : std::set<int>{};
    XSync(display_, False);
    // Nothing from before this burst is looked at.
    while (watching && XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
    }
    char keys[32];
    XQueryKeymap(display_, keys);
    std::vector<HeldKey> held;
    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            KeyCode c = map->modifiermap[i];
            if (c && isDown(keys, c) &&
                std::find_if(held.begin(), held.end(), [&](const HeldKey& h) { return h.code == c; }) == held.end())
                held.push_back({c});
        }
        XFreeModifiermap(map);
    }
    auto heldKey = [&](unsigned code) -> HeldKey* {
        for (auto& h : held)
            if (h.code == code) return &h;
        return nullptr;
    };
    // Every change we make to a held key, so that its report is known as ours.
    auto send = [&](unsigned code, bool down) {
        if (auto* h = heldKey(code)) h->ours.push_back(down);
        XTestFakeKeyEvent(display_, code, down, CurrentTime);
    };
    // The user's own changes to held keys, from the raw events that came by now.
    bool pressedAgain = false;
    auto readRawEvents = [&] {
        while (watching && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) continue;
            if (!XGetEventData(display_, &event.xcookie)) continue;
            int type = event.xcookie.evtype;
            if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
                auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
                const bool down = type == XI_RawKeyPress;
                if (HeldKey* h = heldKey(raw->detail)) {
                    const bool maybeOurs = synthetic.count(raw->sourceid) > 0;
                    if (maybeOurs && !h->ours.empty() && h->ours.front() == down) {
                        h->ours.pop_front();
                    } else {
                        if (!down && pressedAgain && !h->ours.empty()) h->userLetGoBeforeOurPress = true;
                        h->userHolds = down;
                    }
                }
            }
            XFreeEventData(display_, &event.xcookie);
        }
    };

    for (auto& h : held) {
        expect(h.code, false);
        send(h.code, false);
    }
    // A key of the burst still down (V of Ctrl+Alt+V): a second press of a held key is only a
    // repeat. It is not pressed again after: its release is the user's last use of it anyway.
    for (auto& stroke : strokes)
        if (isDown(keys, stroke.code) && !heldKey(stroke.code)) {
            XTestFakeKeyEvent(display_, stroke.code, False, CurrentTime);
            keys[stroke.code / 8] &= static_cast<char>(~(1 << (stroke.code % 8)));
        }

    for (size_t i = 0; i < strokes.size(); ++i) {
        auto& stroke = strokes[i];
        for (auto c : stroke.modifiers) send(c, true);
        send(stroke.code, true);
        send(stroke.code, false);
        for (auto it = stroke.modifiers.rbegin(); it != stroke.modifiers.rend(); ++it) send(*it, false);
        XFlush(display_);
        if (afterEachKey_) afterEachKey_(i);
    }
    XSync(display_, False);
    readRawEvents();

    // Taken back before the modifiers go down again: the user letting go of them is ours.
    if (yielded) grab->reclaimKeyboard();
    // Pressed again only what the user still holds: a key let go of meanwhile stays up.
    for (auto& h : held) {
        if (watching && !h.userHolds) continue;
        expect(h.code, true);
        send(h.code, true);
    }
    pressedAgain = true;
    XSync(display_, False);
    // Let go of just before our press went out: the press would outlive the user's hold.
    readRawEvents();
    for (auto& h : held)
        if (h.userLetGoBeforeOurPress) {
            expect(h.code, false);
            XTestFakeKeyEvent(display_, h.code, False, CurrentTime);
        }
    watchRawKeys(false);
    XSync(display_, False);
    while (watching && XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

}  // namespace tarnwick
