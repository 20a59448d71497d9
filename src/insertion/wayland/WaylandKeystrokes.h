#pragma once
// Synthesized keystrokes through the virtual-keyboard protocol. The keyboard carries a keymap of our
// own, a plain US layout, handed to the compositor and taken by it before the first key: a key
// sent before then is lost.
#include "insertion/InsertionServices.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace tarnwick {

class WaylandConnection;

class WaylandKeystrokes : public Keystrokes {
public:
    // Null when there is no compositor at `display` (WAYLAND_DISPLAY when empty), it offers no
    // virtual keyboard, or the keymap cannot be made.
    static std::shared_ptr<WaylandKeystrokes> create(const std::string& display = {});
    static const std::vector<std::string>& requiredGlobals();
    ~WaylandKeystrokes() override;
    void key(const Chord& chord) override;

    // A key of our keymap: its (xkb) key code and whether it needs Shift for that keysym.
    struct Key {
        uint32_t code = 0;
        bool shifted = false;
    };
    std::optional<Key> keyFor(uint32_t keysym) const;

private:
    explicit WaylandKeystrokes(std::unique_ptr<WaylandConnection> connection);
    bool uploadKeymap();
    void send(uint32_t code, bool down);

    std::unique_ptr<WaylandConnection> connection_;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::map<uint32_t, Key> keys_;  // keysym → key, built from the keymap once
};

}  // namespace tarnwick
