#pragma once
// The tray icon: a microphone drawn in the theme's text colour, so it shows on light and dark
// panels alike, and in the recording colour while a dictation records.
#include <QIcon>

namespace tarnwick {

QIcon trayIcon(bool recording);

}  // namespace tarnwick
