/*
 * Drives a real Wayland pointer from a test. The constructor connects, finds the manager among the
 * compositor's globals and creates the pointer from it. After that a move or a button change sends
 * its event, closes it with a frame and blocks on a roundtrip. The moving and clicking methods use
 * the pointer without a null check, so a test has to see ready() return true first.
 */
#pragma once
// A pointer a test moves and clicks on the test desktop's Wayland compositor (a 1280×800
// output), through the compositor's virtual-pointer protocol. Each step waits until the
// compositor has it.
#include <QPointF>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tarnwick::testing {

class VirtualPointer {
public:
    VirtualPointer() {
        display_ = wl_display_connect(std::getenv("TARNWICK_TEST_WAYLAND_DISPLAY"));
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        // Static because libwayland keeps the address of the listener and reads it again during
        // later dispatches. The lambdas capture nothing, so they convert to plain function
        // pointers, and the object reaches them through data.
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
                auto* self = static_cast<VirtualPointer*>(data);
                if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
                    self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry_, &listener, this);
        // This roundtrip delivers the globals, so manager_ is set by the next line if the
        // compositor offers it. The second one returns after the compositor has handled the create
        // request.
        wl_display_roundtrip(display_);
        if (manager_) pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
        wl_display_roundtrip(display_);
    }
    // Objects go in reverse order of creation, with the connection last because the others live on
    // it. The checks let a half-built pointer be destroyed too.
    ~VirtualPointer() {
        if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) wl_display_disconnect(display_);
    }
    bool ready() const { return pointer_ != nullptr; }

    void moveTo(QPointF at) {
        // 1280 and 800 are the extents the position is measured against. Fractions are cut, so x =
        // 10.9 is sent as 10, while at() still returns 10.9. Coordinates must not be negative,
        // since they are converted to unsigned.
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, time(), std::uint32_t(at.x()), std::uint32_t(at.y()), 1280, 800);
        zwlr_virtual_pointer_v1_frame(pointer_);
        wl_display_roundtrip(display_);
        at_ = at;
    }
    static constexpr std::uint32_t left = 0x110, right = 0x111;  // BTN_LEFT, BTN_RIGHT
    void button(bool pressed, std::uint32_t which = left) {
        zwlr_virtual_pointer_v1_button(pointer_, time(), which,
                                       pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        wl_display_roundtrip(display_);
    }
    QPointF at() const { return at_; }

private:
    // Event times come from a counter, not a clock: 16, 32, 48 and so on, so successive events
    // carry rising times however fast the test runs.
    std::uint32_t time() { return ++time_ * 16; }
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    std::uint32_t time_ = 0;
    QPointF at_;
};

}  // namespace tarnwick::testing
