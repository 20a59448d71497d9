/*
 * Blurs a capsule-shaped alpha mask into an image and draws it under the control at the given
 * opacity and offset. The image is kept between calls with the size, radius and device pixel ratio
 * it was made for, and is made again when one of them differs.
 */
#include "pill/PillShadow.h"

#include "pill/PillLayout.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick {

namespace {

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// A soft shadow: the capsule's alpha blurred with three box passes (close to a Gaussian).
QImage blurredCapsule(QSizeF size, double radius, qreal dpr, int& margin) {
    // Room for the blur to fade out: radius 8 gives 18 on each side. At ratio 1 the three passes
    // reach 3 × 4 = 12 pixels, so nothing is cut off.
    margin = int(std::ceil(radius * 2)) + 2;
    const QSize px((QSizeF(size.width() + 2 * margin, size.height() + 2 * margin) * dpr).toSize());
    QImage img(px, QImage::Format_Alpha8);
    img.fill(0);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(PillLayout::capsulePath(QRectF(QPointF(margin, margin), size)));
    }
    const int r = std::max(1, int(std::lround(radius * 0.5 * dpr)));
    const int w = img.width(), h = img.height();
    std::vector<int> line(size_t(std::max(w, h)));
    // A running sum over 2r + 1 pixels, so the cost per pixel doesn't grow with the radius. Each
    // row or column is copied to `line` first because the results overwrite it, and pixels past
    // the ends count as 0.
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, count = horizontal ? h : w;
        for (int k = 0; k < count; ++k) {
            auto at = [&](int i) -> uchar& { return horizontal ? img.scanLine(k)[i] : img.scanLine(i)[k]; };
            for (int i = 0; i < n; ++i) line[size_t(i)] = at(i);
            int sum = 0;
            for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? line[size_t(i)] : 0;
            for (int i = 0; i < n; ++i) {
                at(i) = uchar(sum / (2 * r + 1));
                const int out = i - r, in = i + r + 1;
                if (out >= 0) sum -= line[size_t(out)];
                if (in < n) sum += line[size_t(in)];
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    img.setDevicePixelRatio(dpr);
    return img;
}

}  // namespace

void PillShadow::paint(QPainter& p, const QRectF& capsule, double slimness, qreal dpr) {
    // The pill's shadow (black 0.3, radius 8, 3 down) blends into the bar's (black 0.35, radius 4, 1 down).
    const double radius = lerp(8, 4, slimness), dy = lerp(3, 1, slimness), alpha = lerp(0.3, 0.35, slimness);
    // Level readings repaint many times a second; the blur is redone only when the size changes.
    const QSizeF size(std::round(capsule.width() * 4) / 4, std::round(capsule.height() * 4) / 4);
    // Opacity and offset aren't part of the key since they apply only when drawing. Halfway to the
    // bar the radius is 6, so a changing slimness does rebuild the image.
    if (size != shadowSize_ || radius != shadowRadius_ || dpr != shadowDpr_) {
        shadow_ = blurredCapsule(size, radius, dpr, shadowMargin_);
        shadowSize_ = size;
        shadowRadius_ = radius;
        shadowDpr_ = dpr;
    }
    const QImage& img = shadow_;
    const int margin = shadowMargin_;
    p.save();
    p.setOpacity(alpha);
    p.drawImage(QPointF(capsule.x() - margin, capsule.y() - margin + dy), img);
    p.restore();
}

}  // namespace tarnwick
