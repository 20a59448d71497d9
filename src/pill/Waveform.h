#pragma once
// The level bars: a short history of microphone levels, newest at the right. Each change of
// the level shifts the oldest reading out and a slightly randomised new one in, so a steady
// voice still looks alive; the heights slide to their new values over 0.08 s.
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QVariantAnimation;

namespace tarnwick {

class Waveform {
public:
    static constexpr int defaultCount = 12;
    static constexpr double startValue = 0.15;
    static constexpr double barWidth = 2.5, barSpacing = 2, rowHeight = 24;
    static constexpr double minHeight = 4, heightRange = 18;
    static constexpr int slideMs = 80;

    // `level` is the reading the row is created with; it shifts nothing in. `random` draws the
    // variation factor from [0.7, 1.0]; the default uses a random device.
    explicit Waveform(float level = 0, int count = defaultCount, std::function<double()> random = {});
    ~Waveform();
    Waveform(const Waveform&) = delete;
    Waveform& operator=(const Waveform&) = delete;

    // A reading equal to the previous one changes nothing.
    void setLevel(float level);
    float level() const { return level_; }

    const std::vector<double>& bars() const { return bars_; }  // oldest first
    static double heightOf(double value) { return value * heightRange + minHeight; }
    std::vector<double> barHeights() const;    // the settled heights
    std::vector<double> shownHeights() const;  // the heights drawn now, mid-slide included
    QSizeF size() const;                       // 52 × 24 for twelve bars
    bool sliding() const;
    void finishSlide();

    // Paints the row with its top-left corner at `origin`.
    void paint(QPainter& p, QPointF origin, qreal opacity = 1) const;

    // Called on every animation step (the owner repaints).
    std::function<void()> onChange;

private:
    std::vector<double> bars_, from_;
    float level_;
    double progress_ = 1;
    std::function<double()> random_;
    std::unique_ptr<QVariantAnimation> slide_;
};

}  // namespace tarnwick
