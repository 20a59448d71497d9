#include "app/TrayLook.h"

#include "windows/Form.h"
#include "windows/Symbols.h"

#include <QApplication>
#include <QPalette>

namespace tarnwick {

QIcon trayIcon(bool recording) {
    // Panels follow the desktop's light or dark theme, and so does this colour.
    const QColor color = recording ? ui::red() : QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(ui::symbolPixmap(QStringLiteral("mic.fill"), color, size));
    return icon;
}

}  // namespace tarnwick
