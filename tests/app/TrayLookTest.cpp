// The tray icon on panels of any colour, and what a click on it does where the program can't
// place a menu of its own.
#include "app/TrayLook.h"
#include "pill/QtApp.h"

#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace tarnwick {
namespace {

// Pixels of the icon drawn over a bar of `bar` colour that differ clearly from the bar.
int visiblePixels(const QPixmap& icon, const QColor& bar) {
    QImage image(icon.size(), QImage::Format_ARGB32);
    image.fill(bar);
    QPainter p(&image);
    p.drawPixmap(0, 0, icon);
    p.end();
    int visible = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance =
                std::abs(c.red() - bar.red()) + std::abs(c.green() - bar.green()) + std::abs(c.blue() - bar.blue());
            if (distance > 150) ++visible;
        }
    return visible;
}

// swaybar is black whatever the theme says, other bars white or grey: the microphone shows on
// each, drawn for a dark text colour (a light theme) and a light one (a dark theme).
TEST(TrayLook, TheMicrophoneShowsOnDarkAndLightBars) {
    testing::qtApp("offscreen");
    struct Bar {
        const char* name;
        QColor colour;
    } bars[] = {{"black (swaybar)", Qt::black}, {"white", Qt::white}, {"mid grey", QColor(0x80, 0x80, 0x80)}};
    struct Theme {
        const char* name;
        QColor text;
    } themes[] = {{"light theme", Qt::black}, {"dark theme", QColor(0xEE, 0xEE, 0xEE)}};
    for (const Theme& theme : themes)
        for (bool recording : {false, true})
            for (int size : {16, 22, 32})
                for (const Bar& bar : bars) {
                    SCOPED_TRACE(std::string(theme.name) + (recording ? ", recording, " : ", idle, ") +
                                 std::to_string(size) + " px, on " + bar.name);
                    const QPixmap icon = trayPixmap(recording, theme.text, size);
                    ASSERT_EQ(icon.size(), QSize(size, size));
                    // At least a tenth of the icon's area stands out from the bar.
                    EXPECT_GE(visiblePixels(icon, bar.colour), size * size / 10);
                }
}

TEST(TrayLook, AClickOpensTheMenuOnlyWhereTheTrayPlacesIt) {
    struct Case {
        const char* name;
        TrayReason reason;
        bool x11;
        TrayClick expected;
    } cases[] = {
        {"X11 left click: the menu at the pointer", TrayReason::trigger, true, TrayClick::showMenu},
        {"X11 right click: Qt shows the menu itself", TrayReason::context, true, TrayClick::nothing},
        {"StatusNotifierItem left click: Settings, not a tiled menu window", TrayReason::trigger, false,
         TrayClick::openSettings},
        {"StatusNotifierItem right click from a panel without menus: Settings", TrayReason::context, false,
         TrayClick::openSettings},
        {"middle click", TrayReason::middleClick, false, TrayClick::nothing},
        {"double click", TrayReason::doubleClick, true, TrayClick::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trayClick(c.reason, c.x11), c.expected);
    }
}

}  // namespace
}  // namespace tarnwick
