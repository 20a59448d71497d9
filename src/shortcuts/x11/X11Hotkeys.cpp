/*
 * Grabs key combinations on the X root window and reports their presses and releases, and those of
 * lone modifier keys, to the main queue. One thread owns the display once it is started: public
 * methods send it commands through a locked deque and a wake pipe and wait for the result, while X
 * events go through handle(). A press that matches a grab enters `combosDown`, and releaseCombo
 * takes it out again, whether the release came as a core or a raw event. Raw events are shared by
 * two users, `watching` and `followRelease`, and are switched off only when neither needs them.
 */
#include "shortcuts/x11/X11Hotkeys.h"

#include "shortcuts/KeySyms.h"
#include "shortcuts/x11/X11Connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tarnwick {

struct X11Hotkeys::State {
    MainQueue* queue = nullptr;
    std::weak_ptr<X11Hotkeys> owner;
    Display* display = nullptr;
    Window root = 0;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::deque<std::function<void()>> commands;
    int xiOpcode = -1;
    bool detectableRepeat = false;

    // Thread-only from here on.
    struct Grabbed {
        uint32_t id;
        KeyCode keycode;
        unsigned modifiers;
    };
    std::vector<Grabbed> grabs;
    std::vector<KeyCombo> wanted;            // what the last grab asked for, to grab again on a new layout
    std::map<KeyCode, uint32_t> combosDown;  // by key, so a release matches whatever mods are left
    // Holds the key code of any key seen in raw events, not just modifiers; the modifier test
    // comes later, in handle().
    std::set<KeyCode> modifiersDown;
    bool watching = false;
    // The keyboard was let go while a combination is down: its release comes as a raw event
    // (raw events reach us whoever has the keyboard). `activeGrab`: we took it back ourselves,
    // and that grab, unlike the key grab's own, must be ended when the combination is let go.
    bool followRelease = false;
    bool activeGrab = false;

    void run();
    // Queues a command for the thread, then wakes it from poll(). The pipe doesn't block: if it is
    // full the write fails, but the bytes already in it wake the thread just as well.
    void send(std::function<void()> command) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        char c = 1;
        [[maybe_unused]] auto n = write(wake[1], &c, 1);
    }
    // Runs `fn` on the thread and waits up to three seconds for its result, or gives nothing. The
    // promise is shared, so a command that runs after the wait ended still has somewhere to put
    // its value. Must not be called on the thread itself, which would wait for its own answer.
    template <typename T>
    std::optional<T> call(std::function<T()> fn) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        send([promise, fn = std::move(fn)] { promise->set_value(fn()); });
        if (future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
    unsigned numLockMask() const;
    std::vector<uint32_t> grabAll(const std::vector<KeyCombo>& combos);
    bool watch(bool on);
    bool selectRaw(bool on);
    bool yield();
    void reclaim();
    void releaseCombo(KeyCode keycode);
    void handle(XEvent& event);
    // The posted function holds only a weak owner, so it doesn't prolong the object's life and
    // does nothing once that is gone.
    void report(std::function<void(X11Hotkeys&)> fn) {
        queue->post([owner = owner, fn = std::move(fn)] {
            if (auto self = owner.lock()) fn(*self);
        });
    }
};

namespace {
unsigned xModifiers(Modifiers modifiers) {
    unsigned out = 0;
    if (modifiers.has(Modifier::shift)) out |= ShiftMask;
    if (modifiers.has(Modifier::ctrl)) out |= ControlMask;
    if (modifiers.has(Modifier::alt)) out |= Mod1Mask;
    if (modifiers.has(Modifier::super)) out |= Mod4Mask;  // the "Windows" key
    return out;
}
// CapsLock and NumLock are left out, so they play no part when a press is compared with a grab.
constexpr unsigned relevantMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
}  // namespace

std::shared_ptr<X11Hotkeys> X11Hotkeys::create(MainQueue& queue) {
    Display* display = x11::openDisplay();
    if (!display) return nullptr;
    auto self = std::shared_ptr<X11Hotkeys>(new X11Hotkeys());
    self->state_ = std::make_unique<State>();
    auto& s = *self->state_;
    s.queue = &queue;
    s.owner = self;
    s.display = display;
    s.root = DefaultRootWindow(display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    s.detectableRepeat = supported;
    int event, error;
    if (XQueryExtension(display, "XInputExtension", &s.xiOpcode, &event, &error)) {
        int major = 2, minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success) s.xiOpcode = -1;
    } else {
        s.xiOpcode = -1;
    }
    // Non-blocking reads let run() empty the pipe and stop at the first read that finds nothing.
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        x11::closeDisplay(display);
        return nullptr;
    }
    XSelectInput(display, s.root, KeyPressMask | KeyReleaseMask);
    XFlush(display);
    // Started last: the setup above uses the display from the caller's thread, and from here on
    // only the new thread does until the destructor has joined it.
    s.thread = std::thread([&s] { s.run(); });
    return self;
}

X11Hotkeys::~X11Hotkeys() {
    if (!state_) return;
    auto& s = *state_;
    s.stopping = true;
    // An empty command wakes the thread, which may be in poll() without a timeout. `stopping` is
    // set before, so the thread sees it when it wakes; only after the join is the display touched
    // here.
    s.send([] {});
    if (s.thread.joinable()) s.thread.join();
    for (auto& g : s.grabs) XUngrabKey(s.display, g.keycode, g.modifiers, s.root);
    if (s.activeGrab) XUngrabKeyboard(s.display, CurrentTime);
    x11::closeDisplay(s.display);
    close(s.wake[0]);
    close(s.wake[1]);
}

std::vector<uint32_t> X11Hotkeys::grab(const std::vector<KeyCombo>& combos) {
    auto result = state_->call<std::vector<uint32_t>>([this, combos] { return state_->grabAll(combos); });
    if (result) return *result;
    // No answer in time counts as failure of every combination.
    std::vector<uint32_t> all;
    all.reserve(combos.size());
    for (auto& c : combos) all.push_back(c.id);
    return all;
}

bool X11Hotkeys::watchModifiers(bool on) {
    auto result = state_->call<bool>([this, on] { return state_->watch(on); });
    return result.value_or(false);
}

// Finds the modifier bit NumLock is mapped to. The map has eight rows of `max_keypermod` key
// codes, and row m stands for bit 1 << m: NumLock in row 4 gives 16, which is Mod2Mask, also the
// fallback when it is in no row.
unsigned X11Hotkeys::State::numLockMask() const {
    unsigned mask = 0;
    KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return Mod2Mask;
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (numLock && map->modifiermap[m * map->max_keypermod + k] == numLock) mask = 1u << m;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

std::vector<uint32_t> X11Hotkeys::State::grabAll(const std::vector<KeyCombo>& combos) {
    for (auto& g : grabs) XUngrabKey(display, g.keycode, g.modifiers, root);
    grabs.clear();
    combosDown.clear();
    if (activeGrab) XUngrabKeyboard(display, CurrentTime);
    activeGrab = false;
    if (followRelease && !watching) selectRaw(false);
    followRelease = false;
    wanted = combos;
    unsigned numLock = numLockMask();
    // X matches a grab's modifiers exactly, so each combination is grabbed once per state of
    // CapsLock and NumLock. With NumLock on 16, Ctrl+Alt (4 | 8 = 12) is grabbed as 12, 14, 28 and
    // 30.
    const unsigned variants[] = {0, LockMask, numLock, LockMask | numLock};
    std::vector<uint32_t> failed;
    for (auto& combo : combos) {
        KeyCode keycode = combo.chord.keysym ? XKeysymToKeycode(display, combo.chord.keysym) : 0;
        if (!keycode) {
            failed.push_back(combo.id);
            continue;
        }
        unsigned modifiers = xModifiers(combo.chord.modifiers);
        std::vector<Grabbed> mine;
        // One trap per combination, so a refusal is charged to the right id and the others keep
        // their grabs.
        x11::ErrorTrap trap(display);
        for (unsigned extra : variants) {
            XGrabKey(display, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
            mine.push_back({combo.id, keycode, modifiers | extra});
        }
        if (trap.sync() != 0) {
            // Another client holds this combination (BadAccess): take back the variants we
            // did get, so the combination stays wholly theirs.
            for (auto& g : mine) XUngrabKey(display, g.keycode, g.modifiers, root);
            XSync(display, False);
            failed.push_back(combo.id);
            continue;
        }
        grabs.insert(grabs.end(), mine.begin(), mine.end());
    }
    XFlush(display);
    return failed;
}

bool X11Hotkeys::yieldKeyboard() {
    return state_->call<bool>([this] { return state_->yield(); }).value_or(false);
}

void X11Hotkeys::reclaimKeyboard() {
    state_->call<bool>([this] {
        state_->reclaim();
        return true;
    });
}

bool X11Hotkeys::State::selectRaw(bool on) {
    if (xiOpcode < 0) return false;
    x11::ErrorTrap trap(display);
    x11::selectRawKeys(display, on);
    return trap.sync() == 0;
}

bool X11Hotkeys::State::watch(bool on) {
    // Without XInput2, switching off succeeds, as there is nothing to stop, and switching on
    // fails.
    if (xiOpcode < 0) return !on;
    // Switching off keeps raw events selected while a yielded combination still waits for its
    // release.
    if (!selectRaw(on || followRelease)) return !on;
    watching = on;
    // Releases may go unseen from now on; a key left in the set would make its next press look
    // like a repeat.
    if (!on) modifiersDown.clear();
    return true;
}

// Gives the keyboard up while a combination is still held, and follows its release through raw
// events instead. False means nothing was let go.
bool X11Hotkeys::State::yield() {
    if (combosDown.empty()) return false;
    // Without raw events we would never hear of the release: keep the grab.
    if (!watching && !followRelease && !selectRaw(true)) return false;
    followRelease = true;
    XUngrabKeyboard(display, CurrentTime);
    activeGrab = false;
    // The caller waits for this command, so the server has ended the grab by the time
    // yieldKeyboard() returns true.
    XSync(display, False);
    return true;
}

void X11Hotkeys::State::reclaim() {
    // Only after a yield, and only while a combination is down: releaseCombo ends this grab, and
    // with nothing held it would have no release to end it.
    if (!followRelease || combosDown.empty()) return;
    activeGrab = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    XSync(display, False);
}

// The same release can arrive both as a core and as a raw event. The first one removes the entry
// and reports; the second finds none and returns.
void X11Hotkeys::State::releaseCombo(KeyCode keycode) {
    auto it = combosDown.find(keycode);
    if (it == combosDown.end()) return;
    uint32_t id = it->second;
    combosDown.erase(it);
    report([id](X11Hotkeys& h) {
        if (h.onCombo) h.onCombo(id, false);
    });
    // The grab and the raw events serve all held combinations, so they stay until the last is let
    // go.
    if (!combosDown.empty()) return;
    if (activeGrab) XUngrabKeyboard(display, CurrentTime);
    activeGrab = false;
    if (followRelease && !watching) selectRaw(false);
    followRelease = false;
    XFlush(display);
}

void X11Hotkeys::State::run() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping) {
        // Events already in Xlib's own queue don't make the socket readable, so they are handled
        // before poll() can sleep.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        std::deque<std::function<void()>> todo;
        {
            std::lock_guard lock(mutex);
            // Taken out under the lock but run outside it, so send() never waits for a command to
            // finish.
            todo.swap(commands);
        }
        if (!todo.empty()) {
            for (auto& c : todo) c();
            continue;  // the commands may have read events into Xlib's queue
        }
        if (stopping) break;
        // A command queued after the swap has left a byte in the pipe, so this returns at once.
        poll(fds, 2, -1);
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (read(wake[0], buf, sizeof buf) > 0) {
            }
        }
    }
}

void X11Hotkeys::State::handle(XEvent& event) {
    if (event.type == MappingNotify) {
        // A new keyboard layout moves keysyms to other key codes (and NumLock to another
        // modifier): grab the same shortcuts again where they are now.
        XRefreshKeyboardMapping(&event.xmapping);
        // grabAll assigns to `wanted`, hence the copy as its argument.
        if (event.xmapping.request != MappingPointer && !wanted.empty()) grabAll(std::vector<KeyCombo>(wanted));
        return;
    }
    if (event.type == KeyPress || event.type == KeyRelease) {
        KeyCode keycode = event.xkey.keycode;
        // XPeekEvent blocks on an empty queue, so it is only reached when an event has already
        // been read.
        if (event.type == KeyRelease && !detectableRepeat && XEventsQueued(display, QueuedAfterReading)) {
            // Without detectable auto-repeat a held key sends release/press pairs with one time.
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type == KeyPress && next.xkey.keycode == keycode && next.xkey.time == event.xkey.time) {
                // The press is taken off the queue too, so neither half of the pair is reported
                // and the key stays down.
                XNextEvent(display, &next);
                return;
            }
        }
        if (event.type == KeyPress) {
            if (combosDown.count(keycode)) return;  // auto-repeat
            // Ctrl+Alt+V with CapsLock on arrives with state 14; masked it is 12, and so are all
            // four variants, so the first one with this key code matches.
            unsigned state = event.xkey.state & relevantMask;
            for (auto& g : grabs) {
                if (g.keycode == keycode && (g.modifiers & relevantMask) == state) {
                    combosDown[keycode] = g.id;
                    report([id = g.id](X11Hotkeys& h) {
                        if (h.onCombo) h.onCombo(id, true);
                    });
                    return;
                }
            }
        } else {
            releaseCombo(keycode);
        }
        return;
    }
    if (event.type == GenericEvent && event.xcookie.extension == xiOpcode && (watching || followRelease)) {
        if (!XGetEventData(display, &event.xcookie)) return;
        int type = event.xcookie.evtype;
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
            auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
            KeyCode keycode = raw->detail;
            // Group 0, level 0: the key's plain keysym, whatever Shift or the active layout group
            // is.
            KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, 0);
            auto modifier = modifierKeyForKeysym(static_cast<uint32_t>(keysym));
            bool down = type == XI_RawKeyPress;
            // Called for any key let go; it does nothing unless that key holds a combination.
            if (!down) releaseCombo(keycode);
            // Our own down-state: repeated downs and duplicate releases are dropped here.
            bool changed = down ? modifiersDown.insert(keycode).second : modifiersDown.erase(keycode) > 0;
            // While only a release is being followed, the down-state is still kept but no modifier
            // is reported.
            if (modifier && changed && watching) {
                report([key = *modifier, down](X11Hotkeys& h) {
                    if (h.onModifier) h.onModifier(key, down);
                });
            }
        }
        XFreeEventData(display, &event.xcookie);
    }
}

}  // namespace tarnwick
