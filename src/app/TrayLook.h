#pragma once
// The tray icon: a microphone in the theme's text colour (the recording colour while a
// dictation records) with a rim of the opposite lightness, so it shows on any panel.
#include <QIcon>
#include <QPixmap>

namespace tarnwick {

QIcon trayIcon(bool recording);
// One size of it, for the given text colour.
QPixmap trayPixmap(bool recording, const QColor& text, int size);

// What a click on the tray icon does. Where the tray is an X11 one, Qt places the menu at the
// pointer. Elsewhere (a StatusNotifierItem on Wayland) a menu the program pops up itself has
// nothing to attach to and becomes a window of its own (sway tiles it, half the screen, with
// the focus): the panel shows the exported menu where it can, and a click opens Settings.
enum class TrayClick { showMenu, openSettings, nothing };
enum class TrayReason { trigger, context, doubleClick, middleClick };
TrayClick trayClick(TrayReason reason, bool x11Tray);

}  // namespace tarnwick
