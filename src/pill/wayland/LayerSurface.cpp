/*
 * Puts a fixed-size picture on the compositor's overlay layer, with at most one popup beside it,
 * and passes pointer and popup key events to callbacks on the owning LayerSurface. Construction
 * connects and binds the globals; show() then creates the surface, the compositor answers with a
 * configure event, and only from then on do beginFrame() and commitFrame() hand out and present
 * pixels. The popup goes through the same three stages with its own canvas. The public methods are
 * thin guards over Impl, which holds the Wayland objects and is the data pointer of nearly all the
 * listeners. The first error recorded is permanent: connected() stays false afterwards and most
 * calls turn into no-ops.
 */
#include "pill/wayland/LayerSurface.h"

#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wayland-cursor.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// The protocol names an argument "namespace", a C++ keyword.
#define namespace namespace_  // NOLINT(clang-diagnostic-keyword-macro)
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "xdg-shell-client-protocol.h"

namespace tarnwick::wayland {

namespace {

// One screen, filled in by its wl_output events. It lives behind a unique_ptr because its address
// is the listener's data pointer and has to stay the same while the outputs vector grows or
// shrinks.
struct Output {
    // The way back from an output event to the surface, since these listeners receive the Output
    // and not the Impl.
    LayerSurface::Impl* impl = nullptr;
    wl_output* output = nullptr;
    // The registry's number for this global, which is what a removal announces; it is not a
    // readable name.
    std::uint32_t name = 0;
    // The mode is in physical pixels and before rotation. outputWidth() and outputHeight() turn it
    // into points. The scale is kept at 1 or more, so it can be divided by.
    int modeWidth = 0, modeHeight = 0, scale = 1;
    bool rotated = false;
};

// One half of a Canvas. Its address is the data pointer of the release listener, so a Canvas must
// stay where it is in memory while it has buffers; both owners, Impl and Popup, are on the heap.
struct Buffer {
    wl_buffer* buffer = nullptr;
    // Points into the Canvas's mapping and is not owned here; it dangles once the mapping is gone,
    // so free() resets both together.
    std::uint32_t* pixels = nullptr;
    bool busy = false;  // the compositor may still read it
};

// What a surface is drawn into: two buffers in one shared-memory file, at one scale.
struct Canvas {
    // The size is set once by the owner and kept when the buffers are remade; only the scale
    // varies.
    int width = 0, height = 0;  // in points
    void* memory = MAP_FAILED;
    std::size_t memorySize = 0;
    Buffer buffers[2];
    int scale = 0;  // 0: no buffers yet
    // The buffer begin() handed out and commit() has not yet taken; null between frames.
    Buffer* drawing = nullptr;

    ~Canvas() { free(); }

    // Can be called repeatedly: each member goes back to its empty value, so the destructor after
    // an explicit call finds nothing left to do. It has to run while the connection still exists,
    // because destroying a wl_buffer sends a request.
    void free() {
        for (Buffer& b : buffers) {
            if (b.buffer) wl_buffer_destroy(b.buffer);
            b = Buffer{};
        }
        if (memory != MAP_FAILED) munmap(memory, memorySize);
        memory = MAP_FAILED;
        scale = 0;
        drawing = nullptr;
    }

    // Empty when it worked, else why not.
    std::string make(wl_shm* shm, int newScale) {
        // Old buffers have the wrong pixel size for the new scale. Starting from empty also means
        // that a failure below leaves scale at 0, which is never a wanted scale, so no half-made
        // canvas passes for a usable one.
        free();
        // Sizes go from points to pixels here, at four bytes a pixel. A 200 by 40 control at scale
        // 2 gives w = 400, h = 80 and a stride of 1600, so one buffer takes 128000 bytes, the file
        // 256000, and the second buffer starts at byte 128000.
        const int w = width * newScale, h = height * newScale, stride = w * 4;
        memorySize = std::size_t(stride) * h * 2;
        const int fd = memfd_create("tarnwick-control", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(memorySize)) != 0) {
            if (fd >= 0) close(fd);
            return std::string("No shared memory for the floating control: ") + std::strerror(errno);
        }
        memory = mmap(nullptr, memorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return std::string("No shared memory for the floating control: ") + std::strerror(errno);
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int(memorySize));
        static const wl_buffer_listener released = {
            [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; },
        };
        for (int i = 0; i < 2; ++i) {
            Buffer& b = buffers[i];
            b.pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(memory) + std::size_t(i) * stride * h);
            // ARGB8888 carries an alpha channel, which Wayland takes as premultiplied: the colour
            // values drawn into the pixels must already be multiplied by their alpha.
            b.buffer = wl_shm_pool_create_buffer(pool, i * stride * h, w, h, stride, WL_SHM_FORMAT_ARGB8888);
            wl_buffer_add_listener(b.buffer, &released, &b);
        }
        // The buffers keep the pool's memory alive on the compositor's side and the mapping keeps
        // it alive on this one, so neither the pool object nor the descriptor is needed any
        // longer.
        wl_shm_pool_destroy(pool);
        close(fd);
        scale = newScale;
        return {};
    }

    // Picks the first buffer the compositor has released, or returns null when it still holds
    // both; the caller then has to try again after a release event has been dispatched. The pixels
    // still contain whatever was last drawn in that buffer, not necessarily the latest frame, so
    // the caller must paint the full area of width × scale by height × scale.
    std::uint32_t* begin() {
        for (Buffer& b : buffers) {
            if (!b.busy) {
                drawing = &b;
                return b.pixels;
            }
        }
        return nullptr;
    }

    // Shows the buffer begin() gave on `surface`; false when there was none.
    bool commit(wl_surface* surface) {
        Buffer* b = drawing;
        // Cleared before the check, so one begin() allows one commit at most and a second commit
        // without a new begin() returns false.
        drawing = nullptr;
        if (!b || !surface) return false;
        // From here until the release event the pixels belong to the compositor; begin() skips
        // this buffer, which prevents drawing into a picture that is being read.
        b->busy = true;
        // Tells the compositor how many pixels make a point. With scale 2 a 400 by 80 buffer
        // covers 200 by 40 points. Attach, damage and scale are pending state that the commit
        // applies together, so a new scale never shows with an old buffer.
        wl_surface_set_buffer_scale(surface, scale);
        wl_surface_attach(surface, b->buffer, 0, 0);
        // In points, not pixels, and over the whole surface, since the two buffers alternate and
        // no record is kept of what changed.
        wl_surface_damage(surface, 0, 0, width, height);
        wl_surface_commit(surface);
        return true;
    }
};

// The popup beside the layer surface while it is open.
struct Popup {
    wl_surface* surface = nullptr;
    xdg_surface* shell = nullptr;
    xdg_popup* popup = nullptr;
    // `configured` means the compositor has answered and drawing is allowed; `mapped` means a
    // first frame has been committed.
    bool configured = false, mapped = false;
    // The popup's position relative to the layer surface as the compositor settled it, which may
    // differ from the one asked for after flipping or sliding.
    int x = 0, y = 0;
    Canvas canvas;
};

}  // namespace

// The state behind LayerSurface. Listeners get a raw pointer to it, so it must outlive each
// Wayland object it creates; the LayerSurface destructor takes those down before this is freed.
struct LayerSurface::Impl {
    LayerSurface* owner = nullptr;
    std::string error;

    std::unique_ptr<WaylandConnection> connection;
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    xdg_wm_base* wmBase = nullptr;  // for the popup; none: no popup
    std::vector<std::unique_ptr<Output>> outputs;

    // The pointer's image over the control: the theme's arrow.
    wl_cursor_theme* cursorTheme = nullptr;
    // Made on first use and kept, so each later entry only attaches the arrow again.
    wl_surface* cursorSurface = nullptr;

    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    // The output the compositor last said the surface entered; null before the first frame is
    // shown or after that output is left or removed.
    wl_output* enteredOutput = nullptr;
    // `wantShown` is the caller's wish and survives the loss of an output, while the other two
    // describe the present surface and are reset with it.
    bool wantShown = false, configured = false, mappedNow = false;
    Placement placement;
    Canvas canvas;

    std::unique_ptr<Popup> popup;
    // Motion and button events do not name a surface, so the one from the last enter event decides
    // whether the control or the popup gets them.
    wl_surface* pointerOn = nullptr;   // the surface the pointer is over
    wl_surface* keyboardOn = nullptr;  // the surface of ours that has the keyboard
    std::uint32_t pressSerial = 0;     // the last button press on one of our surfaces

    bool broken() const { return !connection || connection->broken() || wl_display_get_error(display) != 0; }

    // Keeps the first reason, which is the cause; later ones tend to be consequences. Nothing
    // clears it, so even a failed buffer allocation makes connected() false for good.
    void fail(const std::string& why) {
        if (error.empty()) error = why;
    }

    // Records the reason before calling out, so the owner already finds connected() false and
    // error() filled in. dispatch() on a broken connection comes here each time, so onLost can run
    // more than once.
    void lost() {
        fail("The connection to the Wayland compositor broke.");
        if (owner->onLost) owner->onLost();
    }

    void flush() { wl_display_flush(display); }

    // Until the compositor reports where the surface is, the first known output stands in, so
    // sizes and scale have a plausible value before the first frame. Null when there are no
    // outputs, which the callers turn into a scale of 1 and a size of 0.
    const Output* currentOutput() const {
        for (const auto& o : outputs)
            if (o->output == enteredOutput) return o.get();
        return outputs.empty() ? nullptr : outputs.front().get();
    }

    // The scale of the output the surface is on (or will most likely be on): its buffers have
    // that many pixels per point, so the control stays sharp on a high-density screen.
    int wantedScale() const {
        const Output* o = currentOutput();
        return o ? o->scale : 1;
    }

    // After the surface moved to another output, or its output's scale changed.
    void scaleMayHaveChanged() {
        // Reuses the configure callback as a request to redraw; the new buffers are made in
        // beginFrame(), which sees the differing scale. A canvas with scale 0 has not been drawn
        // yet and will pick up the right scale with its first frame, so it is left alone.
        if (configured && canvas.scale != 0 && wantedScale() != canvas.scale && owner->onConfigured) owner->onConfigured();
        if (popup && popup->configured && popup->canvas.scale != 0 && wantedScale() != popup->canvas.scale &&
            owner->onPopupConfigured)
            owner->onPopupConfigured();
    }

    // Makes the buffers on the first frame, when scale is still 0, and again after a scale change.
    // Null means either that both buffers are busy, which passes, or that memory ran out, which is
    // recorded and final.
    std::uint32_t* beginFrame(Canvas& c) {
        if (c.scale != wantedScale()) {
            if (auto why = c.make(shm, wantedScale()); !why.empty()) {
                fail(why);
                return nullptr;
            }
        }
        return c.begin();
    }

    // Sets pending state only; the caller must commit the surface for it to take effect. Margins
    // are given in the order top, right, bottom, left, and one counts only at an edge the surface
    // is anchored to.
    void applyPlacement() {
        if (!layer) return;
        if (placement.centred) {
            // Anchored to the bottom edge alone, the surface is centred horizontally by the
            // compositor, so no output width is needed here.
            zwlr_layer_surface_v1_set_anchor(layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM);
            zwlr_layer_surface_v1_set_margin(layer, 0, 0, placement.bottomGap, 0);
            // Clear of bars and docks, like the free area of a screen.
            zwlr_layer_surface_v1_set_exclusive_zone(layer, 0);
        } else {
            zwlr_layer_surface_v1_set_anchor(layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
            zwlr_layer_surface_v1_set_margin(layer, placement.y, 0, 0, placement.x);
            // Exactly where the user put it, measured from the output's corner.
            zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
        }
    }

    // Creates the surface, gives it the layer role and asks for a configure event. It must not be
    // called while a surface exists, as the old pointers would be overwritten; show() and the
    // closed listener both see to that.
    void createSurface() {
        surface = wl_compositor_create_surface(compositor);
        static const wl_surface_listener surfaceListener = {
            [](void* data, wl_surface*, wl_output* output) {
                auto* self = static_cast<Impl*>(data);
                self->enteredOutput = output;
                self->scaleMayHaveChanged();
            },
            [](void* data, wl_surface*, wl_output* output) {
                auto* self = static_cast<Impl*>(data);
                // When moving between outputs the new enter can come before the old leave; without
                // the comparison that leave would wipe out the output just entered.
                if (self->enteredOutput == output) self->enteredOutput = nullptr;
            },
        };
        wl_surface_add_listener(surface, &surfaceListener, this);
        // A null output leaves the choice to the compositor. The role has to be given before any
        // buffer is attached.
        layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                      "tarnwick");
        static const zwlr_layer_surface_v1_listener layerListener = {
            [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
                auto* self = static_cast<Impl*>(data);
                // The acknowledgement must precede the commit that answers this configure, so it
                // comes before the callback, which may draw straight away. The suggested size is
                // ignored: the control keeps the size of its canvas.
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                self->configured = true;
                if (self->owner->onConfigured) self->owner->onConfigured();
            },
            [](void* data, zwlr_layer_surface_v1*) {
                // The output went away: start over on whichever output the compositor picks.
                auto* self = static_cast<Impl*>(data);
                // This also destroys the layer object whose event is being handled, so nothing
                // after it may touch that object. If a popup was open the owner hears onPopupDone
                // from here.
                self->destroySurface();
                if (self->wantShown) self->createSurface();
            },
        };
        zwlr_layer_surface_v1_add_listener(layer, &layerListener, this);
        zwlr_layer_surface_v1_set_size(layer, std::uint32_t(canvas.width), std::uint32_t(canvas.height));
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        applyPlacement();
        wl_surface_commit(surface);  // no buffer yet: asks for the first configure
        flush();
    }

    // Takes the surface down but keeps the canvas's buffers, so showing it again at the same scale
    // needs no new memory. `wantShown` is left alone because the closed listener reads it
    // afterwards to decide whether to start over.
    void destroySurface() {
        if (popup) {
            // A popup without its parent is a protocol error: it goes first, as if dismissed.
            destroyPopup();
            if (owner->onPopupDone) owner->onPopupDone();
        }
        // The role object goes before its wl_surface, the order the protocol expects.
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (surface) wl_surface_destroy(surface);
        if (pointerOn == surface) pointerOn = nullptr;
        if (keyboardOn == surface) keyboardOn = nullptr;
        layer = nullptr;
        surface = nullptr;
        enteredOutput = nullptr;
        configured = mappedNow = false;
        // A frame begun for the old surface must not be committed to the next one, which may not
        // be configured yet.
        canvas.drawing = nullptr;
    }

    // Returns true once the popup has been requested; it can be drawn after onPopupConfigured. It
    // refuses a second popup, an empty size, a compositor without xdg_wm_base and a parent that is
    // not yet configured.
    bool openPopup(const PopupPlacement& at) {
        if (popup || !wmBase || !layer || !configured || at.width <= 0 || at.height <= 0) return false;
        popup = std::make_unique<Popup>();
        popup->canvas.width = at.width;
        popup->canvas.height = at.height;
        popup->surface = wl_compositor_create_surface(compositor);
        popup->shell = xdg_wm_base_get_xdg_surface(wmBase, popup->surface);
        static const xdg_surface_listener shellListener = {
            [](void* data, xdg_surface* shell, std::uint32_t serial) {
                auto* self = static_cast<Impl*>(data);
                xdg_surface_ack_configure(shell, serial);
                if (!self->popup) return;
                // The position event of the popup comes before this one, so x and y are already up
                // to date when the owner is called.
                self->popup->configured = true;
                if (self->owner->onPopupConfigured) self->owner->onPopupConfigured();
            },
        };
        xdg_surface_add_listener(popup->shell, &shellListener, this);

        xdg_positioner* positioner = xdg_wm_base_create_positioner(wmBase);
        xdg_positioner_set_size(positioner, at.width, at.height);
        // Within the surface, at least a point, as the protocol asks.
        const int x = std::clamp(at.anchorX, 0, std::max(0, canvas.width - 1));
        const int y = std::clamp(at.anchorY, 0, std::max(0, canvas.height - 1));
        xdg_positioner_set_anchor_rect(positioner, x, y, std::clamp(at.anchorWidth, 1, canvas.width - x),
                                       std::clamp(at.anchorHeight, 1, canvas.height - y));
        // Anchor and gravity together put the popup's top-left corner at the rectangle's
        // bottom-right one: a rectangle at 10, 10 of size 1 by 1 places it at 11, 11 when there is
        // room.
        xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_BOTTOM_RIGHT);
        xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
        // Near the bottom of the screen (where the control sits by default) it opens upwards.
        xdg_positioner_set_constraint_adjustment(
            positioner, XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_X | XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_Y |
                            XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X | XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);
        // The parent is given by the layer surface, not by xdg-shell.
        popup->popup = xdg_surface_get_popup(popup->shell, nullptr, positioner);
        xdg_positioner_destroy(positioner);
        static const xdg_popup_listener popupListener = {
            [](void* data, xdg_popup*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t) {
                auto* self = static_cast<Impl*>(data);
                if (!self->popup) return;
                self->popup->x = x;
                self->popup->y = y;
            },
            [](void* data, xdg_popup*) {
                auto* self = static_cast<Impl*>(data);
                // Destroyed before the callback, so the owner sees popupOpen() false and may open
                // another popup from there.
                self->destroyPopup();
                self->flush();
                if (self->owner->onPopupDone) self->owner->onPopupDone();
            },
            [](void*, xdg_popup*, std::uint32_t) {},
        };
        xdg_popup_add_listener(popup->popup, &popupListener, this);
        // Has to come before the popup's first commit, as until then the popup has no parent.
        zwlr_layer_surface_v1_get_popup(layer, popup->popup);
        // Clicks outside close it; without a press to grab from, it stays until closed.
        if (seat && pressSerial) xdg_popup_grab(popup->popup, seat, pressSerial);
        wl_surface_commit(popup->surface);  // no buffer yet: asks for the first configure
        flush();
        return true;
    }

    // Safe to call with no popup open. It does not tell the owner: whoever calls it decides
    // whether onPopupDone is due. The objects go from the role inwards, xdg_popup, xdg_surface,
    // wl_surface, because xdg-shell treats the other order as an error.
    void destroyPopup() {
        if (!popup) return;
        if (pointerOn == popup->surface) pointerOn = nullptr;
        if (keyboardOn == popup->surface) keyboardOn = nullptr;
        popup->canvas.free();
        if (popup->popup) xdg_popup_destroy(popup->popup);
        if (popup->shell) xdg_surface_destroy(popup->shell);
        if (popup->surface) wl_surface_destroy(popup->surface);
        popup.reset();
    }

    bool onPopup(wl_surface* s) const { return popup && s && s == popup->surface; }

    // Follows the seat's capabilities, which may be announced again when a mouse is plugged in or
    // removed. Both branches check the present state, so a repeated announcement does not make a
    // second pointer.
    void bindPointer(bool wanted) {
        if (wanted && !pointer) {
            pointer = wl_seat_get_pointer(seat);
            static const wl_pointer_listener pointerListener = {
                [](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
                    auto* self = static_cast<Impl*>(data);
                    self->pointerOn = s;
                    if (s == self->surface) {
                        self->setArrow(pointer, serial);
                        if (self->owner->onPointerEnter)
                            self->owner->onPointerEnter(wl_fixed_to_double(x), wl_fixed_to_double(y));
                    } else if (self->onPopup(s)) {
                        self->setArrow(pointer, serial);
                        // An enter event carries a position, so the popup gets it as its first
                        // motion and can highlight the item under the pointer without waiting for
                        // a move.
                        if (self->owner->onPopupPointerMotion)
                            self->owner->onPopupPointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y));
                    }
                },
                [](void* data, wl_pointer*, std::uint32_t, wl_surface* s) {
                    auto* self = static_cast<Impl*>(data);
                    // The leave of the old surface is compared first, so that it cannot clear a
                    // surface set by a different enter.
                    if (self->pointerOn == s) self->pointerOn = nullptr;
                    if (s == self->surface && self->owner->onPointerLeave) self->owner->onPointerLeave();
                    else if (self->onPopup(s) && self->owner->onPopupPointerLeave) self->owner->onPopupPointerLeave();
                },
                [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
                    auto* self = static_cast<Impl*>(data);
                    const double px = wl_fixed_to_double(x), py = wl_fixed_to_double(y);
                    if (self->onPopup(self->pointerOn)) {
                        if (self->owner->onPopupPointerMotion) self->owner->onPopupPointerMotion(px, py);
                    } else if (self->owner->onPointerMotion) {
                        self->owner->onPointerMotion(px, py);
                    }
                },
                [](void* data, wl_pointer*, std::uint32_t serial, std::uint32_t, std::uint32_t button, std::uint32_t state) {
                    auto* self = static_cast<Impl*>(data);
                    const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
                    // Kept for the grab in openPopup(), and stored before the callbacks so that a
                    // press handler can open the popup with the very press it is handling.
                    if (pressed) self->pressSerial = serial;
                    if (self->onPopup(self->pointerOn)) {
                        if (self->owner->onPopupPointerButton) self->owner->onPopupPointerButton(button, pressed);
                    } else if (self->owner->onPointerButton) {
                        self->owner->onPointerButton(button, pressed);
                    }
                },
                [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
                [](void*, wl_pointer*) {},
                [](void*, wl_pointer*, std::uint32_t) {},
                [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
                [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
                [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
            };
            wl_pointer_add_listener(pointer, &pointerListener, this);
        } else if (!wanted && pointer) {
            wl_pointer_destroy(pointer);
            pointer = nullptr;
            pointerOn = nullptr;
        }
    }

    // Only keys that reach the popup count (the compositor decides whether any do): the menu's
    // arrows, Return and Escape, the same on every layout, so raw key codes will do.
    void bindKeyboard(bool wanted) {
        if (wanted && !keyboard) {
            keyboard = wl_seat_get_keyboard(seat);
            static const wl_keyboard_listener keyboardListener = {
                [](void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); },
                [](void* data, wl_keyboard*, std::uint32_t, wl_surface* s, wl_array*) {
                    static_cast<Impl*>(data)->keyboardOn = s;
                },
                [](void* data, wl_keyboard*, std::uint32_t, wl_surface* s) {
                    auto* self = static_cast<Impl*>(data);
                    if (self->keyboardOn == s) self->keyboardOn = nullptr;
                },
                [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
                    auto* self = static_cast<Impl*>(data);
                    // Key presses count and releases do not. Keys that arrive while the keyboard
                    // is on something other than the popup are dropped.
                    if (state == WL_KEYBOARD_KEY_STATE_PRESSED && self->onPopup(self->keyboardOn) && self->owner->onPopupKey)
                        self->owner->onPopupKey(key);
                },
                [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
                [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
            };
            wl_keyboard_add_listener(keyboard, &keyboardListener, this);
        } else if (!wanted && keyboard) {
            wl_keyboard_destroy(keyboard);
            keyboard = nullptr;
            keyboardOn = nullptr;
        }
    }

    // Otherwise the pointer keeps whatever image the window below gave it (a text cursor, say).
    void setArrow(wl_pointer* pointer, std::uint32_t serial) {
        if (!cursorTheme) {
            const char* size = std::getenv("XCURSOR_SIZE");
            // An unset, non-numeric or non-positive size falls back to 24: "32" gives 32, while
            // "abc" reads as 0 and gives 24.
            const int pixels = size && std::atoi(size) > 0 ? std::atoi(size) : 24;
            cursorTheme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), pixels, shm);
            if (!cursorTheme) return;
        }
        wl_cursor* arrow = wl_cursor_theme_get_cursor(cursorTheme, "left_ptr");
        if (!arrow) arrow = wl_cursor_theme_get_cursor(cursorTheme, "default");
        if (!arrow || arrow->image_count == 0) return;
        wl_cursor_image* image = arrow->images[0];
        // The buffer belongs to the cursor theme, so it is not destroyed here and the theme must
        // outlive its use.
        wl_buffer* buffer = wl_cursor_image_get_buffer(image);
        if (!buffer) return;
        if (!cursorSurface) cursorSurface = wl_compositor_create_surface(compositor);
        wl_surface_attach(cursorSurface, buffer, 0, 0);
        wl_surface_damage(cursorSurface, 0, 0, int(image->width), int(image->height));
        wl_surface_commit(cursorSurface);
        wl_pointer_set_cursor(pointer, serial, cursorSurface, int(image->hotspot_x), int(image->hotspot_y));
    }

    // A seat is optional: without one the control is shown but gets no input. The pointer and
    // keyboard are made later, in the capabilities event.
    void bindSeat() {
        seat = static_cast<wl_seat*>(connection->bind(&wl_seat_interface, 5));
        if (!seat) return;
        static const wl_seat_listener seatListener = {
            [](void* data, wl_seat*, std::uint32_t caps) {
                auto* self = static_cast<Impl*>(data);
                self->bindPointer(caps & WL_SEAT_CAPABILITY_POINTER);
                self->bindKeyboard(caps & WL_SEAT_CAPABILITY_KEYBOARD);
            },
            [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(seat, &seatListener, this);
    }

    void bindWmBase() {
        wmBase = static_cast<xdg_wm_base*>(connection->bind(&xdg_wm_base_interface, 2));
        if (!wmBase) return;
        // A compositor may take a client that leaves pings unanswered for hung.
        static const xdg_wm_base_listener pong = {
            [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
        };
        xdg_wm_base_add_listener(wmBase, &pong, this);
    }

    // Receives globals of every kind, at startup and later, and picks out the outputs.
    void addOutput(const WaylandConnection::Global& global) {
        if (global.interface != wl_output_interface.name) return;
        auto o = std::make_unique<Output>();
        o->impl = this;
        o->name = global.name;
        o->output = static_cast<wl_output*>(connection->bind(global, &wl_output_interface, 2));
        static const wl_output_listener outputListener = {
            [](void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
               const char*, std::int32_t transform) {
                // Odd transforms are the quarter turns: 1 and 3 are 90° and 270°, 5 and 7 the same
                // flipped. Width and height swap for these.
                static_cast<Output*>(data)->rotated = transform % 2 == 1;  // 90° and 270°, flipped or not
            },
            [](void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
                // Modes that are merely available are skipped, as they would overwrite the size in
                // use.
                if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
                static_cast<Output*>(data)->modeWidth = w;
                static_cast<Output*>(data)->modeHeight = h;
            },
            [](void* data, wl_output*) { static_cast<Output*>(data)->impl->scaleMayHaveChanged(); },
            [](void* data, wl_output*, std::int32_t scale) { static_cast<Output*>(data)->scale = std::max(1, scale); },
            [](void*, wl_output*, const char*) {},
            [](void*, wl_output*, const char*) {},
        };
        wl_output_add_listener(o->output, &outputListener, o.get());
        outputs.push_back(std::move(o));
    }

    // Called for removed globals of any kind; a number that matches no output does nothing. The
    // entered output is cleared before the object is destroyed, so no dangling pointer is left to
    // compare with.
    void removeOutput(std::uint32_t name) {
        for (auto it = outputs.begin(); it != outputs.end(); ++it) {
            if ((*it)->name != name) continue;
            if (enteredOutput == (*it)->output) enteredOutput = nullptr;
            wl_output_destroy((*it)->output);
            outputs.erase(it);
            return;
        }
    }
};

// Asks over a connection of its own, which closes on return, so the answer costs no surface and
// leaves nothing behind.
bool LayerSurface::compositorOffersLayerShell() {
    if (!std::getenv("WAYLAND_DISPLAY")) return false;
    auto connection = WaylandConnection::connect();
    return connection && connection->global(zwlr_layer_shell_v1_interface.name);
}

// Does not throw: after a failure the object exists with error() set and connected() false. The
// seat and xdg_wm_base may be missing, but the compositor, shared memory and layer shell are
// required. No surface is made until show().
LayerSurface::LayerSurface(int width, int height) : d(std::make_unique<Impl>()) {
    d->owner = this;
    d->canvas.width = width;
    d->canvas.height = height;
    WaylandConnection::Failure why = WaylandConnection::Failure::none;
    d->connection = WaylandConnection::connect({}, &why);
    if (!d->connection) {
        d->fail(why == WaylandConnection::Failure::noCompositor ? "Cannot connect to the Wayland compositor."
                                                                : "The Wayland compositor did not answer.");
        return;
    }
    d->display = d->connection->display();
    WaylandConnection& c = *d->connection;
    d->compositor = static_cast<wl_compositor*>(c.bind(&wl_compositor_interface, 4));
    d->shm = static_cast<wl_shm*>(c.bind(&wl_shm_interface, 1));
    d->layerShell = static_cast<zwlr_layer_shell_v1*>(c.bind(&zwlr_layer_shell_v1_interface, 3));
    d->bindWmBase();
    d->bindSeat();
    for (const auto& g : c.globals()) d->addOutput(g);
    c.onGlobalAdded = [impl = d.get()](const WaylandConnection::Global& g) { impl->addOutput(g); };
    c.onGlobalRemoved = [impl = d.get()](std::uint32_t name) { impl->removeOutput(name); };
    // What the bound globals announce: the outputs' modes, the seat's pointer.
    if (!c.roundtrip()) {
        d->fail("The Wayland compositor did not answer.");
        return;
    }
    if (!d->compositor || !d->shm || !d->layerShell) {
        d->fail("The Wayland compositor offers no layer surfaces (zwlr_layer_shell_v1).");
        return;
    }
}

// Everything made from the connection is destroyed before the connection itself, with a flush in
// between so that the requests are sent.
LayerSurface::~LayerSurface() {
    if (!d->connection) return;
    // These hold a raw pointer to the Impl, so they are cut off before anything is taken down.
    d->connection->onGlobalAdded = nullptr;
    d->connection->onGlobalRemoved = nullptr;
    // Closed first so that destroySurface() finds no popup and does not call the owner's
    // onPopupDone during destruction.
    d->destroyPopup();
    d->destroySurface();
    // Done by hand because the canvas's own destructor runs with the Impl, after the connection
    // has been reset below.
    d->canvas.free();
    if (d->cursorSurface) wl_surface_destroy(d->cursorSurface);
    if (d->cursorTheme) wl_cursor_theme_destroy(d->cursorTheme);
    if (d->pointer) wl_pointer_destroy(d->pointer);
    if (d->keyboard) wl_keyboard_destroy(d->keyboard);
    if (d->seat) wl_seat_destroy(d->seat);
    for (auto& o : d->outputs) wl_output_destroy(o->output);
    if (d->wmBase) xdg_wm_base_destroy(d->wmBase);
    if (d->layerShell) zwlr_layer_shell_v1_destroy(d->layerShell);
    if (d->shm) wl_shm_destroy(d->shm);
    if (d->compositor) wl_compositor_destroy(d->compositor);
    d->flush();
    d->connection.reset();
}

bool LayerSurface::connected() const { return d->error.empty() && !d->broken(); }
const std::string& LayerSurface::error() const { return d->error; }
int LayerSurface::fd() const { return d->connection ? d->connection->fd() : -1; }
int LayerSurface::width() const { return d->canvas.width; }
int LayerSurface::height() const { return d->canvas.height; }

// To be called when fd() is readable. The listeners, and through them the owner's callbacks, run
// from here.
void LayerSurface::dispatch() {
    if (!d->connection) return;
    if (d->broken() || !d->connection->dispatch()) return d->lost();
}

// The new place is stored even without a surface, and createSurface() applies it later. Committing
// with no new buffer moves the surface and keeps its present picture.
void LayerSurface::setPlacement(const Placement& placement) {
    if (placement == d->placement) return;
    d->placement = placement;
    if (!d->layer || !connected()) return;
    d->applyPlacement();
    wl_surface_commit(d->surface);
    d->flush();
}

const LayerSurface::Placement& LayerSurface::placement() const { return d->placement; }

// Nothing is visible yet on return: the picture appears after onConfigured and the first committed
// frame. A second call while the surface exists changes nothing.
void LayerSurface::show() {
    d->wantShown = true;
    if (d->surface || !connected()) return;
    d->createSurface();
}

void LayerSurface::hide() {
    // Cleared before the early return, so shown() reflects the wish even when the connection is
    // gone.
    d->wantShown = false;
    if (!d->surface || !connected()) return;
    d->destroySurface();
    d->flush();
}

bool LayerSurface::shown() const { return d->wantShown; }
bool LayerSurface::mapped() const { return d->mappedNow; }

// In points and as the user sees the screen: a 3840 by 2160 mode turned by 90° at scale 2 gives
// 2160 / 2 = 1080 wide and 3840 / 2 = 1920 high.
int LayerSurface::outputWidth() const {
    const Output* o = d->currentOutput();
    return o ? (o->rotated ? o->modeHeight : o->modeWidth) / o->scale : 0;
}

int LayerSurface::outputHeight() const {
    const Output* o = d->currentOutput();
    return o ? (o->rotated ? o->modeWidth : o->modeHeight) / o->scale : 0;
}

int LayerSurface::scale() const { return d->wantedScale(); }

// Attaching a buffer before the first configure is a protocol error that would end the connection,
// hence the check on `configured`.
std::uint32_t* LayerSurface::beginFrame() {
    if (!d->configured || !connected()) return nullptr;
    return d->beginFrame(d->canvas);
}

// Does nothing unless beginFrame() returned pixels that are still waiting. The first successful
// commit is what makes mapped() true.
void LayerSurface::commitFrame() {
    if (!connected() || !d->canvas.commit(d->surface)) return;
    d->mappedNow = true;
    d->flush();
}

bool LayerSurface::openPopup(const PopupPlacement& placement) { return connected() && d->openPopup(placement); }

// Does not call onPopupDone, since the owner itself asked. The local state is cleared even on a
// lost connection; just the flush is left out.
void LayerSurface::closePopup() {
    if (!d->popup) return;
    d->destroyPopup();
    if (connected()) d->flush();
}

bool LayerSurface::popupOpen() const { return d->popup != nullptr; }
bool LayerSurface::popupMapped() const { return d->popup && d->popup->mapped; }
int LayerSurface::popupX() const { return d->popup ? d->popup->x : 0; }
int LayerSurface::popupY() const { return d->popup ? d->popup->y : 0; }
int LayerSurface::popupWidth() const { return d->popup ? d->popup->canvas.width : 0; }
int LayerSurface::popupHeight() const { return d->popup ? d->popup->canvas.height : 0; }

std::uint32_t* LayerSurface::beginPopupFrame() {
    if (!d->popup || !d->popup->configured || !connected()) return nullptr;
    return d->beginFrame(d->popup->canvas);
}

// Works like commitFrame() on the popup's own canvas, so the two surfaces can be redrawn
// independently of each other.
void LayerSurface::commitPopupFrame() {
    if (!d->popup || !connected() || !d->popup->canvas.commit(d->popup->surface)) return;
    d->popup->mapped = true;
    d->flush();
}

}  // namespace tarnwick::wayland
