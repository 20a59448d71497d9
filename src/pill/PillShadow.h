#pragma once
// The floating control's soft shadow: the capsule's shape blurred, drawn under it. The pill's
// shadow (black 0.3, radius 8, 3 down) blends into the slim bar's (black 0.35, radius 4, 1 down).
// Level readings repaint many times a second, so the blur is redone only when the size changes.
#include <QImage>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace tarnwick {

class PillShadow {
public:
    // Draws the shadow of `capsule`, `slimness` of the way from the pill's to the bar's.
    void paint(QPainter& p, const QRectF& capsule, double slimness, qreal dpr);

private:
    QImage shadow_;
    QSizeF shadowSize_;
    double shadowRadius_ = 0;
    qreal shadowDpr_ = 0;
    int shadowMargin_ = 0;
};

}  // namespace tarnwick
