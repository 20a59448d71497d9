// The floating control on a real X server with a window manager (the test desktop of
// scripts/test-services): what the window manager is told, that a click never moves the focus
// away from the application being typed in, the compositor check, and screenshots of every
// look written under the build folder for review.
#include "PillStates.h"
#include "QtApp.h"
#include "fakes/Fakes.h"
#include "pill/PillPanel.h"
#include "pill/PillView.h"
#include "pill/x11/X11Desktop.h"
#include "store/Defaults.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tarnwick {
namespace {

using Phase = PillState::Phase;

const QColor deskColour(0xC8, 0xD2, 0xDE);

// A plain window behind the panel, so what shows around the capsule can be checked.
class Desk : public QWidget {
public:
    Desk() {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle("desk");
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, deskColour);
        setPalette(pal);
    }
};

struct PillDesktopTest : ::testing::Test {
    void SetUp() override {
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs the test desktop (scripts/test-services)";
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_X11") && std::getenv("DISPLAY")) << "the test desktop has no X server";
        testing::qtApp("xcb");
        ASSERT_TRUE(x11::running());
        home = std::make_unique<testing::TempHome>();
        defaults = std::make_unique<Defaults>();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // On a fresh test desktop openbox sometimes leaves the very first window it is asked to
        // map unmapped (seen with any tool or no-focus window); one plain window first avoids it.
        static bool warmedUp = false;
        if (!warmedUp) {
            QWidget first;
            first.setGeometry(0, 0, 40, 40);
            first.show();
            warmedUp = settle(first);
        }
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    std::vector<Atom> netWmState(WId window) {
        std::vector<Atom> out;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, Window(window), XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &after, &data) == Success &&
            data) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            out.assign(atoms, atoms + count);
            XFree(data);
        }
        return out;
    }
    std::optional<unsigned long> desktopOf(WId window) {
        std::optional<unsigned long> out;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, Window(window), XInternAtom(display, "_NET_WM_DESKTOP", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data) {
            if (count == 1) out = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
            XFree(data);
        }
        return out;
    }
    bool hasState(WId window, const char* name) {
        const auto states = netWmState(window);
        return std::find(states.begin(), states.end(), XInternAtom(display, name, False)) != states.end();
    }
    void pointer(QPoint global, std::optional<bool> button = std::nullopt) {
        // Let Qt send what it has queued (a new window shape) before the server sees the pointer.
        QTest::qWait(30);
        XTestFakeMotionEvent(display, -1, global.x(), global.y(), 0);
        if (button) XTestFakeButtonEvent(display, 1, *button, 0);
        XSync(display, False);
    }
    // Mapped and drawn. (Expose events are slow to come on a loaded machine, so the map state
    // is asked of the server as well.)
    bool settle(QWidget& window) {
        const bool shown = QTest::qWaitFor(
            [&] {
                XWindowAttributes a{};
                return window.windowHandle() &&
                       (window.windowHandle()->isExposed() ||
                        (XGetWindowAttributes(display, Window(window.winId()), &a) && a.map_state == IsViewable));
            },
            8000);
        window.repaint();
        QApplication::processEvents();
        return shown;
    }

    std::unique_ptr<testing::TempHome> home;
    std::unique_ptr<Defaults> defaults;
    Display* display = nullptr;
};

TEST_F(PillDesktopTest, WindowManagerKeepsItOnEveryDesktopAboveAndOutOfTheTaskbar) {
    PillPanel panel(*defaults);
    panel.setState(PillState{});
    ASSERT_TRUE(settle(panel));
    // On every desktop: sticky, or (the way openbox records it) on desktop 0xFFFFFFFF.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return hasState(panel.winId(), "_NET_WM_STATE_STICKY") || desktopOf(panel.winId()) == 0xFFFFFFFF; }, 3000));
    EXPECT_TRUE(hasState(panel.winId(), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(hasState(panel.winId(), "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_TRUE(hasState(panel.winId(), "_NET_WM_STATE_ABOVE"));
    const QPoint spot = PillPanel::defaultSpot(QGuiApplication::primaryScreen());
    EXPECT_EQ(panel.spot(), spot);
    Window child = None;
    int x = 0, y = 0;
    XTranslateCoordinates(display, Window(panel.winId()), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_EQ(QPoint(x, y), spot);
}

// Counts the presses a widget receives.
struct PressCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

struct EditorFixture : PillDesktopTest {
    void SetUp() override {
        PillDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        editor = std::make_unique<QWidget>();
        editor->setWindowTitle("editor");
        field = new QLineEdit(editor.get());
        (new QVBoxLayout(editor.get()))->addWidget(field);
        editor->setGeometry(100, 100, 400, 120);
        editor->show();
        ASSERT_TRUE(settle(*editor));
        editor->activateWindow();
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == editor.get(); }, 5000));
    }
    void TearDown() override {
        editor.reset();
        PillDesktopTest::TearDown();
    }
    void click(QPoint global) {
        pointer(global);
        pointer(global, true);
        pointer(global, false);
    }
    std::unique_ptr<QWidget> editor;
    QLineEdit* field = nullptr;
};

TEST_F(EditorFixture, ShowingThePillLeavesTheEditorActive) {
    PillPanel panel(*defaults);
    panel.setState(PillState{});
    ASSERT_TRUE(settle(panel));
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeWindow(), editor.get());
    EXPECT_TRUE(field->hasFocus());
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_NE(focus, Window(panel.winId()));
}

TEST_F(EditorFixture, ClickingAndDraggingThePillLeaveTheEditorFocused) {
    // Whether clicks reach windows at all: a window manager with mouse bindings on client
    // windows may keep synthesized clicks to itself.
    PressCounter counter;
    field->installEventFilter(&counter);
    click(field->mapToGlobal(field->rect().center()));
    if (!QTest::qWaitFor([&] { return counter.presses > 0; }, 1500))
        GTEST_SKIP() << "the test desktop's window manager keeps clicks from reaching any window "
                        "(its Frame/Client mouse bindings); nothing to measure";

    PillPanel panel(*defaults);
    int toggles = 0;
    panel.view()->onToggle = [&] { ++toggles; };
    panel.setState(PillState{});
    ASSERT_TRUE(settle(panel));

    // The pointer arriving grows the pill (the circle slides left); then click the circle.
    pointer(panel.spot() + panel.view()->partRect(PillView::Part::micButton).center().toPoint() + QPoint(1, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.view()->hover(); }, 3000));
    panel.view()->finishAnimations();
    const QPoint mic = panel.spot() + panel.view()->partRect(PillView::Part::micButton).center().toPoint();
    click(mic);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggles == 1; }, 3000)) << mic.x() << "," << mic.y();
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeWindow(), editor.get());
    EXPECT_TRUE(field->hasFocus());
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_NE(focus, Window(panel.winId()));

    // A drag moves it, remembers the spot and is no click.
    const QPoint start = panel.spot();
    pointer(mic, true);
    for (int i = 1; i <= 6; ++i) pointer(mic + QPoint(-10 * i, -5 * i));
    pointer(mic + QPoint(-60, -30), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.spot() == start + QPoint(-60, -30); }, 3000)) << panel.spot().x();
    Window child = None;
    int x = 0, y = 0;
    XTranslateCoordinates(display, Window(panel.winId()), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            XTranslateCoordinates(display, Window(panel.winId()), DefaultRootWindow(display), 0, 0, &x, &y, &child);
            return QPoint(x, y) == start + QPoint(-60, -30);
        },
        3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return defaults->contains("pillX"); }, 3000));  // on release
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(defaults->real("pillX"), start.x() - 60);
    EXPECT_EQ(defaults->real("pillY"), start.y() - 30);
    EXPECT_EQ(QApplication::activeWindow(), editor.get());
}

// A real full-screen application (xterm), focused after the control appeared: window managers
// stack it above every window they keep "above" (openbox's full-screen layer), so the control
// must not be one of theirs. It stays on top, shows on the screen and never gets the focus.
TEST_F(PillDesktopTest, StaysAboveAFocusedFullScreenApplication) {
    if (std::system("command -v xterm >/dev/null 2>&1") != 0) GTEST_SKIP() << "xterm is not installed";
    PillPanel panel(*defaults);
    panel.setState(PillState{});
    ASSERT_TRUE(settle(panel));
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, Window(panel.winId()), &attributes));
    EXPECT_TRUE(attributes.override_redirect) << "a managed window goes under full-screen ones";

    const std::string title = "fullscreen-" + std::to_string(::getpid());
    const std::string command = "xterm -fullscreen -bg '#1f7a3a' -title " + title + " -e sleep 60 & echo $!";
    FILE* started = ::popen(command.c_str(), "r");
    ASSERT_NE(started, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(started, "%d", &pid), 1);
    ::pclose(started);
    struct Ender {
        int pid;
        ~Ender() { ::kill(pid, SIGTERM); }
    } ender{pid};

    // Its window: mapped, full-screen by the window manager, active.
    const Atom netActive = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    auto activeWindow = [&]() -> Window {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Window out = None;
        if (XGetWindowProperty(display, DefaultRootWindow(display), netActive, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            if (count == 1) out = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return out;
    };
    auto titleOf = [&](Window w) {
        char* name = nullptr;
        std::string out;
        if (w && XFetchName(display, w, &name) && name) {
            out = name;
            XFree(name);
        }
        return out;
    };
    Window term = None;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Window w = activeWindow();
            if (titleOf(w) == title && hasState(WId(w), "_NET_WM_STATE_FULLSCREEN")) term = w;
            return term != None;
        },
        15000))
        << "xterm never became the active full-screen window";
    QTest::qWait(300);  // let the window manager finish restacking

    // Stacking: the control's window comes after (above) the top-level holding the terminal.
    auto topLevel = [&](Window w) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        while (XQueryTree(display, w, &root, &parent, &children, &count)) {
            if (children) XFree(children);
            if (parent == root || parent == None) break;
            w = parent;
        }
        return w;
    };
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count));
    const std::vector<Window> stack(children, children + count);
    XFree(children);
    const auto termAt = std::find(stack.begin(), stack.end(), topLevel(term));
    const auto pillAt = std::find(stack.begin(), stack.end(), topLevel(Window(panel.winId())));
    ASSERT_NE(termAt, stack.end());
    ASSERT_NE(pillAt, stack.end());
    EXPECT_GT(pillAt - stack.begin(), termAt - stack.begin()) << "the control is under the full-screen window";

    // What the screen shows where the control is: the control, not the terminal's green.
    panel.repaint();
    QTest::qWait(150);
    XSync(display, False);
    const QImage screen =
        panel.screen()->grabWindow(0, panel.spot().x(), panel.spot().y(), panel.width(), panel.height()).toImage();
    const QPoint centre = panel.view()->controlRect().center().toPoint();
    EXPECT_NE(screen.pixelColor(centre).rgb(), QColor(0x1f, 0x7a, 0x3a).rgb());
    EXPECT_EQ(activeWindow(), term) << "the control took the focus from the full-screen window";
}

TEST_F(PillDesktopTest, CompositorDecidesBetweenTranslucencyAndAShapedWindow) {
    // The test desktop runs no compositor: the panel is cut to its capsule.
    PillPanel panel(*defaults);
    panel.setState(PillState{});
    ASSERT_TRUE(settle(panel));
    EXPECT_FALSE(x11::compositorRunning());
    EXPECT_FALSE(panel.translucent());
    EXPECT_FALSE(panel.mask().isEmpty());

    // A compositing manager announces itself by owning _NET_WM_CM_S<screen>.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, name.c_str(), False), owner, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(x11::compositorRunning());
    panel.checkCompositor();
    EXPECT_TRUE(panel.translucent());
    EXPECT_TRUE(panel.mask().isEmpty());

    XDestroyWindow(display, owner);
    XSync(display, False);
    EXPECT_FALSE(x11::compositorRunning());
    panel.checkCompositor();
    EXPECT_FALSE(panel.translucent());
}

// ---- screenshots ---------------------------------------------------------------------------

struct Look {
    const char* name;
    PillState state;
    bool hover = false;
};

std::vector<Look> looks(PillStyle style) {
    auto make = [&](Phase phase, std::string message = {}) {
        PillState s = testing::pillState(phase, std::move(message), style);
        s.hasLast = true;
        return s;
    };
    PillState listening = make(Phase::listening);
    listening.liveText =
        "so the quarterly numbers look better than we expected, and I think we should share "
        "them with the team on Friday";
    listening.level = 0.7f;
    PillState listeningEmpty = make(Phase::listening);
    listeningEmpty.mode = PillState::Mode::command;
    listeningEmpty.level = 0.2f;
    return {
        {"idle", make(Phase::idle)},
        {"hover", make(Phase::idle), true},
        {"preparing", make(Phase::preparing)},
        {"listening", listening},
        {"listening-edit", listeningEmpty},
        {"working", make(Phase::working, "Polishing…")},
        {"done", make(Phase::done, "Pasted · private")},
        {"error", make(Phase::error,
                       "Couldn't reach the microphone. Check that an input device is connected and "
                       "not muted in the sound settings, then try again from the start.")},
    };
}

void hoverView(PillView& view) {
    const QPointF at(12, PillView::panelHeight - 4);
    QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
}

void feedLevels(PillView& view, const PillState& s) {
    // A recording a little while in: a run of readings like a voice.
    PillState st = s;
    const float levels[] = {0.1f, 0.35f, 0.6f, 0.9f, 0.55f, 0.3f, 0.75f, 1.0f, 0.65f, 0.4f, 0.8f, 0.5f, s.level};
    for (float l : levels) {
        st.level = l;
        view.setState(st);
    }
}

// The composited look, drawn at twice the size over a desktop-like backdrop.
QImage composited(const Look& look) {
    PillView view;
    view.setState(PillState{});
    view.setState(look.state);
    if (look.state.phase == Phase::listening) feedLevels(view, look.state);
    if (look.hover) hoverView(view);
    view.finishAnimations();
    const qreal scale = 2;
    QImage image(QSize(PillView::panelWidth, PillView::panelHeight + 16) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    QPainter p(&image);
    QLinearGradient desk(0, 0, PillView::panelWidth, PillView::panelHeight);
    desk.setColorAt(0, QColor(0x9D, 0xB4, 0xC8));
    desk.setColorAt(1, QColor(0xD9, 0xC7, 0xB8));
    p.fillRect(QRectF(0, 0, PillView::panelWidth, PillView::panelHeight + 16), desk);
    p.end();
    view.render(&image, QPoint(0, 8), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST_F(PillDesktopTest, ScreenshotsOfEveryLook) {
    const QString dir = QStringLiteral(TARNWICK_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));

    Desk desk;
    const QPoint spot = PillPanel::defaultSpot(QGuiApplication::primaryScreen());
    desk.setGeometry(QRect(spot - QPoint(40, 40), QSize(PillView::panelWidth + 80, PillView::panelHeight + 60)));
    desk.show();
    ASSERT_TRUE(settle(desk));

    PillPanel panel(*defaults);
    for (PillStyle style : {PillStyle::button, PillStyle::bar}) {
        const QString prefix = dir + "/pill-" + QString::fromUtf8(rawValue(style).data()) + "-";
        const auto all = looks(style);
        QImage sheet(QSize(PillView::panelWidth, (PillView::panelHeight + 16) * int(all.size())) * 2,
                     QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(2);
        QPainter sheetPainter(&sheet);
        int row = 0;
        for (const Look& look : all) {
            SCOPED_TRACE(look.name);
            const QImage shot = composited(look);
            EXPECT_TRUE(shot.save(prefix + look.name + ".png"));
            sheetPainter.drawImage(QPointF(0, (PillView::panelHeight + 16) * row++), shot);

            // What this X server shows: no compositor, so the shaped window.
            panel.setState(PillState{});
            panel.setState(look.state);
            if (look.state.phase == Phase::listening) feedLevels(*panel.view(), look.state);
            panel.raise();
            ASSERT_TRUE(settle(panel));
            // The real pointer hovers (or not), as it would on a desktop.
            if (look.hover) {
                pointer(panel.spot() + panel.view()->controlRect().center().toPoint());
                EXPECT_TRUE(QTest::qWaitFor([&] { return panel.view()->hover(); }, 3000));
            } else {
                pointer({2, 2});
                EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.view()->hover(); }, 3000));
            }
            panel.view()->finishAnimations();
            panel.repaint();
            QTest::qWait(150);
            XSync(display, False);
            const QImage screen =
                panel.screen()->grabWindow(0, panel.spot().x(), panel.spot().y(), panel.width(), panel.height()).toImage();
            EXPECT_TRUE(screen.save(prefix + look.name + "-x11.png"));
            // Around the capsule the desk shows through: no black box.
            const QRect capsule = panel.view()->controlRect().toRect();
            std::vector<QPoint> around{QPoint(1, 1), QPoint(panel.width() - 2, 1)};
            if (!panel.view()->showSlimBar()) {
                around.push_back(capsule.topLeft() + QPoint(1, 1));  // the capsule's rounded corners
                around.push_back(capsule.topRight() + QPoint(-1, 1));
            }
            for (QPoint corner : around) {
                EXPECT_EQ(screen.pixelColor(corner).rgb(), deskColour.rgb())
                    << corner.x() << "," << corner.y() << " shows " << screen.pixelColor(corner).name().toStdString();
            }
            // Inside it the pill (or the bar) is drawn.
            EXPECT_NE(screen.pixelColor(capsule.center()).rgb(), deskColour.rgb());
        }
        sheetPainter.end();
        EXPECT_TRUE(sheet.save(prefix + "all.png"));
    }
}

// Frames of the changes between looks, for reviewing the animations (timing is real, so the
// frames are approximate).
TEST_F(PillDesktopTest, ScreenshotsOfChanges) {
    const QString dir = QStringLiteral(TARNWICK_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    auto state = [](Phase phase, PillStyle style, std::string message = {}) {
        PillState s;
        s.phase = phase;
        s.pillStyle = style;
        s.message = std::move(message);
        s.liveText = phase == Phase::listening ? "and then we" : "";
        s.level = 0.5f;
        return s;
    };
    struct Change {
        const char* name;
        PillState from, to;
    };
    const std::vector<Change> changes{
        {"bar-to-listening", state(Phase::idle, PillStyle::bar), state(Phase::listening, PillStyle::bar)},
        {"listening-to-working", state(Phase::listening, PillStyle::button),
         state(Phase::working, PillStyle::button, "Polishing…")},
        {"working-to-done", state(Phase::working, PillStyle::button, "Polishing…"),
         state(Phase::done, PillStyle::button, "Pasted")},
        {"done-to-idle-bar", state(Phase::done, PillStyle::bar, "Pasted"), state(Phase::idle, PillStyle::bar)},
    };
    const int frames = 7;
    for (const Change& change : changes) {
        PillView view;
        view.setState(change.from);
        view.finishAnimations();
        QImage strip(QSize(PillView::panelWidth, PillView::panelHeight * frames), QImage::Format_ARGB32_Premultiplied);
        strip.fill(QColor(0xB8, 0xC4, 0xD2));
        QElapsedTimer clock;
        view.setState(change.to);
        clock.start();
        for (int i = 0; i < frames; ++i) {
            QTest::qWait(int(std::max<qint64>(0, i * qint64{60} - clock.elapsed())));
            view.render(&strip, QPoint(0, PillView::panelHeight * i), QRegion(), QWidget::DrawChildren);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view.animating(); }, 3000));  // and it settles
        EXPECT_TRUE(strip.save(dir + "/pill-change-" + change.name + ".png"));
    }
}

}  // namespace
}  // namespace tarnwick
