#pragma once
// A small surface on the compositor's overlay layer: what the floating control needs from a
// wlroots-style compositor (zwlr_layer_shell_v1). It never asks for the keyboard and pushes no
// window aside. Pixels come from its owner through two shared-memory buffers (premultiplied
// ARGB, so the corners stay see-through); pointer input goes back through callbacks. It can
// open one popup beside itself (an xdg_popup whose parent is the layer surface: the control's
// menu), drawn by the owner the same way. No Qt here: the owner runs dispatch() when fd() is
// readable.
//
// The connection is a WaylandConnection of its own (the globals and their binding come from
// there), but unlike the other adapters' it has no dispatch thread: these events drive widgets,
// which live on the main thread, so the owner dispatches them from its event loop. The
// surfaces are not Qt's either: Qt draws nothing on this connection, and a Qt window cannot be
// the child of a surface Qt does not know, which is why the popup is ours as well.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick::wayland {

class LayerSurface {
public:
    // Whether the compositor the environment names (WAYLAND_DISPLAY) offers layer surfaces.
    static bool compositorOffersLayerShell();

    // Connects to the compositor the environment names; see error() when it fails.
    LayerSurface(int width, int height);
    ~LayerSurface();
    LayerSurface(const LayerSurface&) = delete;
    LayerSurface& operator=(const LayerSurface&) = delete;

    bool connected() const;  // false when the connection failed or broke
    const std::string& error() const;
    int fd() const;
    // Reads and handles what the compositor sent. Call when fd() is readable.
    void dispatch();

    // Where the surface goes on its output. Centred: bottom centre, `bottomGap` above whatever
    // the compositor keeps free there (a bar). Otherwise the top-left corner at x,y of the output.
    struct Placement {
        bool centred = true;
        int bottomGap = 0;
        int x = 0, y = 0;
        bool operator==(const Placement&) const = default;
    };
    void setPlacement(const Placement& placement);
    const Placement& placement() const;

    // Mapping happens with the first frame drawn after the compositor's first configure.
    void show();
    void hide();
    bool shown() const;   // asked to show
    bool mapped() const;  // a frame is on screen
    // Logical size of the output the surface is on (or the first one); 0×0 when unknown.
    int outputWidth() const;
    int outputHeight() const;

    // Pixels per point of the output the surface is on: frames are drawn that much larger.
    int scale() const;
    // A free buffer to draw the next frame in (width×height times scale() squared, rows of
    // width×scale() pixels, premultiplied ARGB32 in native byte order), or nullptr while the
    // compositor still reads both or the surface cannot take a frame yet.
    std::uint32_t* beginFrame();
    void commitFrame();  // shows what was drawn in the buffer beginFrame() returned
    int width() const;
    int height() const;

    // The popup: `width`×`height` points, below the area `anchor` of the surface (its left
    // edge at the anchor's right), else flipped above or slid by the compositor to stay on the
    // output. It takes the pointer (clicks elsewhere close it: onPopupDone) from the last button
    // pressed on the surface, which must still be held; whether it gets the keyboard is the
    // compositor's choice (the surface itself never asks for it). False when it can't open:
    // no xdg_wm_base, the surface not shown, or a popup already open.
    struct PopupPlacement {
        int anchorX = 0, anchorY = 0, anchorWidth = 1, anchorHeight = 1;
        int width = 0, height = 0;
    };
    bool openPopup(const PopupPlacement& placement);
    void closePopup();
    bool popupOpen() const;
    bool popupMapped() const;  // a frame of it is on screen
    // Where the compositor put it, relative to the surface's top-left corner.
    int popupX() const;
    int popupY() const;
    // As beginFrame()/commitFrame(), for the popup (popup width×scale() pixels a row).
    std::uint32_t* beginPopupFrame();
    void commitPopupFrame();
    int popupWidth() const;
    int popupHeight() const;

    // A fresh frame is needed: after each configure, and when the scale changed.
    std::function<void()> onConfigured;
    // Pointer over the surface, in surface coordinates.
    std::function<void(double x, double y)> onPointerEnter;
    std::function<void()> onPointerLeave;
    std::function<void(double x, double y)> onPointerMotion;
    // A Linux input button code (BTN_LEFT = 0x110) pressed or released.
    std::function<void(std::uint32_t button, bool pressed)> onPointerButton;
    // The same for the popup: a fresh frame is needed; the pointer over it (in its coordinates),
    // gone from it, a button; a key (Linux input code, KEY_ESC = 1) when it has the keyboard.
    std::function<void()> onPopupConfigured;
    std::function<void(double x, double y)> onPopupPointerMotion;
    std::function<void()> onPopupPointerLeave;
    std::function<void(std::uint32_t button, bool pressed)> onPopupPointerButton;
    std::function<void(std::uint32_t key)> onPopupKey;
    // The compositor closed the popup (a click outside it, another grab): it is gone already.
    std::function<void()> onPopupDone;
    // The connection broke (compositor gone, protocol error).
    std::function<void()> onLost;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace tarnwick::wayland
