// The floating control on a real Wayland compositor (the headless sway of scripts/test-services):
// a layer surface on the overlay layer that shows above a fullscreen editor with see-through
// corners, never takes the keyboard focus from it, answers clicks and drags from a virtual
// pointer, remembers where it was dragged to, repaints when the state changes, and opens its
// own menu on a right click (a popup of the layer surface) without taking the focus. Also the
// X11 panel run on Qt's Wayland platform, the fallback where layer surfaces are missing.
// Screenshots of the main looks are written under the build folder for review.
#include "QtApp.h"
#include "fakes/Fakes.h"
#include "pill/PillMenu.h"
#include "pill/PillPanel.h"
#include "pill/PillStates.h"
#include "pill/PillView.h"
#include "pill/VirtualPointer.h"
#include "pill/wayland/LayerShellPanel.h"
#include "pill/x11/X11Desktop.h"
#include "store/Defaults.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace tarnwick {
namespace {

using Phase = PillState::Phase;
using testing::VirtualPointer;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs Qt's event loop until the condition holds; the limit only keeps a broken run from hanging.
bool waitUntil(const std::function<bool()>& condition, int limitMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for a while, for checks that nothing happens.
void pumpFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("SWAYSOCK", env("TARNWICK_TEST_SWAYSOCK"));
    e.insert("WAYLAND_DISPLAY", env("TARNWICK_TEST_WAYLAND_DISPLAY"));
    p.setProcessEnvironment(e);
    p.start(program, args);
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// The app_id of the window sway gives the keyboard to (empty when none).
QString focusedAppId() {
    std::function<QString(const QJsonObject&)> find = [&](const QJsonObject& node) -> QString {
        if (node.value("focused").toBool()) return node.value("app_id").toString();
        for (const char* key : {"nodes", "floating_nodes"})
            for (const auto& child : node.value(key).toArray())
                if (QString id = find(child.toObject()); !id.isEmpty()) return id;
        return {};
    };
    return find(QJsonDocument::fromJson(run("swaymsg", {"-r", "-t", "get_tree"})).object());
}

QImage screenshot() {
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    run("grim", {path});
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

void keep(const QImage& image, const QString& name) {
    QDir().mkpath(TARNWICK_SCREENSHOT_DIR);
    image.save(QString(TARNWICK_SCREENSHOT_DIR) + "/" + name + ".png");
}

// Nothing moves and the last change is on screen. (A busy machine can leave a frame's time
// between two steps of an animation, so painting alone may pause before the end.)
bool settled(const LayerShellPanel& panel) { return !panel.painting() && !panel.view()->animating(); }

bool dark(QRgb c) { return qRed(c) < 70 && qGreen(c) < 70 && qBlue(c) < 70; }

struct PillWaylandTest : ::testing::Test {
    void SetUp() override {
        if (!std::getenv("TARNWICK_TEST_WAYLAND")) GTEST_SKIP() << "needs the test desktop's Wayland compositor";
        // Everything in this program, Qt included, talks to the test compositor.
        setenv("WAYLAND_DISPLAY", env("TARNWICK_TEST_WAYLAND_DISPLAY"), 1);
        testing::qtApp("wayland");
        home = std::make_unique<testing::TempHome>();
        defaults = std::make_unique<Defaults>();
        startEditor();
    }
    void TearDown() override {
        if (scaled) run("swaymsg", {"output HEADLESS-1 scale 1"});
        if (editor) {
            editor->kill();
            editor->waitForFinished(10000);
        }
    }

    void startEditor() {
        editor = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QT_QPA_PLATFORM", "wayland");
        e.insert("WAYLAND_DISPLAY", env("TARNWICK_TEST_WAYLAND_DISPLAY"));
        e.remove("DISPLAY");
        editor->setProcessEnvironment(e);
        editor->start(QString(TARNWICK_BIN_DIR) + "/tarnwick-test-editor", {"--text", "typing here"});
        ASSERT_TRUE(editor->waitForStarted(30000));
        ASSERT_TRUE(waitUntil([&] { return focusedAppId() == "tarnwick-test-editor"; })) << "the editor never got the focus";
        // Fullscreen: only the overlay layer shows above it.
        run("swaymsg", {"[app_id=tarnwick-test-editor] fullscreen enable"});
        ASSERT_TRUE(waitUntil([&] { return !dark(screenshot().pixel(640, 780)); }))
            << "the editor does not cover the screen";
        background = screenshot();
    }

    std::unique_ptr<LayerShellPanel> shownPanel(PillState state = {}) {
        auto panel = std::make_unique<LayerShellPanel>(*defaults);
        EXPECT_TRUE(panel->connected()) << panel->error().toStdString();
        panel->view()->onToggle = [this] { ++toggles; };
        panel->setState(state);
        EXPECT_TRUE(waitUntil([&] { return panel->mapped(); }));
        return panel;
    }

    // Whether the screen shows the panel's last frame where the panel is: its opaque pixels are
    // there (all but a few, which the pointer's image may cover).
    static bool showsFrame(const QImage& shot, const LayerShellPanel& panel) {
        const QImage& frame = panel.lastFrame();
        const int scale = frame.width() / PillView::panelWidth;  // screenshots have the output's pixels
        int opaque = 0, wrong = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb c = frame.pixel(x, y);
                if (qAlpha(c) != 255) continue;
                ++opaque;
                const QPoint at = panel.spot() * scale + QPoint(x, y);
                if (!shot.rect().contains(at) || shot.pixel(at) != c) ++wrong;
            }
        return opaque > 0 && wrong * 50 <= opaque;
    }
    // A screenshot once the compositor shows the panel's last frame.
    static QImage screenshotShowing(const LayerShellPanel& panel) {
        QImage shot;
        EXPECT_TRUE(waitUntil([&] { return showsFrame(shot = screenshot(), panel); })) << "the control is not on screen";
        return shot;
    }
    // A screenshot once nothing but the editor shows in `area` (as in `reference`, or as it
    // was at the start).
    QImage screenshotWithout(QRect area, const QImage* reference = nullptr) {
        const QImage& editorOnly = reference ? *reference : background;
        QImage shot;
        EXPECT_TRUE(waitUntil([&] {
            shot = screenshot();
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (shot.pixel(x, y) != editorOnly.pixel(x, y)) return false;
            return true;
        })) << "something is still drawn there";
        return shot;
    }
    static QRect panelRect(QPoint spot) { return {spot, QSize(PillView::panelWidth, PillView::panelHeight)}; }

    // Whether the screen shows the menu's last frame where the menu is: the frame laid over
    // the editor as it was, within a few levels of rounding, but for a few pixels (the pointer's
    // image may cover some).
    bool showsMenu(const QImage& shot, const LayerShellPanel& panel) const {
        const QImage frame = panel.lastMenuFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (frame.isNull()) return false;
        int drawn = 0, wrong = 0;
        for (int y = 0; y < frame.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            for (int x = 0; x < frame.width(); ++x) {
                const QRgb c = row[x];
                const int a = qAlpha(c);
                if (a == 0) continue;
                ++drawn;
                const QPoint at = panel.menuSpot() + QPoint(x, y);
                if (!shot.rect().contains(at)) {
                    ++wrong;
                    continue;
                }
                const QRgb under = background.pixel(at), seen = shot.pixel(at);
                auto close = [&](int top, int below, int got) { return std::abs(top + below * (255 - a) / 255 - got) <= 3; };
                if (!close(qRed(c), qRed(under), qRed(seen)) || !close(qGreen(c), qGreen(under), qGreen(seen)) ||
                    !close(qBlue(c), qBlue(under), qBlue(seen)))
                    ++wrong;
            }
        }
        return drawn > 0 && wrong * 50 <= drawn;
    }
    QImage screenshotShowingMenu(const LayerShellPanel& panel) {
        QImage shot;
        EXPECT_TRUE(waitUntil([&] { return showsMenu(shot = screenshot(), panel); }))
            << "the menu is not on screen where it should be: " << panel.menuSpot().x() << "," << panel.menuSpot().y();
        return shot;
    }

    std::unique_ptr<testing::TempHome> home;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<QProcess> editor;
    QImage background;
    int toggles = 0;
    bool scaled = false;  // the output's scale was changed: put back afterwards
};

TEST_F(PillWaylandTest, OffersLayerShellOnTheTestCompositor) { EXPECT_TRUE(LayerShellPanel::available()); }

TEST_F(PillWaylandTest, ShowsOnTheOverlayLayerAboveAFullscreenWindowWithSeeThroughCorners) {
    auto panel = shownPanel();
    // Bottom centre of the output by default, clear of the edge.
    EXPECT_EQ(panel->spot(), QPoint((1280 - PillView::panelWidth) / 2, 800 - PillPanel::bottomGap - PillView::panelHeight));
    // Where the drawing is opaque the screen shows exactly it, above the fullscreen editor.
    const QImage shot = screenshotShowing(*panel);
    keep(shot, "wayland-idle");
    // Outside the capsule the buffer is transparent: the editor shows through the panel's corner.
    const QPoint corner = panel->spot() + QPoint(2, 2);
    EXPECT_EQ(panel->lastFrame().pixel(2, 2), 0u);
    EXPECT_EQ(shot.pixel(corner), background.pixel(corner));
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");
}

TEST_F(PillWaylandTest, AClickTogglesAndTheEditorKeepsTheFocus) {
    auto panel = shownPanel();
    VirtualPointer pointer;
    ASSERT_TRUE(pointer.ready()) << "the compositor offers no virtual pointer";
    const QPointF mic = panel->view()->partRect(PillView::Part::micButton).center() + panel->spot();
    pointer.moveTo(mic);
    ASSERT_TRUE(waitUntil([&] { return panel->view()->hover(); })) << "the pointer never reached the control";
    pointer.button(true);
    pointer.button(false);
    ASSERT_TRUE(waitUntil([&] { return toggles == 1; }));
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");
    // The hovered look (the hint) reached the screen as well.
    ASSERT_TRUE(waitUntil([&] { return settled(*panel); }));
    keep(screenshotShowing(*panel), "wayland-hover");
    pointer.moveTo({20, 20});
    EXPECT_TRUE(waitUntil([&] { return !panel->view()->hover(); }));
}

TEST_F(PillWaylandTest, ADragMovesItAndTheSpotIsSavedAndRestored) {
    auto panel = shownPanel();
    VirtualPointer pointer;
    ASSERT_TRUE(pointer.ready());
    const QPoint start = panel->spot();
    const QPointF grip = panel->view()->partRect(PillView::Part::micButton).center() + start;
    pointer.moveTo(grip);
    ASSERT_TRUE(waitUntil([&] { return panel->view()->hover(); }));
    pointer.button(true);
    // In steps, as a hand moves: each one is seen before the next.
    const QPoint by(-300, -400);
    for (int step = 1; step <= 10; ++step) {
        pointer.moveTo(grip + QPointF(by) * step / 10);
        ASSERT_TRUE(waitUntil([&] { return panel->spot() == start + by * step / 10; }))
            << "step " << step << ": control at " << panel->spot().x() << "," << panel->spot().y();
    }
    pointer.button(false);
    const QPoint expected = start + by;
    ASSERT_TRUE(waitUntil([&] { return defaults->contains("pillX"); }));
    EXPECT_EQ(defaults->real("pillX"), expected.x());
    EXPECT_EQ(defaults->real("pillY"), expected.y());
    EXPECT_EQ(toggles, 0) << "a drag is not a click";
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");
    pointer.moveTo({20, 20});  // the pointer's image off the control
    keep(screenshotShowing(*panel), "wayland-dragged");
    screenshotWithout(panelRect(start));  // no longer drawn where it was

    // A dragged spot never leaves the output.
    pointer.moveTo(grip + by);
    ASSERT_TRUE(waitUntil([&] { return panel->view()->hover(); }));
    pointer.button(true);
    pointer.moveTo({1279, 799});
    ASSERT_TRUE(waitUntil([&] { return panel->spot() == QPoint(1280 - PillView::panelWidth, 800 - PillView::panelHeight); }))
        << "control at " << panel->spot().x() << "," << panel->spot().y();
    pointer.button(false);
    ASSERT_TRUE(waitUntil([&] { return defaults->real("pillX") == 1280 - PillView::panelWidth; }));
    EXPECT_EQ(defaults->real("pillY"), 800 - PillView::panelHeight);

    // The next start puts it back there.
    defaults->setReal("pillX", expected.x());
    defaults->setReal("pillY", expected.y());
    panel.reset();
    auto restored = shownPanel();
    EXPECT_EQ(restored->spot(), expected);
    screenshotShowing(*restored);
}

TEST_F(PillWaylandTest, StateChangesRepaintAndIdleDrawsNothing) {
    auto panel = shownPanel();
    screenshotShowing(*panel);

    PillState listening;
    listening.phase = Phase::listening;
    listening.level = 0.6f;
    panel->setState(listening);
    const QImage idleFrame = panel->lastFrame();
    ASSERT_TRUE(waitUntil([&] { return panel->lastFrame() != idleFrame; }));
    // The level bars move with each reading, also when the program hands the state to the view
    // itself.
    for (float level : {0.2f, 0.9f, 0.4f}) {
        listening.level = level;
        panel->view()->setState(listening);
        const int before = panel->framesPresented();
        ASSERT_TRUE(waitUntil([&] { return panel->framesPresented() > before; }));
    }
    keep(screenshotShowing(*panel), "wayland-listening");

    PillState done;
    done.phase = Phase::done;
    done.message = "Pasted";
    panel->setState(done);
    ASSERT_TRUE(waitUntil([&] { return settled(*panel); }));  // the change has settled
    keep(screenshotShowing(*panel), "wayland-done");

    PillState error;
    error.phase = Phase::error;
    error.message = "No microphone";
    panel->setState(error);
    ASSERT_TRUE(waitUntil([&] { return settled(*panel); }));
    keep(screenshotShowing(*panel), "wayland-error");

    // Idle and still: no frame is drawn.
    panel->setState(PillState{});
    ASSERT_TRUE(waitUntil([&] { return settled(*panel); }));
    const int settled = panel->framesPresented();
    pumpFor(500);
    EXPECT_EQ(panel->framesPresented(), settled);
}

TEST_F(PillWaylandTest, TheHiddenStyleUnmapsItAndAnotherStyleShowsItAgain) {
    auto panel = shownPanel();
    screenshotShowing(*panel);
    PillState hidden;
    hidden.pillStyle = PillStyle::hidden;
    panel->setState(hidden);
    EXPECT_FALSE(panel->isVisible());
    screenshotWithout(panelRect(panel->spot()));

    PillState bar;
    bar.pillStyle = PillStyle::bar;
    panel->setState(bar);
    ASSERT_TRUE(waitUntil([&] { return panel->mapped() && settled(*panel); }));
    // The slim bar: orange, at the bottom of the panel.
    ASSERT_TRUE(panel->view()->showSlimBar());
    const QImage shot = screenshotShowing(*panel);
    const QRgb c = shot.pixel(panel->spot() + panel->view()->controlRect().center().toPoint());
    EXPECT_TRUE(qRed(c) > 180 && qBlue(c) < 120);
    keep(shot, "wayland-bar");
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");
}

TEST_F(PillWaylandTest, OnAHighDensityOutputItIsDrawnWithTheOutputsPixels) {
    scaled = true;
    run("swaymsg", {"output HEADLESS-1 scale 2"});
    auto panel = shownPanel();
    // Twice the pixels each way, at the same size in points on the 640×400-point output.
    ASSERT_TRUE(waitUntil([&] { return panel->lastFrame().width() == 2 * PillView::panelWidth; }));
    EXPECT_EQ(panel->lastFrame().height(), 2 * PillView::panelHeight);
    EXPECT_EQ(panel->spot(), QPoint((640 - PillView::panelWidth) / 2, 400 - PillPanel::bottomGap - PillView::panelHeight));
    keep(screenshotShowing(*panel), "wayland-scale-2");
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");
}

// Where the compositor offers no layer surfaces the program falls back to the ordinary panel.
// On Qt's Wayland platform it must run without X11: the X11 calls do nothing there.
TEST_F(PillWaylandTest, TheOrdinaryPanelRunsOnQtsWaylandPlatform) {
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    EXPECT_FALSE(x11::running());
    EXPECT_TRUE(x11::compositorRunning()) << "Wayland always composites";
    run("swaymsg", {"[app_id=tarnwick-test-editor] fullscreen disable"});  // so the window shows
    PillPanel panel(*defaults);
    panel.applyStyle(PillStyle::button);
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    EXPECT_TRUE(panel.translucent());
    // What the user gets: sway floats the fixed-size window in the middle of the screen (a
    // Wayland client cannot place its windows) and, like every new window, gives it the focus.
    keep(screenshot(), "wayland-fallback-window");
    x11::markAsFloatingControl(&panel, true);
    panel.checkCompositor();
    EXPECT_TRUE(panel.translucent());
    PillState listening;
    listening.phase = Phase::listening;
    panel.setState(listening);
    pumpFor(200);
    panel.applyStyle(PillStyle::hidden);
    EXPECT_FALSE(panel.isVisible());
}

constexpr std::size_t historyRow = 5, settingsRow = 6;

TEST_F(PillWaylandTest, ARightClickOpensTheMenuBesideTheControlAndTheEditorKeepsTheFocus) {
    auto panel = shownPanel();
    std::vector<std::size_t> chosen;
    // As the program wires it: the view asks for the menu, the panel draws it.
    panel->view()->onMenu = [&](QPoint) {
        EXPECT_TRUE(panel->popUpMenu(testing::trayMenuItems(), [&](std::size_t i) { chosen.push_back(i); }));
    };
    VirtualPointer pointer;
    ASSERT_TRUE(pointer.ready());
    const QPointF mic = panel->view()->partRect(PillView::Part::micButton).center() + panel->spot();
    QImage beforeMenu;  // the screen just before the menu first opened
    auto openMenu = [&](bool release = true) {
        pointer.moveTo(mic);
        EXPECT_TRUE(waitUntil([&] { return panel->view()->hover(); })) << "the pointer never reached the control";
        if (beforeMenu.isNull()) beforeMenu = screenshot();
        pointer.button(true, VirtualPointer::right);
        if (release) pointer.button(false, VirtualPointer::right);
        return waitUntil([&] { return panel->menuMapped(); });
    };
    auto rowCentre = [&](std::size_t row) {
        return QPointF(panel->menuSpot()) + QRectF(panel->menu()->itemRect(row)).center();
    };
    const QRect output(0, 0, 1280, 800);

    // 1. Right-click: the menu shows beside the control, on the output (above it: the control
    // sits at the bottom), over the fullscreen editor, which keeps the keyboard.
    ASSERT_TRUE(openMenu()) << "no menu after a right click";
    EXPECT_EQ(toggles, 0) << "a right click is no click on the microphone";
    const QRect menuRect(panel->menuSpot(), panel->menu()->size());
    EXPECT_TRUE(output.contains(menuRect)) << "menu at " << menuRect.x() << "," << menuRect.y();
    EXPECT_LE(menuRect.bottom(), panel->spot().y() + PillView::panelHeight);
    keep(screenshotShowingMenu(*panel), "wayland-menu");
    const QImage plain = panel->lastMenuFrame();
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");

    // 2. Over History: highlighted on screen; a click chooses it and closes the menu.
    SCOPED_TRACE("step 2");
    pointer.moveTo(rowCentre(historyRow));
    ASSERT_TRUE(waitUntil([&] { return panel->menu()->highlighted() == int(historyRow); }));
    ASSERT_TRUE(waitUntil([&] { return panel->lastMenuFrame() != plain; })) << "the highlight was never drawn";
    keep(screenshotShowingMenu(*panel), "wayland-menu-history");
    pointer.button(true);
    pointer.button(false);
    ASSERT_TRUE(waitUntil([&] { return !chosen.empty(); })) << "choosing History did nothing";
    EXPECT_EQ(chosen, std::vector<std::size_t>{historyRow});
    EXPECT_FALSE(panel->menuOpen());
    pointer.moveTo({40, 40});  // the pointer's image off where the menu was
    screenshotWithout(menuRect, &beforeMenu);
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");
    EXPECT_EQ(toggles, 0);

    // 3. Opened again, a click elsewhere (on the editor) closes it and chooses nothing.
    SCOPED_TRACE("step 3");
    ASSERT_TRUE(openMenu());
    pointer.moveTo({40, 40});
    pointer.button(true);
    pointer.button(false);
    ASSERT_TRUE(waitUntil([&] { return !panel->menuOpen(); })) << "a click elsewhere left the menu open";
    screenshotWithout(menuRect, &beforeMenu);  // the pointer is at 40,40
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");

    // 4. Press, drag onto Settings, let go: chosen, as in any menu.
    SCOPED_TRACE("step 4");
    ASSERT_TRUE(openMenu(false));
    pointer.moveTo(rowCentre(settingsRow));
    ASSERT_TRUE(waitUntil([&] { return panel->menu()->highlighted() == int(settingsRow); }));
    pointer.button(false, VirtualPointer::right);
    ASSERT_TRUE(waitUntil([&] { return chosen.size() == 2; }));
    EXPECT_EQ(chosen.back(), settingsRow);

    // 5. A click on the control while the menu is open only closes the menu.
    SCOPED_TRACE("step 5");
    ASSERT_TRUE(openMenu());
    pointer.moveTo(mic);
    pointer.button(true);
    pointer.button(false);
    ASSERT_TRUE(waitUntil([&] { return !panel->menuOpen(); }));
    pumpFor(200);
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(chosen.size(), 2u);
    EXPECT_EQ(focusedAppId(), "tarnwick-test-editor");

    // 6. Hiding the control takes its menu along.
    SCOPED_TRACE("step 6");
    ASSERT_TRUE(openMenu());
    PillState hidden;
    hidden.pillStyle = PillStyle::hidden;
    panel->setState(hidden);
    EXPECT_FALSE(panel->menuOpen());
    EXPECT_TRUE(waitUntil([&] { return !showsMenu(screenshot(), *panel); })) << "the menu is still on screen";
}

}  // namespace
}  // namespace tarnwick
