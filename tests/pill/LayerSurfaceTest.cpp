// The layer-surface control when the compositor is not what it should be: none at all, one that
// hangs up at once, one without layer surfaces. Each time a clear message, no crash, and the
// control stays usable as an object (the program then falls back to the ordinary panel).
#include "QtApp.h"
#include "fakes/Fakes.h"
#include "pill/PillView.h"
#include "pill/wayland/LayerShellPanel.h"
#include "pill/wayland/LayerSurface.h"
#include "store/Defaults.h"

#include <gtest/gtest.h>

#include <wayland-server.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick {
namespace {

// A compositor on the other end of a socket pair, offering only what `offer` names, served on
// a thread of its own. The client finds it through WAYLAND_SOCKET.
class FakeCompositor {
public:
    enum class Offer { nothing, compositorAndShm, hangUp };
    explicit FakeCompositor(Offer offer) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        setenv("WAYLAND_SOCKET", std::to_string(fds[1]).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // The client end must survive exec-less use: libwayland takes it over from the variable.
        fcntl(fds[1], F_SETFD, 0);
        if (offer == Offer::hangUp) {
            close(fds[0]);
            return;
        }
        display_ = wl_display_create();
        if (offer == Offer::compositorAndShm) {
            wl_global_create(display_, &wl_compositor_interface, 4, nullptr, bindNothing);
            wl_display_init_shm(display_);
        }
        wl_client_create(display_, fds[0]);
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~FakeCompositor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) {
            // Destroying the display leaves its clients behind: they go first.
            wl_display_destroy_clients(display_);
            wl_display_destroy(display_);
        }
        unsetenv("WAYLAND_SOCKET");
    }

private:
    static void bindNothing(wl_client* client, void*, uint32_t version, uint32_t id) {
        wl_resource_create(client, &wl_compositor_interface, int(version), id);
    }
    wl_display* display_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

struct LayerSurfaceTest : ::testing::Test {
    void SetUp() override {
        testing::qtApp("offscreen");
        if (const char* d = std::getenv("WAYLAND_DISPLAY")) savedDisplay = d;
        home = std::make_unique<testing::TempHome>();
        defaults = std::make_unique<Defaults>();
    }
    void TearDown() override {
        if (savedDisplay) setenv("WAYLAND_DISPLAY", savedDisplay->c_str(), 1);
    }
    std::optional<std::string> savedDisplay;
    std::unique_ptr<testing::TempHome> home;
    std::unique_ptr<Defaults> defaults;
};

TEST_F(LayerSurfaceTest, WithoutAWaylandSessionNothingIsOffered) {
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(LayerShellPanel::available());
}

TEST_F(LayerSurfaceTest, EveryBrokenCompositorGivesAClearMessageAndAHarmlessControl) {
    struct Case {
        const char* name;
        std::optional<FakeCompositor::Offer> offer;  // none: nothing listens where WAYLAND_DISPLAY points
        const char* message;
    };
    const Case cases[] = {
        {"no compositor", std::nullopt, "Cannot connect to the Wayland compositor."},
        {"hangs up", FakeCompositor::Offer::hangUp, "The Wayland compositor did not answer."},
        {"offers nothing", FakeCompositor::Offer::nothing,
         "The Wayland compositor offers no layer surfaces (zwlr_layer_shell_v1)."},
        {"no layer shell", FakeCompositor::Offer::compositorAndShm,
         "The Wayland compositor offers no layer surfaces (zwlr_layer_shell_v1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeCompositor> compositor;
        if (c.offer) {
            compositor.emplace(*c.offer);
        } else {
            setenv("WAYLAND_DISPLAY", (home->root() / "nobody-listens").c_str(), 1);
        }
        LayerShellPanel panel(*defaults);
        EXPECT_FALSE(panel.connected());
        EXPECT_EQ(panel.error().toStdString(), c.message);
        // Still an object the program can drive: nothing happens, nothing breaks.
        int toggles = 0;
        panel.view()->onToggle = [&] { ++toggles; };
        PillState listening;
        listening.phase = PillState::Phase::listening;
        panel.setState(listening);
        panel.applyStyle(PillStyle::hidden);
        panel.applyStyle(PillStyle::bar);
        QCoreApplication::processEvents();
        EXPECT_FALSE(panel.mapped());
        EXPECT_EQ(panel.framesPresented(), 0);
        EXPECT_FALSE(defaults->contains("pillX")) << "nothing written";
    }
}

}  // namespace
}  // namespace tarnwick
