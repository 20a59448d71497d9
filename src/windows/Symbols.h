#pragma once
// The small symbols the windows show, drawn in code so they look the same under every icon
// theme (and exist where no theme is installed). Names follow the symbol names the views use:
// "gearshape", "textformat", "character.book.closed", "text.badge.plus", "lock.shield",
// "checkmark.circle.fill", "exclamationmark.circle", "minus.circle", "trash", "wand.and.stars",
// "waveform", "mic.fill", "keyboard.badge.eye", "eye.slash", "mic.slash", and "N.circle".
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tarnwick::ui {

QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString& name, const QColor& color);
// A label-ready pixmap at the screen's pixel ratio.
QPixmap symbolForLabel(const QString& name, const QColor& color, int size);

}  // namespace tarnwick::ui
