/*
 * Keeps a fixed-length row of level values and draws it as rounded white bars. A new reading
 * freezes the heights on screen as the start of a slide, shifts the values by one and restarts the
 * animation. The animation only moves progress_ from 0 to 1; the heights drawn are blended from
 * from_ to bars_ by that fraction on demand. The owner repaints whenever onChange is called.
 */
#include "pill/Waveform.h"

#include <QPainter>
#include <QVariantAnimation>

#include <random>

namespace tarnwick {

Waveform::Waveform(float level, int count, std::function<double()> random)
    : bars_(std::max(count, 0), startValue), from_(bars_), level_(level), random_(std::move(random)) {
    if (!random_) {
        // The engine sits behind a shared pointer so the lambda's const call operator can still
        // advance it.
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        random_ = [engine] { return std::uniform_real_distribution<double>(0.7, 1.0)(*engine); };
    }
    slide_ = std::make_unique<QVariantAnimation>();
    slide_->setStartValue(0.0);
    slide_->setEndValue(1.0);
    slide_->setDuration(slideMs);
    slide_->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(slide_.get(), &QVariantAnimation::valueChanged, [this](const QVariant& v) {
        progress_ = v.toDouble();
        if (onChange) onChange();
    });
}

Waveform::~Waveform() = default;

void Waveform::setLevel(float level) {
    if (level == level_) return;
    level_ = level;
    if (bars_.empty()) return;
    // Must run before bars_ shifts and progress_ is reset, since it reads both; a slide cut short
    // then continues from what is on screen.
    from_ = shownHeights();
    // A shown height of 13 becomes (13 - 4) / 18 = 0.5.
    for (double& h : from_) h = (h - minHeight) / heightRange;  // back to values
    bars_.erase(bars_.begin());
    const double r = std::clamp(random_(), 0.7, 1.0);
    // Level 0.5 with factor 0.8 stores 0.4, drawn 11.2 high. Only the stored bar is clamped;
    // level_ keeps the raw reading for the equality test.
    bars_.push_back(double(std::clamp(level, 0.0f, 1.0f)) * r);
    progress_ = 0;
    slide_->stop();
    slide_->start();
    if (onChange) onChange();
}

std::vector<double> Waveform::barHeights() const {
    std::vector<double> out;
    out.reserve(bars_.size());
    for (double v : bars_) out.push_back(heightOf(v));
    return out;
}

std::vector<double> Waveform::shownHeights() const {
    std::vector<double> out;
    out.reserve(bars_.size());
    for (size_t i = 0; i < bars_.size(); ++i) {
        const double from = i < from_.size() ? from_[i] : bars_[i];
        out.push_back(heightOf(from + (bars_[i] - from) * progress_));
    }
    return out;
}

QSizeF Waveform::size() const {
    const auto n = double(bars_.size());
    return {n > 0 ? n * barWidth + (n - 1) * barSpacing : 0, rowHeight};
}

bool Waveform::sliding() const { return progress_ < 1; }

void Waveform::finishSlide() {
    // Stopping leaves progress_ where it was, so the end state is set by hand, without calling
    // onChange.
    slide_->stop();
    progress_ = 1;
    from_ = bars_;
}

void Waveform::paint(QPainter& p, QPointF origin, qreal opacity) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor white(255, 255, 255);
    white.setAlphaF(0.9 * opacity);
    p.setBrush(white);
    const auto heights = shownHeights();
    for (size_t i = 0; i < heights.size(); ++i) {
        const double h = heights[i];
        const QRectF bar(origin.x() + double(i) * (barWidth + barSpacing), origin.y() + (rowHeight - h) / 2, barWidth, h);
        p.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
    p.restore();
}

}  // namespace tarnwick
