#include "pill/wayland/LayerSurface.h"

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

namespace tarnwick::wayland {

namespace {

struct Output {
    LayerSurface::Impl* impl = nullptr;
    wl_output* output = nullptr;
    std::uint32_t name = 0;
    int modeWidth = 0, modeHeight = 0, scale = 1;
    bool rotated = false;
};

struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;  // the compositor may still read it
};

}  // namespace

struct LayerSurface::Impl {
    LayerSurface* owner = nullptr;
    int width = 0, height = 0;
    std::string error;

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;

    // The pointer's image over the control: the theme's arrow.
    wl_cursor_theme* cursorTheme = nullptr;
    wl_surface* cursorSurface = nullptr;

    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_output* enteredOutput = nullptr;
    bool wantShown = false, configured = false, mappedNow = false;
    Placement placement;

    // Both buffers live in one shared-memory file.
    void* memory = MAP_FAILED;
    std::size_t memorySize = 0;
    Buffer buffers[2];
    int bufferScale = 0;  // 0: no buffers yet
    Buffer* drawing = nullptr;

    bool broken() const { return !display || wl_display_get_error(display) != 0; }

    void fail(const std::string& why) {
        if (error.empty()) error = why;
    }

    void lost() {
        fail("The connection to the Wayland compositor broke.");
        if (owner->onLost) owner->onLost();
    }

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

    void freeBuffers() {
        for (Buffer& b : buffers) {
            if (b.buffer) wl_buffer_destroy(b.buffer);
            b = Buffer{};
        }
        if (memory != MAP_FAILED) munmap(memory, memorySize);
        memory = MAP_FAILED;
        bufferScale = 0;
    }

    bool makeBuffers(int scale) {
        freeBuffers();
        const int w = width * scale, h = height * scale, stride = w * 4;
        memorySize = std::size_t(stride) * h * 2;
        const int fd = memfd_create("tarnwick-control", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(memorySize)) != 0) {
            if (fd >= 0) close(fd);
            fail(std::string("No shared memory for the floating control: ") + std::strerror(errno));
            return false;
        }
        memory = mmap(nullptr, memorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            fail(std::string("No shared memory for the floating control: ") + std::strerror(errno));
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int(memorySize));
        static const wl_buffer_listener released = {
            [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; },
        };
        for (int i = 0; i < 2; ++i) {
            Buffer& b = buffers[i];
            b.pixels = reinterpret_cast<std::uint32_t*>(static_cast<char*>(memory) + std::size_t(i) * stride * h);
            b.buffer = wl_shm_pool_create_buffer(pool, i * stride * h, w, h, stride, WL_SHM_FORMAT_ARGB8888);
            wl_buffer_add_listener(b.buffer, &released, &b);
        }
        wl_shm_pool_destroy(pool);
        close(fd);
        bufferScale = scale;
        return true;
    }

    // After the surface moved to another output, or its output's scale changed.
    void scaleMayHaveChanged() {
        if (configured && bufferScale != 0 && wantedScale() != bufferScale && owner->onConfigured) owner->onConfigured();
    }

    void applyPlacement() {
        if (!layer) return;
        if (placement.centred) {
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
                if (self->enteredOutput == output) self->enteredOutput = nullptr;
            },
        };
        wl_surface_add_listener(surface, &surfaceListener, this);
        layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                      "tarnwick");
        static const zwlr_layer_surface_v1_listener layerListener = {
            [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
                auto* self = static_cast<Impl*>(data);
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                self->configured = true;
                if (self->owner->onConfigured) self->owner->onConfigured();
            },
            [](void* data, zwlr_layer_surface_v1*) {
                // The output went away: start over on whichever output the compositor picks.
                auto* self = static_cast<Impl*>(data);
                self->destroySurface();
                if (self->wantShown) self->createSurface();
            },
        };
        zwlr_layer_surface_v1_add_listener(layer, &layerListener, this);
        zwlr_layer_surface_v1_set_size(layer, std::uint32_t(width), std::uint32_t(height));
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        applyPlacement();
        wl_surface_commit(surface);  // no buffer yet: asks for the first configure
        wl_display_flush(display);
    }

    void destroySurface() {
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (surface) wl_surface_destroy(surface);
        layer = nullptr;
        surface = nullptr;
        enteredOutput = nullptr;
        configured = mappedNow = false;
        drawing = nullptr;
    }

    void bindPointer(bool wanted) {
        if (wanted && !pointer) {
            pointer = wl_seat_get_pointer(seat);
            static const wl_pointer_listener pointerListener = {
                [](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
                    auto* self = static_cast<Impl*>(data);
                    if (s != self->surface) return;
                    self->setArrow(pointer, serial);
                    if (self->owner->onPointerEnter)
                        self->owner->onPointerEnter(wl_fixed_to_double(x), wl_fixed_to_double(y));
                },
                [](void* data, wl_pointer*, std::uint32_t, wl_surface* s) {
                    auto* self = static_cast<Impl*>(data);
                    if (s != self->surface || !self->owner->onPointerLeave) return;
                    self->owner->onPointerLeave();
                },
                [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
                    auto* self = static_cast<Impl*>(data);
                    if (self->owner->onPointerMotion)
                        self->owner->onPointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y));
                },
                [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
                    auto* self = static_cast<Impl*>(data);
                    if (self->owner->onPointerButton)
                        self->owner->onPointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED);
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
        }
    }

    // Otherwise the pointer keeps whatever image the window below gave it (a text cursor, say).
    void setArrow(wl_pointer* pointer, std::uint32_t serial) {
        if (!cursorTheme) {
            const char* size = std::getenv("XCURSOR_SIZE");
            const int pixels = size && std::atoi(size) > 0 ? std::atoi(size) : 24;
            cursorTheme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), pixels, shm);
            if (!cursorTheme) return;
        }
        wl_cursor* arrow = wl_cursor_theme_get_cursor(cursorTheme, "left_ptr");
        if (!arrow) arrow = wl_cursor_theme_get_cursor(cursorTheme, "default");
        if (!arrow || arrow->image_count == 0) return;
        wl_cursor_image* image = arrow->images[0];
        wl_buffer* buffer = wl_cursor_image_get_buffer(image);
        if (!buffer) return;
        if (!cursorSurface) cursorSurface = wl_compositor_create_surface(compositor);
        wl_surface_attach(cursorSurface, buffer, 0, 0);
        wl_surface_damage(cursorSurface, 0, 0, int(image->width), int(image->height));
        wl_surface_commit(cursorSurface);
        wl_pointer_set_cursor(pointer, serial, cursorSurface, int(image->hotspot_x), int(image->hotspot_y));
    }

    void global(std::uint32_t name, const char* interface, std::uint32_t version) {
        const std::string iface = interface;
        if (iface == wl_compositor_interface.name) {
            compositor = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
        } else if (iface == wl_shm_interface.name) {
            shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (iface == zwlr_layer_shell_v1_interface.name) {
            layerShell = static_cast<zwlr_layer_shell_v1*>(
                wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 3u)));
        } else if (iface == wl_seat_interface.name && !seat) {
            seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
            static const wl_seat_listener seatListener = {
                [](void* data, wl_seat*, std::uint32_t caps) {
                    static_cast<Impl*>(data)->bindPointer(caps & WL_SEAT_CAPABILITY_POINTER);
                },
                [](void*, wl_seat*, const char*) {},
            };
            wl_seat_add_listener(seat, &seatListener, this);
        } else if (iface == wl_output_interface.name) {
            auto o = std::make_unique<Output>();
            o->impl = this;
            o->name = name;
            o->output =
                static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
            static const wl_output_listener outputListener = {
                [](void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const char*,
                   const char*, std::int32_t transform) {
                    static_cast<Output*>(data)->rotated = transform % 2 == 1;  // 90° and 270°, flipped or not
                },
                [](void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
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
    }

    void globalRemoved(std::uint32_t name) {
        for (auto it = outputs.begin(); it != outputs.end(); ++it) {
            if ((*it)->name != name) continue;
            if (enteredOutput == (*it)->output) enteredOutput = nullptr;
            wl_output_destroy((*it)->output);
            outputs.erase(it);
            return;
        }
    }
};

bool LayerSurface::compositorOffersLayerShell() {
    if (!std::getenv("WAYLAND_DISPLAY")) return false;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return false;
    wl_registry* registry = wl_display_get_registry(display);
    bool offered = false;
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
            if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) *static_cast<bool*>(data) = true;
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry_add_listener(registry, &listener, &offered);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && offered;
}

LayerSurface::LayerSurface(int width, int height) : d(std::make_unique<Impl>()) {
    d->owner = this;
    d->width = width;
    d->height = height;
    d->display = wl_display_connect(nullptr);
    if (!d->display) {
        d->fail("Cannot connect to the Wayland compositor.");
        return;
    }
    d->registry = wl_display_get_registry(d->display);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
            static_cast<Impl*>(data)->global(name, interface, version);
        },
        [](void* data, wl_registry*, std::uint32_t name) { static_cast<Impl*>(data)->globalRemoved(name); },
    };
    wl_registry_add_listener(d->registry, &listener, d.get());
    // Once for the globals, once more for what they announce (outputs' modes, the seat).
    if (wl_display_roundtrip(d->display) < 0 || wl_display_roundtrip(d->display) < 0) {
        d->fail("The Wayland compositor did not answer.");
        return;
    }
    if (!d->compositor || !d->shm || !d->layerShell) {
        d->fail("The Wayland compositor offers no layer surfaces (zwlr_layer_shell_v1).");
        return;
    }
}

LayerSurface::~LayerSurface() {
    if (!d->display) return;
    d->destroySurface();
    d->freeBuffers();
    if (d->cursorSurface) wl_surface_destroy(d->cursorSurface);
    if (d->cursorTheme) wl_cursor_theme_destroy(d->cursorTheme);
    if (d->pointer) wl_pointer_destroy(d->pointer);
    if (d->seat) wl_seat_destroy(d->seat);
    for (auto& o : d->outputs) wl_output_destroy(o->output);
    if (d->layerShell) zwlr_layer_shell_v1_destroy(d->layerShell);
    if (d->shm) wl_shm_destroy(d->shm);
    if (d->compositor) wl_compositor_destroy(d->compositor);
    if (d->registry) wl_registry_destroy(d->registry);
    wl_display_flush(d->display);
    wl_display_disconnect(d->display);
}

bool LayerSurface::connected() const { return d->error.empty() && !d->broken(); }
const std::string& LayerSurface::error() const { return d->error; }
int LayerSurface::fd() const { return d->display ? wl_display_get_fd(d->display) : -1; }
int LayerSurface::width() const { return d->width; }
int LayerSurface::height() const { return d->height; }

void LayerSurface::dispatch() {
    if (!d->display) return;
    if (d->broken()) return d->lost();
    // Whatever an earlier round trip queued first, then what arrived on the socket.
    while (wl_display_prepare_read(d->display) != 0) {
        if (wl_display_dispatch_pending(d->display) < 0) return d->lost();
    }
    wl_display_flush(d->display);
    if (wl_display_read_events(d->display) < 0 || wl_display_dispatch_pending(d->display) < 0) return d->lost();
    wl_display_flush(d->display);
}

void LayerSurface::setPlacement(const Placement& placement) {
    if (placement == d->placement) return;
    d->placement = placement;
    if (!d->layer || !connected()) return;
    d->applyPlacement();
    wl_surface_commit(d->surface);
    wl_display_flush(d->display);
}

const LayerSurface::Placement& LayerSurface::placement() const { return d->placement; }

void LayerSurface::show() {
    d->wantShown = true;
    if (d->surface || !connected()) return;
    d->createSurface();
}

void LayerSurface::hide() {
    d->wantShown = false;
    if (!d->surface || !connected()) return;
    d->destroySurface();
    wl_display_flush(d->display);
}

bool LayerSurface::shown() const { return d->wantShown; }
bool LayerSurface::mapped() const { return d->mappedNow; }

int LayerSurface::outputWidth() const {
    const Output* o = d->currentOutput();
    return o ? (o->rotated ? o->modeHeight : o->modeWidth) / o->scale : 0;
}

int LayerSurface::outputHeight() const {
    const Output* o = d->currentOutput();
    return o ? (o->rotated ? o->modeWidth : o->modeHeight) / o->scale : 0;
}

int LayerSurface::scale() const { return d->wantedScale(); }

std::uint32_t* LayerSurface::beginFrame() {
    if (!d->configured || !connected()) return nullptr;
    if (d->bufferScale != d->wantedScale() && !d->makeBuffers(d->wantedScale())) return nullptr;
    for (Buffer& b : d->buffers) {
        if (!b.busy) {
            d->drawing = &b;
            return b.pixels;
        }
    }
    return nullptr;
}

void LayerSurface::commitFrame() {
    Buffer* b = d->drawing;
    d->drawing = nullptr;
    if (!b || !d->surface || !connected()) return;
    b->busy = true;
    wl_surface_set_buffer_scale(d->surface, d->bufferScale);
    wl_surface_attach(d->surface, b->buffer, 0, 0);
    wl_surface_damage(d->surface, 0, 0, d->width, d->height);
    wl_surface_commit(d->surface);
    d->mappedNow = true;
    wl_display_flush(d->display);
}

}  // namespace tarnwick::wayland
