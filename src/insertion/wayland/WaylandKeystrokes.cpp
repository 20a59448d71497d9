/*
 * Turns a key chord into virtual keyboard events. create() binds the seat and the manager, makes
 * the keyboard, and has uploadKeymap() compile a keymap, index it by keysym in keys_ and hand it
 * to the compositor. key() then looks a chord up in that index and sends presses and releases
 * through send(). The xkb state in state_ follows every key sent, so the modifiers reported match
 * the keys held.
 */
#include "insertion/wayland/WaylandKeystrokes.h"

#include "platform/wayland/WaylandConnection.h"
#include "shortcuts/KeySyms.h"
#include "shortcuts/Trigger.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tarnwick {

namespace {
// Key codes on the wire are evdev's; xkb numbers the same keys 8 higher.
constexpr uint32_t evdevOffset = 8;
// The keymap request takes a plain number for the format; this one means xkb text, which is what
// uploadKeymap() writes.
constexpr uint32_t keymapFormatXkbV1 = 1;

// Milliseconds on a clock that never runs backwards. Cut to 32 bits, the value wraps after about
// 49.7 days, so only differences between stamps mean anything.
uint32_t timestamp() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
}  // namespace

const std::vector<std::string>& WaylandKeystrokes::requiredGlobals() {
    static const std::vector<std::string> names = {"wl_seat", "zwp_virtual_keyboard_manager_v1"};
    return names;
}

std::shared_ptr<WaylandKeystrokes> WaylandKeystrokes::create(const std::string& display) {
    auto connection = WaylandConnection::connect(display);
    if (!connection || !WaylandConnection::missing(connection->globals(), requiredGlobals()).empty()) return nullptr;
    std::shared_ptr<WaylandKeystrokes> self(new WaylandKeystrokes(std::move(connection)));
    auto& c = *self->connection_;
    self->seat_ = static_cast<wl_seat*>(c.bind(&wl_seat_interface, 1));
    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(c.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    // A virtual keyboard belongs to a seat, so the seat has to be bound first.
    self->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(self->manager_, self->seat_);
    if (!self->uploadKeymap()) return nullptr;
    // The compositor has the keymap before anything is typed.
    if (!c.roundtrip()) return nullptr;
    c.start();
    return self;
}

WaylandKeystrokes::WaylandKeystrokes(std::unique_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {}

// The proxies go first, on the connection's thread, while there is still a connection. The null
// checks cover a create() that gave up halfway.
WaylandKeystrokes::~WaylandKeystrokes() {
    connection_->call([this] {
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
        if (seat_) wl_seat_destroy(seat_);
    });
    connection_.reset();
    // Freed only once the connection is gone, because send() uses state_ on its thread.
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

bool WaylandKeystrokes::uploadKeymap() {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_) return false;
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) return false;
    state_ = xkb_state_new(keymap_);
    if (!state_) return false;
    // Every keysym the keymap types, unshifted where it can be.
    for (xkb_level_index_t level = 0; level < 2; ++level) {
        // Level 0 is walked before level 1 and emplace() keeps the first entry, so a keysym found
        // on both levels stays unshifted, and within a level the lowest code wins. With key 38
        // typing a and A, a becomes {38, false} and A becomes {38, true}.
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
            if (level >= xkb_keymap_num_levels_for_key(keymap_, code, 0)) continue;
            const xkb_keysym_t* syms = nullptr;
            int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms);
            for (int i = 0; i < count; ++i) keys_.emplace(syms[i], Key{code, level == 1});
        }
    }
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return false;
    // The terminating zero is part of the keymap's size.
    size_t size = std::strlen(text) + 1;
    int fd = memfd_create("tarnwick-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    free(text);
    if (written) zwp_virtual_keyboard_v1_keymap(keyboard_, keymapFormatXkbV1, fd, static_cast<uint32_t>(size));
    // libwayland duplicates the descriptor when the request is made, so ours can be closed at
    // once.
    if (fd >= 0) close(fd);
    return written;
}

std::optional<WaylandKeystrokes::Key> WaylandKeystrokes::keyFor(uint32_t keysym) const {
    auto it = keys_.find(keysym);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

// On the connection's thread: one key, and the modifier state it leaves, as a keyboard sends them.
void WaylandKeystrokes::send(uint32_t code, bool down) {
    // The keymap's codes are xkb's, the wire's are evdev's: code 55 goes out as 47.
    zwp_virtual_keyboard_v1_key(keyboard_, timestamp(), code - evdevOffset,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The update returns a mask of what changed. An ordinary key gives 0 and sends nothing more;
    // pressing or releasing a modifier also sends the new modifier state.
    if (xkb_state_update_key(state_, code, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0)
        zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
}

void WaylandKeystrokes::key(const Chord& chord) {
    auto main = keyFor(chord.keysym);
    // A keysym the keymap does not type sends nothing at all, not even the modifiers.
    if (!main) return;
    std::vector<uint32_t> modifiers;
    // Two modifiers may sit on the same key; it is listed once, so it is not pressed twice.
    auto add = [&](uint32_t sym) {
        if (auto k = keyFor(sym))
            if (std::find(modifiers.begin(), modifiers.end(), k->code) == modifiers.end()) modifiers.push_back(k->code);
    };
    // Ctrl, Shift (also for a keysym our keymap types shifted), Alt, Super.
    for (Modifier m : allModifiers)
        if (chord.modifiers.has(m) || (m == Modifier::shift && main->shifted)) add(keysymOf(m));
    // Modifiers go down in order and come up in reverse around the main key: Ctrl, Shift, V down,
    // then V, Shift, Ctrl up. Nothing stays held afterwards.
    connection_->call([&] {
        for (auto code : modifiers) send(code, true);
        send(main->code, true);
        send(main->code, false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) send(*it, false);
    });
    // Handled by the compositor before we go on (and, say, put the clipboard back).
    connection_->sync();
}

}  // namespace tarnwick
