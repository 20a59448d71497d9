#include "pill/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace tarnwick::glyphs {

namespace {

struct Shape {
    std::string_view name;
    qreal width, height;  // as fractions of the point size
};

constexpr Shape shapes[] = {
    {"mic.fill", 0.80, 1.16},       {"mic", 0.80, 1.16},       {"stop.fill", 0.84, 0.84},
    {"xmark", 0.82, 0.82},          {"checkmark", 1.04, 0.96}, {"exclamationmark.triangle.fill", 1.22, 1.10},
    {"wand.and.stars", 1.16, 1.16},
};

const Shape* find(std::string_view name) {
    for (const auto& s : shapes)
        if (s.name == name) return &s;
    return nullptr;
}

QPen strokePen(const QColor& c, qreal width) {
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QPainterPath star(QPointF c, qreal r) {
    QPainterPath path;
    const qreal k = r * 0.28;  // waist of the four-pointed star
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + k * 0.3, c.y() - k * 0.3, c.x() + r, c.y());
    path.quadTo(c.x() + k * 0.3, c.y() + k * 0.3, c.x(), c.y() + r);
    path.quadTo(c.x() - k * 0.3, c.y() + k * 0.3, c.x() - r, c.y());
    path.quadTo(c.x() - k * 0.3, c.y() - k * 0.3, c.x(), c.y() - r);
    return path;
}

}  // namespace

bool known(std::string_view name) { return find(name) != nullptr; }

QSizeF size(std::string_view name, qreal pointSize) {
    const Shape* s = find(name);
    if (!s) return {};
    return {s->width * pointSize, s->height * pointSize};
}

void draw(QPainter& p, std::string_view name, const QRectF& box, const QColor& color, qreal pointSize, Weight weight) {
    const Shape* s = find(name);
    if (!s) return;
    const QSizeF sz(s->width * pointSize, s->height * pointSize);
    const QRectF r(box.center().x() - sz.width() / 2, box.center().y() - sz.height() / 2, sz.width(), sz.height());
    const qreal w = r.width(), h = r.height(), x = r.x(), y = r.y();
    const qreal stroke = pointSize * (weight == Weight::bold ? 0.17 : 0.115);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (name == "mic.fill" || name == "mic") {
        const qreal bodyW = w * 0.52;
        const qreal half = stroke / 2;
        if (name == "mic.fill") {
            const QRectF body(x + (w - bodyW) / 2, y, bodyW, h * 0.64);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(body, bodyW / 2, bodyW / 2);
        } else {
            // The outline's stroke stays inside the filled body's edge.
            const QRectF body = QRectF(x + (w - bodyW) / 2, y, bodyW, h * 0.64).adjusted(half, half, -half, -half);
            p.setPen(strokePen(color, stroke));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(body, body.width() / 2, body.width() / 2);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(strokePen(color, stroke));
        QPainterPath cup;
        const QRectF arc(x + half, y + h * 0.12, w - stroke, h * 0.66);
        cup.moveTo(arc.left(), arc.center().y());
        cup.arcTo(arc, 180, 180);
        p.drawPath(cup);
        p.drawLine(QPointF(x + w / 2, arc.bottom()), QPointF(x + w / 2, y + h - half));
        p.drawLine(QPointF(x + w * 0.26, y + h - half), QPointF(x + w * 0.74, y + h - half));
    } else if (name == "stop.fill") {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(r, w * 0.2, h * 0.2);
    } else if (name == "xmark") {
        p.setPen(strokePen(color, stroke));
        const qreal i = stroke / 2;
        p.drawLine(QPointF(x + i, y + i), QPointF(x + w - i, y + h - i));
        p.drawLine(QPointF(x + w - i, y + i), QPointF(x + i, y + h - i));
    } else if (name == "checkmark") {
        p.setPen(strokePen(color, stroke));
        const qreal i = stroke / 2;
        const QPointF pts[] = {{x + i, y + h * 0.56}, {x + w * 0.37, y + h - i}, {x + w - i, y + i}};
        p.drawPolyline(pts, 3);
    } else if (name == "exclamationmark.triangle.fill") {
        // A triangle with rounded corners: the inset triangle grown by a round-joined stroke.
        const qreal round = h * 0.16;
        QPainterPath tri;
        tri.moveTo(x + w / 2, y + round / 2);
        tri.lineTo(x + w - round / 2, y + h - round / 2);
        tri.lineTo(x + round / 2, y + h - round / 2);
        tri.closeSubpath();
        QPainterPathStroker grow;
        grow.setWidth(round);
        grow.setJoinStyle(Qt::RoundJoin);
        QPainterPath shape = tri.united(grow.createStroke(tri)).simplified();
        // The exclamation mark is cut out, so the pill shows through it.
        const qreal barW = w * 0.12;
        QPainterPath mark;
        mark.addRoundedRect(QRectF(x + (w - barW) / 2, y + h * 0.3, barW, h * 0.38), barW / 2, barW / 2);
        mark.addEllipse(QPointF(x + w / 2, y + h * 0.8), barW * 0.62, barW * 0.62);
        shape = shape.subtracted(mark);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(shape);
    } else if (name == "wand.and.stars") {
        p.setPen(strokePen(color, stroke * 1.2));
        p.drawLine(QPointF(x + w * 0.1, y + h * 0.9), QPointF(x + w * 0.58, y + h * 0.42));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(star({x + w * 0.74, y + h * 0.22}, w * 0.2));
        p.drawPath(star({x + w * 0.3, y + h * 0.18}, w * 0.12));
        p.drawPath(star({x + w * 0.84, y + h * 0.66}, w * 0.12));
    }
    p.restore();
}

}  // namespace tarnwick::glyphs
