#pragma once
// The desktop's side of everything Tarnwick does outside its own windows: the focused
// application, the clipboard, synthesized keys, the selection, the global shortcuts and the
// floating control's carrier. The one place where the adapters for the session (X11 or
// Wayland), its desktop (GNOME, KDE, wlroots…) and what its compositor offers are chosen; the
// rest of the program only sees the interfaces. (How to add a desktop: DesktopAdapters.cpp.)
#include "app/DesktopSession.h"
#include "engine/Services.h"
#include "insertion/InsertionServices.h"
#include "pill/FloatingPanel.h"
#include "platform/Expected.h"
#include "platform/MainQueue.h"
#include "shortcuts/Hotkeys.h"
#include "windows/WindowServices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

class Defaults;

struct DesktopAdapters {
    DesktopKind kind = DesktopKind::x11;
    Desktop desktop = Desktop::other;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Keystrokes> keystrokes;
    std::shared_ptr<Accessibility> accessibility;
    // Whether the user typed since a paste into a terminal; none where keys can't be watched.
    std::shared_ptr<TypingWatch> typing;
    std::shared_ptr<AccessibilityTrust> trust;
    std::shared_ptr<HotkeySource> hotkeySource;
    // The applications with windows open, for the per-application styles.
    std::function<std::vector<std::string>()> runningApps;
    // Lets the keystrokes and the shortcut monitor know of each other (on X11 our chords let go
    // of the keys the user holds and press them again).
    std::function<void(Hotkeys&)> connect;
    // What this desktop can't do, for Settings.
    DesktopNotes notes;
};

// How to bind the shortcuts in a desktop that lets no app listen for them.
std::string commandShortcutsNote();

// Before the QApplication exists: the Qt platform for the program's windows. An error when
// the session's compositor can't be reached at all.
Status chooseQtPlatform(DesktopKind kind);

// After it: the adapters, or why the desktop can't be used.
Expected<DesktopAdapters> makeDesktopAdapters(const DesktopSession& session, MainQueue& queue);

// The floating control: a layer surface where the Wayland compositor offers one, else a window
// of its own, else (a Wayland desktop that would give such a window the focus) a view that is
// never shown, which `adapters.notes` then explains.
struct FloatingControl {
    std::unique_ptr<FloatingPanel> panel;
    // Whether the control pops up the tray's menu itself on a right click: the Qt menu at the
    // pointer on X11, a menu of its own on a layer surface.
    bool ownMenu = false;
};
FloatingControl makeFloatingControl(DesktopAdapters& adapters, Defaults& defaults);

}  // namespace tarnwick
