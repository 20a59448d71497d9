/*
 * Tells whether the user has typed since the last mark, by listening to raw key events on an X
 * connection. mark() starts listening, throws away what came before and notes the keys held;
 * read() then goes through the queued events, called by typedSinceMark() or by a timer once a
 * second. Once a typing key is seen the answer stays true and listening stops, until the next mark
 * starts over.
 */
#include "insertion/x11/X11TypingWatch.h"

#include "shortcuts/x11/X11Connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace tarnwick {

std::shared_ptr<X11TypingWatch> X11TypingWatch::create(MainQueue& queue) {
    Display* display = x11::openDisplay();
    if (!display) return nullptr;
    int opcode, event, error;
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        x11::closeDisplay(display);
        return nullptr;
    }
    return std::shared_ptr<X11TypingWatch>(new X11TypingWatch(queue, display, opcode));
}

X11TypingWatch::X11TypingWatch(MainQueue& queue, Display* display, int xiOpcode)
    : queue_(queue), display_(display), xiOpcode_(xiOpcode) {}

X11TypingWatch::~X11TypingWatch() {
    timer_.cancel();
    x11::closeDisplay(display_);
}

void X11TypingWatch::select(bool on) { x11::selectRawKeys(display_, on); }

void X11TypingWatch::mark() {
    timer_.cancel();
    select(true);
    // Everything up to here (the paste's own keys among it) came before the mark.
    XSync(display_, False);
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
    }
    down_.clear();
    char keys[32];
    XQueryKeymap(display_, keys);
    // One bit per key code: code 52 is bit 4 of byte 6. A modifier held since before the mark
    // sends no new press, so without this read() would miss it in the swap chord.
    for (unsigned code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) down_.insert(code);
    marked_ = true;
    typed_ = false;
    readLater();
}

void X11TypingWatch::readLater() {
    std::weak_ptr<X11TypingWatch> weak = weak_from_this();
    // The timer holds a weak pointer, so it does not keep the watch alive. It is set again after
    // each reading until typing is seen, which keeps events from piling up unread.
    timer_ = queue_.after(Seconds(1.0), [weak] {
        auto self = weak.lock();
        if (!self || !self->marked_ || self->typed_) return;
        self->read();
        if (!self->typed_) self->readLater();
    });
}

void X11TypingWatch::read() {
    auto isModifier = [&](unsigned code) {
        KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
        return IsModifierKey(sym) || sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
    };
    auto held = [&](KeySym left, KeySym right) {
        for (KeySym sym : {left, right})
            if (KeyCode c = XKeysymToKeycode(display_, sym); c && down_.count(c)) return true;
        return false;
    };
    // 0 when the layout has no z; no key event carries that code, so the chord is then not
    // recognised.
    const KeyCode z = XKeysymToKeycode(display_, XK_z);
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) continue;
        if (!XGetEventData(display_, &event.xcookie)) continue;
        auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
        const unsigned code = static_cast<unsigned>(raw->detail);
        if (event.xcookie.evtype == XI_RawKeyRelease) {
            down_.erase(code);
        } else if (event.xcookie.evtype == XI_RawKeyPress) {
            down_.insert(code);
            // Modifiers alone type nothing; Ctrl+Alt+Z is the swap being asked for.
            const bool swapChord = code == z && held(XK_Control_L, XK_Control_R) && held(XK_Alt_L, XK_Alt_R) &&
                                   !held(XK_Shift_L, XK_Shift_R) && !held(XK_Super_L, XK_Super_R);
            // Ctrl+C or an arrow key counts as typing, and so does Ctrl+Alt+Z with Shift or Super
            // held.
            if (!isModifier(code) && !swapChord) typed_ = true;
        }
        XFreeEventData(display_, &event.xcookie);
    }
    // Known for good until the next mark: no need to hear any more keys.
    if (typed_) {
        select(false);
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }
}

std::optional<bool> X11TypingWatch::typedSinceMark() {
    if (!marked_) return std::nullopt;
    if (!typed_) {
        // Brings in what the server has sent by now, so the answer is not up to a second old.
        XSync(display_, False);
        read();
    }
    return typed_;
}

}  // namespace tarnwick
