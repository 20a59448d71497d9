/*
 * Paints small symbols by name and returns them as pixmaps or icons. symbolPixmap prepares a
 * transparent pixmap, scales the painter so that the drawing grid fills it, sets a round-capped
 * pen in the wanted colour and picks a drawing function by name. Those functions take their colour
 * from the pen, so it must be set before they run. symbolIcon and symbolForLabel only decide which
 * sizes and pixel ratios to ask for.
 */
#include "windows/Symbols.h"

#include "pill/Glyphs.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>

namespace tarnwick::ui {

namespace {

// Every symbol is drawn on a 24 × 24 grid, stroked about 1.8 units wide.
void gear(QPainter& p) {
    // A filled shape, not a stroked one. Eight circles, 45° apart, are merged with the body so
    // that overlaps don't cancel out when filled; they reach 8.3 + 2.4 = 10.7 units from the
    // centre. The hole is cut from the path, so the background shows through it.
    QPainterPath teeth;
    const int n = 8;
    for (int i = 0; i < n; ++i) {
        double a = i * 2 * M_PI / n;
        QPointF c(12 + 8.3 * std::cos(a), 12 + 8.3 * std::sin(a));
        QPainterPath tooth;
        tooth.addEllipse(c, 2.4, 2.4);
        teeth = teeth.united(tooth);
    }
    QPainterPath body;
    body.addEllipse(QPointF(12, 12), 7.6, 7.6);
    body = body.united(teeth);
    QPainterPath hole;
    hole.addEllipse(QPointF(12, 12), 3.2, 3.2);
    p.fillPath(body.subtracted(hole), p.pen().color());
}

void circleOutline(QPainter& p) { p.drawEllipse(QPointF(12, 12), 9.5, 9.5); }

// Leaves the painter with no pen and a solid brush; a caller that draws more has to set both
// again.
void filledCircle(QPainter& p, const QColor& c) {
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
}

void checkmarkFilled(QPainter& p) {
    // Read first, because filledCircle drops the pen and the colour with it.
    QColor c = p.pen().color();
    filledCircle(p, c);
    p.setPen(QPen(Qt::white, 2.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(7.3, 12.4), QPointF(10.5, 15.6), QPointF(16.8, 8.6)}));
}

void exclamationCircle(QPainter& p) {
    circleOutline(p);
    p.drawLine(QPointF(12, 7), QPointF(12, 13.2));
    // The outline adds half the pen's width, 0.9, to the radius of 0.6, so the dot is about 3
    // units across.
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(12, 16.6), 0.6, 0.6);
}

void minusCircle(QPainter& p) {
    circleOutline(p);
    p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
}

void trash(QPainter& p) {
    p.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
    p.drawPolyline(QPolygonF({QPointF(9, 6.5), QPointF(9.5, 3.8), QPointF(14.5, 3.8), QPointF(15, 6.5)}));
    p.drawPolyline(QPolygonF({QPointF(6.3, 6.5), QPointF(7.3, 20.2), QPointF(16.7, 20.2), QPointF(17.7, 6.5)}));
    p.drawLine(QPointF(10.2, 10), QPointF(10.4, 16.8));
    p.drawLine(QPointF(13.8, 10), QPointF(13.6, 16.8));
}

// The symbols the floating control shows too, drawn by the same code at the grid's scale.
void shared(QPainter& p, std::string_view name) { glyphs::draw(p, name, QRectF(0, 0, 24, 24), p.pen().color(), 16); }

void waveform(QPainter& p) {
    // Bar lengths, each centred on y = 12. The nine bars run from x = 3 to 3 + 8 × 2.25 = 21, so
    // the row is centred too.
    const double heights[] = {4, 9, 14, 8, 17, 11, 6, 12, 5};
    for (int i = 0; i < 9; ++i) {
        double x = 3 + i * 2.25;
        p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
    }
}

// Changes the painter's pen for good and is meant to lie over another symbol, so it is drawn last.
void slash(QPainter& p) {
    QPen pen = p.pen();
    pen.setWidthF(pen.widthF() + 0.3);
    p.setPen(pen);
    p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
}

void eye(QPainter& p) {
    QPainterPath e;
    e.moveTo(2.5, 12);
    // A quadratic curve goes only halfway to its control point: with 2 and 22 the lids peak at y =
    // 7 and y = 17.
    e.quadTo(12, 2, 21.5, 12);
    e.quadTo(12, 22, 2.5, 12);
    p.drawPath(e);
    p.drawEllipse(QPointF(12, 12), 3, 3);
}

void keyboardEye(QPainter& p) {
    p.drawRoundedRect(QRectF(2, 6, 16, 11), 2, 2);
    // Single points show up as round keys only because the pen is wide and has round caps.
    for (int i = 0; i < 4; ++i) p.drawPoint(QPointF(5 + i * 3, 9.5));
    p.drawLine(QPointF(6.5, 13.5), QPointF(13.5, 13.5));
    QPen pen = p.pen();
    pen.setWidthF(1.4);
    p.setPen(pen);
    QPainterPath e;
    e.moveTo(14.5, 19);
    e.quadTo(18.5, 14.5, 22.5, 19);
    e.quadTo(18.5, 23.5, 14.5, 19);
    p.drawPath(e);
    p.drawEllipse(QPointF(18.5, 19), 1, 1);
}

void book(QPainter& p) {
    p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
    p.drawLine(QPointF(8.5, 3), QPointF(8.5, 21));
    p.drawLine(QPointF(11.5, 8), QPointF(16, 8));
}

void textformat(QPainter& p) {
    QFont f = QGuiApplication::font();
    // Pixel sizes count in grid units since the painter is scaled: at size 48 this text is 30
    // pixels high before the pixel ratio. The typeface is the application's own, so the letters
    // vary with it.
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(0, 1, 24, 22), Qt::AlignCenter, QStringLiteral("Aa"));
}

void textBadgePlus(QPainter& p) {
    p.drawLine(QPointF(3, 6), QPointF(17, 6));
    p.drawLine(QPointF(3, 11), QPointF(13, 11));
    p.drawLine(QPointF(3, 16), QPointF(10, 16));
    p.drawLine(QPointF(18, 12), QPointF(18, 21));
    p.drawLine(QPointF(13.5, 16.5), QPointF(22.5, 16.5));
}

void lockShield(QPainter& p) {
    QPainterPath s;
    s.moveTo(12, 2.5);
    s.lineTo(19.5, 5.5);
    s.cubicTo(19.5, 14, 17, 18.5, 12, 21.5);
    s.cubicTo(7, 18.5, 4.5, 14, 4.5, 5.5);
    s.closeSubpath();
    p.drawPath(s);
    p.setBrush(p.pen().color());
    p.drawRoundedRect(QRectF(9, 11, 6, 5), 1, 1);
    p.setBrush(Qt::NoBrush);
    QPen pen = p.pen();
    pen.setWidthF(1.4);
    p.setPen(pen);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock, so this is the
    // upper half of the ellipse.
    p.drawArc(QRectF(10, 7.5, 4, 6), 0, 180 * 16);
}

void numberedCircle(QPainter& p, const QString& number) {
    circleOutline(p);
    QFont f = QGuiApplication::font();
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, number);
}

}  // namespace

QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal dpr) {
    // Size 20 at ratio 2 gives 40 × 40 real pixels. With the ratio set before painting starts, the
    // painter still works in 20 × 20 units, and the scale below is 20 / 24.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined until filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(size / 24.0, size / 24.0);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The ".circle" ending is tested last, since "minus.circle" and "exclamationmark.circle" share
    // it and must match their own entries first. For "3.circle" the part before the first dot,
    // "3", is drawn. An unknown name yields an empty, transparent pixmap.
    if (name == "gearshape") gear(p);
    else if (name == "textformat") textformat(p);
    else if (name == "character.book.closed") book(p);
    else if (name == "text.badge.plus") textBadgePlus(p);
    else if (name == "lock.shield") lockShield(p);
    else if (name == "checkmark.circle.fill") checkmarkFilled(p);
    else if (name == "exclamationmark.circle") exclamationCircle(p);
    else if (name == "minus.circle") minusCircle(p);
    else if (name == "trash") trash(p);
    else if (name == "wand.and.stars") shared(p, "wand.and.stars");
    else if (name == "waveform") waveform(p);
    else if (name == "mic.fill") shared(p, "mic.fill");
    else if (name == "mic.slash") {
        shared(p, "mic");
        slash(p);
    } else if (name == "eye.slash") {
        eye(p);
        slash(p);
    } else if (name == "keyboard.badge.eye") keyboardEye(p);
    else if (name.endsWith(".circle")) numberedCircle(p, name.section('.', 0, 0));
    return pm;
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    QIcon icon;
    // Each size is drawn afresh at both ratios, so Qt can choose a close match instead of
    // stretching one picture.
    for (int size : {16, 20, 24, 32}) {
        icon.addPixmap(symbolPixmap(name, color, size, 1.0));
        icon.addPixmap(symbolPixmap(name, color, size, 2.0));
    }
    return icon;
}

QPixmap symbolForLabel(const QString& name, const QColor& color, int size) {
    // Uses the primary screen's ratio whichever screen the label is on, and 1.0 when there is no
    // screen.
    qreal dpr = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    return symbolPixmap(name, color, size, dpr);
}

}  // namespace tarnwick::ui
