#include "app/TrayLook.h"

#include "windows/Form.h"
#include "windows/Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

namespace tarnwick {

QPixmap trayPixmap(bool recording, const QColor& text, int size) {
    // The bar's colour is not ours to know (a tray icon is drawn by the panel, and swaybar's is
    // black whatever the theme): the microphone gets a thin rim in the opposite lightness, so
    // it shows on a dark bar and on a light one alike.
    const QColor color = recording ? ui::red() : text;
    const QColor rim = color.lightnessF() < 0.5 ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 230);
    const QPixmap glyph = ui::symbolPixmap(QStringLiteral("mic.fill"), color, size);
    const QPixmap rimGlyph = ui::symbolPixmap(QStringLiteral("mic.fill"), rim, size);
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy) p.drawPixmap(dx, dy, rimGlyph);
    p.drawPixmap(0, 0, glyph);
    return out;
}

QIcon trayIcon(bool recording) {
    // Panels that follow the desktop's light or dark theme get its text colour.
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(trayPixmap(recording, text, size));
    return icon;
}

}  // namespace tarnwick

namespace tarnwick {

TrayClick trayClick(TrayReason reason, bool x11Tray) {
    switch (reason) {
        case TrayReason::trigger: return x11Tray ? TrayClick::showMenu : TrayClick::openSettings;
        // On X11 Qt shows the context menu itself.
        case TrayReason::context: return x11Tray ? TrayClick::nothing : TrayClick::openSettings;
        case TrayReason::doubleClick:
        case TrayReason::middleClick: return TrayClick::nothing;
    }
    return TrayClick::nothing;
}

}  // namespace tarnwick
