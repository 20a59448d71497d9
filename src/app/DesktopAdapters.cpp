// Where the program meets the desktop. Adapters live beside the subsystem they serve, in a
// folder per platform or desktop (insertion/x11, insertion/wayland, insertion/kde,
// shortcuts/gnome, pill/wayland…); this file is the only one that picks them. The session's
// kind (X11 or Wayland) and desktop (GNOME, KDE, wlroots, other: app/DesktopSession) decide,
// then what the compositor offers.
//
// A new desktop's adapters: implement the interface in a folder named after the desktop beside
// its subsystem (insertion/<desktop>/, shortcuts/<desktop>/), build it from that folder's
// CMakeLists.txt into tarnwick_desktop, name the desktop in DesktopSession (its
// XDG_CURRENT_DESKTOP value, with a row in DesktopSessionTest) if it isn't known yet, and
// choose the adapter below by `session.desktop`. The insertion contract tests
// (tests/integration/InsertionContractTest.cpp) take a new adapter set as one more row.
#include "app/DesktopAdapters.h"

#include "insertion/AtspiAccessibility.h"
#include "insertion/AtspiWorkspace.h"
#include "insertion/kde/KWinWorkspace.h"
#include "insertion/portal/PortalKeystrokes.h"
#include "insertion/wayland/WaylandClipboard.h"
#include "insertion/wayland/WaylandKeystrokes.h"
#include "insertion/wayland/WaylandWorkspace.h"
#include "insertion/x11/QtClipboard.h"
#include "insertion/x11/X11Keystrokes.h"
#include "insertion/x11/X11TypingWatch.h"
#include "insertion/x11/X11Workspace.h"
#include "shortcuts/ActionNames.h"
#include "shortcuts/gnome/GnomeKeybindings.h"
#include "shortcuts/portal/PortalShortcuts.h"
#include "shortcuts/x11/X11Hotkeys.h"

#include "pill/PillPanel.h"
#include "pill/PillView.h"
#include "pill/wayland/LayerShellPanel.h"
#include "platform/wayland/WaylandConnection.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QtGlobal>

#include <iostream>

namespace tarnwick {

namespace {

Expected<DesktopAdapters> x11Adapters(Desktop desktop, MainQueue& queue) {
    auto workspace = X11Workspace::create();
    auto keystrokes = X11Keystrokes::create();
    auto hotkeys = X11Hotkeys::create(queue);
    if (!workspace || !keystrokes || !hotkeys)
        return TarnwickError{"cannot open the X display " + qEnvironmentVariable("DISPLAY").toStdString()};
    DesktopAdapters a;
    a.kind = DesktopKind::x11;
    a.desktop = desktop;
    a.workspace = workspace;
    a.clipboard = std::make_shared<QtClipboard>();
    a.keystrokes = keystrokes;
    a.typing = X11TypingWatch::create(queue);
    a.accessibility = std::make_shared<AtspiAccessibility>(queue, [workspace] { return workspace->focusedProcess(); });
    a.trust = std::make_shared<X11AccessibilityTrust>();
    // X11 has no permission for this: the X server's XTest extension is all it takes.
    a.notes.typingWorks =
        "Tarnwick pastes with simulated keys (XTest): Ctrl+V in most apps, a terminal's own paste "
        "keys in terminals. X11 asks no permission for this.";
    a.notes.typingFails =
        "This X server has no XTest extension, so Tarnwick can't press keys for you: your text "
        "is left on the clipboard. Paste it with Ctrl+V.";
    a.hotkeySource = hotkeys;
    a.runningApps = [workspace] { return workspace->runningApplications(); };
    a.connect = [queue = &queue, keystrokes, hotkeys](Hotkeys& monitor) {
        // Our chords let go of the keys the user holds and press them again: neither is the user's.
        monitor.synthetic = std::make_shared<SyntheticKeys>(*queue);
        keystrokes->setSyntheticKeys(monitor.synthetic);
        keystrokes->setKeyboardGrab(hotkeys);
    };
    return a;
}

// A compositor that doesn't say which window is focused. The text goes to whatever has the
// keyboard focus, which is never the floating control; only our own windows are known.
class UnknownWorkspace : public Workspace {
public:
    std::optional<RunningApp> focusedApplication() override {
        if (QGuiApplication::focusWindow()) return RunningApp{"", ownAppId(), "Tarnwick"};
        return RunningApp{};
    }
    void activate(const RunningApp&) override {}
    bool isActive(const RunningApp&) override { return true; }
    std::string ownAppId() override { return "tarnwick"; }
};

// GNOME tells apps nothing about other windows; their accessibility does, for the apps that
// speak it. Our own windows are known to Qt.
class GnomeWorkspace : public AtspiWorkspace {
public:
    using AtspiWorkspace::AtspiWorkspace;
    std::optional<RunningApp> focusedApplication() override {
        if (QGuiApplication::focusWindow()) return RunningApp{"", ownAppId(), "Tarnwick"};
        return AtspiWorkspace::focusedApplication();
    }
};

// The shortcuts come from the compositor's key bindings (the tarnwick command): nothing to grab,
// and nothing to report as taken.
class NoHotkeys : public HotkeySource {
public:
    std::vector<uint32_t> grab(const std::vector<KeyCombo>&) override { return {}; }
    bool watchModifiers(bool) override { return true; }
};

// No permission to ask for on Wayland: the desktop offers a way to type or it doesn't, and
// without one the text is left on the clipboard.
class AlwaysTrusted : public AccessibilityTrust {
public:
    bool isTrusted() override { return true; }
    std::string whyUntrusted() const override { return {}; }
};

// The shortcuts as the desktop's shortcut service runs them.
std::string portalShortcutsNote(const PortalShortcuts& portal) {
    std::string note = "Your desktop runs Tarnwick's shortcuts; change their keys in its keyboard settings.";
    if (auto problem = portal.problem(); !problem.empty()) return note + "\n" + problem;
    auto triggers = portal.triggers();
    std::string now;
    for (const auto& [action, id, name] : actionNames) {
        auto it = triggers.find(action);
        if (it == triggers.end() || it->second.empty()) continue;
        now += (now.empty() ? "" : "  ·  ") + std::string(name) + ": " + it->second;
    }
    return now.empty() ? note : note + "\n" + now;
}

// The `tarnwick` command, which desktop key bindings run: beside this program in the build
// tree, in bin/ beside libexec/ once installed.
std::string tarnwickCommand() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + "/tarnwick", dir + "/../bin/tarnwick"}) {
        QFileInfo info(candidate);
        if (info.isExecutable()) return info.canonicalFilePath().toStdString();
    }
    return "tarnwick";  // from the PATH
}

// GNOME before 48: no shortcut service; Tarnwick adds GNOME custom shortcuts when asked.
bool gnomeWithoutShortcutService(Desktop desktop) {
    if (desktop != Desktop::gnome) return false;
    std::vector<std::string> dirs;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        dirs.push_back(dir.toStdString());
    return !gnomePortalOffersGlobalShortcuts(dirs);
}

Expected<DesktopAdapters> waylandAdapters(Desktop desktop, MainQueue& queue) {
    DesktopAdapters a;
    a.kind = DesktopKind::wayland;
    a.desktop = desktop;
    const char* unknownWindow =
        "This desktop doesn't tell apps which window you're typing in, so Tarnwick can't "
        "tell apps apart here: \"Everywhere else\" applies everywhere.";
    auto workspace = WaylandWorkspace::create();
    // KDE Plasma lists no windows over Wayland; its compositor tells a script of ours.
    auto kwin = workspace && workspace->tracksFocus() ? nullptr : KWinWorkspace::create();
    if (kwin) {
        a.workspace = kwin;
        a.runningApps = [kwin] { return kwin->runningApplications(); };
        a.accessibility = std::make_shared<AtspiAccessibility>(queue, [kwin] { return kwin->focusedProcess(); });
    } else if (workspace) {
        a.workspace = workspace;
        a.runningApps = [workspace] { return workspace->runningApplications(); };
        a.accessibility = std::make_shared<AtspiAccessibility>(queue, [workspace] { return workspace->focusedProcess(); });
        if (!workspace->tracksFocus()) a.notes.styles = unknownWindow;  // it only lists the windows
    } else if (desktop == Desktop::gnome) {
        auto gnome = std::make_shared<GnomeWorkspace>(queue);
        a.workspace = gnome;
        a.runningApps = [] { return std::vector<std::string>{}; };
        a.accessibility = std::make_shared<AtspiAccessibility>(queue, [gnome] { return gnome->focusedProcess(); });
        a.notes.styles =
            "GNOME tells Tarnwick which app you're typing in only through the app's accessibility: "
            "apps that don't offer it get \"Everywhere else\".";
    } else {
        a.workspace = std::make_shared<UnknownWorkspace>();
        a.runningApps = [] { return std::vector<std::string>{}; };
        a.accessibility = std::make_shared<AtspiAccessibility>(queue, [] { return FocusedProcess{}; });
        a.notes.styles = unknownWindow;
    }
    if (auto clipboard = WaylandClipboard::create()) a.clipboard = clipboard;
    else a.clipboard = std::make_shared<QtClipboard>();
    // Keys: the virtual keyboard, else the desktop portal (the user is asked once), else none.
    std::shared_ptr<PortalKeystrokes> portalKeys;
    a.keystrokes = WaylandKeystrokes::create();
    if (!a.keystrokes && (portalKeys = PortalKeystrokes::create(PortalKeystrokes::restoreTokenKeychain()))) {
        portalKeys->onProblem = [](const std::string& problem) { std::cerr << "tarnwick: " << problem << "\n"; };
        a.keystrokes = portalKeys;
    }
    if (portalKeys)
        a.notes.typingWorks =
            "Tarnwick pastes through the desktop's remote-desktop access: the desktop asks you once, "
            "at the first paste, whether Tarnwick may use the keyboard.";
    else if (a.keystrokes)
        a.notes.typingWorks =
            "Tarnwick pastes through the compositor's virtual keyboard (Ctrl+V, or a terminal's own "
            "paste keys). This desktop asks no permission for it.";
    if (!a.keystrokes)
        a.notes.typing =
            "This desktop offers apps no way to type: Tarnwick leaves your text on the clipboard. "
            "Paste it with Ctrl+V.";
    a.trust = std::make_shared<AlwaysTrusted>();

    // Shortcuts: the desktop's shortcut service, else key bindings the user adds (on GNOME,
    // Tarnwick adds them when asked).
    std::shared_ptr<GnomeKeybindings> gnome;
    if (gnomeWithoutShortcutService(desktop) && (gnome = GnomeKeybindings::create(tarnwickCommand()))) {
        a.hotkeySource = gnome;
        a.notes.pickersWork = false;
        a.notes.shortcuts = [gnome] { return gnome->note(); };
        a.notes.addShortcutsLabel = "Add Tarnwick's shortcuts to GNOME";
        a.notes.addShortcuts = [gnome] {
            auto problem = gnome->install();
            return problem ? problem->description() : std::string();
        };
    } else if (auto portal = PortalShortcuts::create(queue)) {
        if (portalKeys) portalKeys->heldShortcuts = portal;
        a.hotkeySource = portal;
        a.notes.shortcuts = [portal] { return portalShortcutsNote(*portal); };
    } else {
        a.hotkeySource = std::make_shared<NoHotkeys>();
        a.notes.pickersWork = false;
        a.notes.shortcuts = [] { return commandShortcutsNote(); };
    }
    return a;
}

}  // namespace

std::string commandShortcutsNote() {
    return "This desktop doesn't let apps listen for shortcuts. Bind keys in your desktop's keyboard settings to:\n"
           "tarnwick --press dictate (and tarnwick --release dictate when the key goes up, for push-to-talk)\n"
           "tarnwick --press edit (and tarnwick --release edit)\n"
           "tarnwick --press paste-last  ·  tarnwick --press exact-words\n"
           "Desktops that only run a command on press: tarnwick --toggle dictate, tarnwick --toggle edit.";
}

Status chooseQtPlatform(DesktopKind kind) {
    // The shortcuts, the focused window and synthesized keys all speak X11 there.
    if (kind == DesktopKind::x11) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        return std::nullopt;
    }
    auto compositor = WaylandConnection::connect();
    const bool xwayland = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!compositor && !xwayland)
        return TarnwickError{"can't reach the Wayland compositor (WAYLAND_DISPLAY=" +
                             qEnvironmentVariable("WAYLAND_DISPLAY").toStdString() + ")"};
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return std::nullopt;  // the user's choice
    // Without data-control the clipboard is only reachable through Qt, which on Wayland needs
    // the keyboard focus; through XWayland the compositor passes it on without.
    bool dataControl = compositor && WaylandClipboard::usable(compositor->globals());
    qputenv("QT_QPA_PLATFORM", !dataControl && xwayland ? "xcb" : "wayland");
    return std::nullopt;
}

Expected<DesktopAdapters> makeDesktopAdapters(const DesktopSession& session, MainQueue& queue) {
    if (session.kind == DesktopKind::x11) return x11Adapters(session.desktop, queue);
    return waylandAdapters(session.desktop, queue);
}

namespace {

// The control where nothing can show it without taking the focus: its view, never shown.
class UnshownPanel : public FloatingPanel {
public:
    PillView* view() const override { return view_.get(); }
    void setState(const PillState& state) override { view_->setState(state); }
    void applyStyle(PillStyle) override {}
    void placeAtSavedSpot() override {}
    void rememberSpot() override {}
    QPoint spot() const override { return {}; }

private:
    std::unique_ptr<PillView> view_ = std::make_unique<PillView>();
};

}  // namespace

FloatingControl makeFloatingControl(DesktopAdapters& adapters, Defaults& defaults) {
    FloatingControl control;
    const bool wayland = adapters.kind == DesktopKind::wayland;
    // A Qt window on Wayland would be placed and focused like any other.
    if (wayland && LayerShellPanel::available()) {
        auto layer = std::make_unique<LayerShellPanel>(defaults);
        if (layer->connected()) control.panel = std::move(layer);
        else std::cerr << "tarnwick: " << layer->error().toStdString() << "\n";
    }
    if (control.panel) {
        // Its own menu (right click), drawn in a popup of the layer surface.
        control.ownMenu = true;
        return control;
    }
    // Without either, on Wayland (GNOME without XWayland), it would be an ordinary window that the
    // compositor focuses when it appears: it stays hidden rather than take the focus from the
    // app being dictated into.
    if (wayland && QGuiApplication::platformName() == "wayland") {
        control.panel = std::make_unique<UnshownPanel>();
        adapters.notes.floatingControl =
            "This desktop has no way to show the floating control without taking the keyboard from the app "
            "you're typing in, so Tarnwick keeps it hidden here. The tray icon shows when it's listening.";
        return control;
    }
    control.panel = std::make_unique<PillPanel>(defaults);
    // Its own menu (right click): the tray's, for desktops without a tray. Only on X11, where a
    // Qt menu pops up at the pointer; on Wayland it would need a parent surface.
    control.ownMenu = QGuiApplication::platformName() == QLatin1String("xcb");
    return control;
}

}  // namespace tarnwick
