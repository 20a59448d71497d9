/*
 * Draws the control and turns mouse events into callbacks. A new state or hover first records what
 * is on screen (beginTransition), then computes a new PillLayout (relayout); the spring moves
 * progress_ from 0 to 1 and painting blends the two. That order matters, because relayout()
 * replaces the layout being left. Whatever alters the picture ends in changed(), which repaints
 * and tells an owner that draws the view itself. Clicks are resolved against the newest layout,
 * even while the picture is still moving towards it.
 */
#include "pill/PillView.h"

#include "pill/Glyphs.h"
#include "pill/PillLook.h"
#include "pill/Waveform.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

using Phase = PillState::Phase;

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
// Multiplies the colour's own alpha instead of replacing it, so a translucent colour stays
// translucent.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}
const QColor pillFill = pillLook::fill;
const QColor pillBorder = pillLook::border;
const QColor micIdle = pillLook::accent;
const QColor listeningRed(0xFF, 0x3B, 0x30);
const QColor systemGreen(0x34, 0xC7, 0x59);
const QColor systemYellow(0xFF, 0xCC, 0x00);
const QColor barLeading = rgb(1.0, 0.55, 0.2);
const QColor barTrailing = rgb(0.93, 0.3, 0.1);
const QColor barBorder = rgb(1, 1, 1, 0.25);

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
double lerp(double a, double b, double t) { return a + (b - a) * t; }
QRectF lerp(const QRectF& a, const QRectF& b, double t) {
    return {lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t), lerp(a.height(), b.height(), t)};
}

QPainterPath capsulePath(const QRectF& r) { return PillLayout::capsulePath(r); }

// A critically damped spring of response 0.25 s, stretched over the animation's duration and
// scaled to end exactly at 1.
qreal springCurve(qreal t) {
    // After 0.25 s `a` is 2π, and 1 - (1 + 6.28) × e^-6.28 is about 0.986: nearly there, with no
    // overshoot. Dividing by x(1) closes the small gap that is left at the end.
    const double omega = 2 * M_PI / 0.25, seconds = PillView::springMs / 1000.0;
    auto x = [&](double u) {
        const double a = omega * u * seconds;
        return 1 - (1 + a) * std::exp(-a);
    };
    return x(t) / x(1);
}

}  // namespace

PillView::PillView(QWidget* parent) : QWidget(parent) {
    setFixedSize(panelWidth, panelHeight);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);

    spring_ = std::make_unique<QVariantAnimation>();
    spring_->setStartValue(0.0);
    spring_->setEndValue(1.0);
    spring_->setDuration(springMs);
    QEasingCurve curve;
    curve.setCustomType(springCurve);
    spring_->setEasingCurve(curve);
    // Values are taken only while the spring runs, so a signal sent in another state can't pull
    // progress_ back from the 1 that finishAnimations() sets.
    QObject::connect(spring_.get(), &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (spring_->state() != QAbstractAnimation::Running) return;
        progress_ = v.toDouble();
        updateShape();
        changed();
    });
    QObject::connect(spring_.get(), &QVariantAnimation::finished, this, [this] { finishAnimations(); });

    spinner_ = new QTimer(this);
    // Twelve steps a second, 83 ms each in whole milliseconds.
    spinner_->setInterval(1000 / 12);
    QObject::connect(spinner_, &QTimer::timeout, this, [this] {
        ++spinnerStep_;
        changed();
    });

    hoverPoll_ = new QTimer(this);
    hoverPoll_->setInterval(120);
    QObject::connect(hoverPoll_, &QTimer::timeout, this, [this] { setHover(inRow(pointer())); });

    // A null event means "build the fonts only": no relayout and no call to the base class. It has
    // to come before relayout(), which measures text with these fonts.
    changeEvent(nullptr);  // fonts
    relayout();
}

PillView::~PillView() = default;

void PillView::changeEvent(QEvent* e) {
    if (!e || e->type() == QEvent::FontChange || e->type() == QEvent::ApplicationFontChange) {
        fonts_ = PillLayout::Fonts::from(font());
        if (e) relayout();
    }
    if (e) QWidget::changeEvent(e);
}

// ---- texts -------------------------------------------------------------------------------

QString PillView::hintText(const Trigger& trigger) { return PillLayout::hintText(trigger); }

QString PillView::liveLine(const PillState& s) { return PillLayout::liveLine(s); }

// ---- state -------------------------------------------------------------------------------

bool PillView::showSlimBar() const { return state_.pillStyle == PillStyle::bar && state_.phase == Phase::idle && !hover_; }

// Only a change of phase, message or style starts a transition. A new level or a longer live text
// is laid out at once, so frequent readings don't keep restarting the spring.
void PillView::setState(const PillState& s) {
    const PillState old = state_;
    const bool looks = !old.samePhase(s) || old.pillStyle != s.pillStyle;
    // Before state_ is assigned: beginTransition() reads the old phase and layout from the
    // members.
    if (looks) beginTransition();

    const bool wasListening = old.phase == Phase::listening;
    state_ = s;
    if (s.phase == Phase::listening) {
        // A waveform exists exactly while the phase is listening; later levels go to the same one,
        // so its row goes on from where it is.
        if (!wasListening || !waveform_) {
            // Every recording starts from the same flat row.
            waveform_ = std::make_unique<Waveform>(s.level);
            waveform_->onChange = [this] { changed(); };
        } else {
            waveform_->setLevel(s.level);
        }
    } else if (waveform_) {
        outgoingWave_ = std::move(waveform_);  // still drawn while the listening content fades out
        // Without a running transition nothing would fade out, and no later end of the spring
        // would free the old waveform.
        if (!spring_ || spring_->state() != QAbstractAnimation::Running) outgoingWave_.reset();
    }
    relayout();
}

// The timer is handled before the early return, so it is right even when the hover is unchanged.
// Every call with the pointer in the row restarts the 120 ms, so the poll fires only when no mouse
// event has come for that long.
void PillView::setHover(bool hover) {
    // Off the capsule of a shaped window no events arrive, so the pointer is polled instead.
    if (hover && shaped_) {
        hoverPoll_->start();
    } else {
        hoverPoll_->stop();
    }
    if (hover == hover_) return;
    beginTransition();
    hover_ = hover;
    relayout();
}

void PillView::beginTransition() {
    // From what is on screen now, which may be part-way through the last change.
    fromCapsule_ = shownCapsule();
    // Must be read before progress_ is reset, since both shown values depend on it. A change to
    // the bar that is turned back at progress 0.4 starts its return from slimness 0.4 instead of
    // jumping to 1.
    fromSlimness_ = shownSlimness();
    fromListening_ = state_.phase == Phase::listening;
    fromLayout_ = layout_;
    progress_ = 0;
    spring_->stop();
    spring_->start();
}

// Runs for every state, hover or font change. Before the spring ends, contentChanged_ is worked
// out again each time, so it describes the newest layout against the one being left.
void PillView::relayout() {
    layout_ = PillLayout::of(state_, hover_, fonts_);
    // Crossfade only when what is shown changes, not when the live line merely grows.
    if (progress_ < 1) contentChanged_ = !fromLayout_.sameContent(layout_);
    updateSpinner();
    updateShape();
    changed();
}

// The spinner doesn't count: it turns for as long as the work lasts, so a control showing it can
// still be at rest here.
bool PillView::animating() const { return progress_ < 1 || (waveform_ && waveform_->sliding()); }

// Jumps to the end state, both when the spring runs out and when the control is hidden. progress_
// is set first because the spinner and the window's shape below are worked out from it.
void PillView::finishAnimations() {
    spring_->stop();
    progress_ = 1;
    contentChanged_ = false;
    outgoingWave_.reset();
    if (waveform_) waveform_->finishSlide();
    updateSpinner();
    updateShape();
    changed();
}

void PillView::updateSpinner() {
    // A spinner that is fading out keeps turning until the transition ends; the call from
    // finishAnimations() then stops it.
    const bool spin = layout_.has(Item::spinner) || (progress_ < 1 && fromLayout_.has(Item::spinner));
    if (spin && !spinner_->isActive()) spinner_->start();
    if (!spin) spinner_->stop();
}

// ---- layout ------------------------------------------------------------------------------

QRectF PillView::controlRect() const { return layout_.capsule; }

std::vector<PillView::Item> PillView::items() const { return layout_.kinds(); }

QRectF PillView::itemRect(Item item) const { return layout_.itemRect(item); }

QStringList PillView::itemText(Item item) const { return layout_.itemText(item); }

// Level 0.5 makes the disc 1.09 times its box and level 1 makes it 1.18; readings outside 0 … 1
// are clamped so the disc can't outgrow that.
double PillView::micScale() const {
    return state_.phase == Phase::listening ? 1 + 0.18 * double(std::clamp(state_.level, 0.0f, 1.0f)) : 1;
}

std::string PillView::micSymbol() const { return state_.phase == Phase::listening ? "stop.fill" : "mic.fill"; }

// ---- clicks and hover --------------------------------------------------------------------

QRectF PillView::partRect(Part part) const { return layout_.partRect(part); }

PillView::Part PillView::partAt(QPointF pos) const { return layout_.partAt(pos); }

QString PillView::toolTip(Part part) const { return PillLayout::toolTip(part, state_); }

void PillView::fire(Part part) {
    // A copy is called, not the member, so a handler may replace the callback without destroying
    // the function that is running.
    std::function<void()> action;
    switch (part) {
        case Part::slimBar:
        case Part::micButton: action = onToggle; break;
        case Part::cancelButton: action = onCancel; break;
        case Part::exactWordsButton: action = onExactWords; break;
        case Part::none: break;
    }
    if (action) action();
}

void PillView::changed() {
    update();
    if (onChanged) onChanged();
}

// PillPanel calls this once a press has turned into a drag. With pressed_ cleared, letting go no
// longer counts as a click.
void PillView::cancelPress() {
    pressed_ = Part::none;
    changed();
}

bool PillView::inRow(QPointF pos) const { return layout_.inRow(pos); }

// Relative to the spot the owner gives, when it gives one, since the window position Qt reports
// can be wrong for a while after mapping.
QPointF PillView::pointer() const {
    return originOnScreen ? QPointF(QCursor::pos() - originOnScreen()) : QPointF(mapFromGlobal(QCursor::pos()));
}

void PillView::enterEvent(QEnterEvent* e) { setHover(inRow(e->position())); }

void PillView::mouseMoveEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    setHover(inRow(pos));
    if (pressed_ != Part::none) {
        // Sliding off the pressed part removes its pressed look and sliding back restores it;
        // pressed_ itself stays until the release.
        const bool inside = partAt(pos) == pressed_;
        if (inside != pressInside_) {
            pressInside_ = inside;
            changed();
        }
    }
    e->accept();
}

// In this order: dropping the hover may start a transition, which is then ended at once, so the
// control is at rest when it is shown again.
void PillView::hideEvent(QHideEvent*) {
    // Hidden under the pointer (the style changed): nothing hovers a hidden control.
    setHover(false);
    finishAnimations();
}

void PillView::leaveEvent(QEvent*) {
    // A shaped window also reports a leave when its own shape shrinks away from the pointer,
    // or when the pointer is over the row but off the capsule: ask where the pointer is.
    setHover(shaped_ && inRow(pointer()));
}

void PillView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton && onMenu && controlRect().contains(e->position())) {
        // The control's own menu: where the tray menu's windows are when there is no tray.
        onMenu(e->globalPosition().toPoint());
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    pressed_ = partAt(e->position());
    pressInside_ = true;
    changed();
    e->accept();
}

void PillView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Cleared before fire(), so a handler that changes the state finds no part still pressed.
    const Part part = pressed_;
    pressed_ = Part::none;
    changed();
    // A button acts when the press and the release are both on it.
    if (part != Part::none && partAt(e->position()) == part) fire(part);
    e->accept();
}

bool PillView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const Part part = partAt(help->pos());
        if (part == Part::none) {
            QToolTip::hideText();
            e->ignore();
        } else {
            // The part's rectangle goes along so that the tip disappears when the pointer leaves
            // that part, not only when it leaves the view.
            QToolTip::showText(help->globalPos(), toolTip(part), this, partRect(part).toRect());
        }
        return true;
    }
    return QWidget::event(e);
}

// ---- shape -------------------------------------------------------------------------------

QRectF PillView::shownCapsule() const {
    // The target is always the newest layout, so a live line that grows during the transition
    // simply moves the end point.
    return progress_ >= 1 ? layout_.capsule : lerp(fromCapsule_, layout_.capsule, progress_);
}

double PillView::shownSlimness() const {
    const double to = layout_.slim ? 1 : 0;
    return progress_ >= 1 ? to : lerp(fromSlimness_, to, progress_);
}

// The mask belongs to the top-level window, so a view placed inside another widget shifts its
// outline to where it sits in that window.
QRegion PillView::shapeRegion() const {
    const QPoint offset = isWindow() ? QPoint() : mapTo(window(), QPoint());
    return QRegion(capsulePath(shownCapsule()).toFillPolygon().toPolygon()).translated(offset);
}

void PillView::setShapedWindow(bool shaped) {
    if (shaped == shaped_) return;
    shaped_ = shaped;
    // updateShape() only ever sets a mask, so going back to an unshaped window has to remove the
    // old one here.
    if (!shaped_) window()->clearMask();
    updateShape();
    changed();
}

void PillView::updateShape() {
    if (shaped_) window()->setMask(shapeRegion());
}

// ---- painting ----------------------------------------------------------------------------

void PillView::paintSpinner(QPainter& p, const QRectF& r, qreal opacity) const {
    // A ring of spokes whose brightest one steps round, like a small native spinner.
    constexpr int spokes = 8;
    const QPointF c = r.center();
    // In a 12-pixel box the spokes run from 2.4 to 5 pixels from the centre, leaving a pixel for
    // the round ends.
    const double outer = r.width() / 2 - 1, inner = outer * 0.48;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < spokes; ++i) {
        // How many steps ago spoke i was the brightest. At step 2, spoke 2 has age 0 and full
        // opacity, while spoke 3 has age (-1 % 8 + 8) % 8 = 7 and is down to 0.2.
        const int age = ((spinnerStep_ - i) % spokes + spokes) % spokes;
        // Spoke 0 points straight up, and as y grows downwards the bright spoke goes round
        // clockwise, once in eight steps.
        const double angle = 2 * M_PI * i / spokes - M_PI / 2;
        QPen pen(withAlpha(Qt::white, opacity * (1.0 - 0.8 * age / (spokes - 1))), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(c.x() + inner * std::cos(angle), c.y() + inner * std::sin(angle)),
                   QPointF(c.x() + outer * std::cos(angle), c.y() + outer * std::sin(angle)));
    }
    p.restore();
}

void PillView::paintMic(QPainter& p, const QRectF& box, qreal opacity) {
    const bool listening = state_.phase == Phase::listening;
    // The button crossfades only when listening starts or ends; in other transitions, such as
    // working to done, t is 1 and the new look is drawn in full.
    const double t = progress_ < 1 && fromListening_ != listening ? progress_ : 1;
    const QColor from = fromListening_ ? listeningRed : micIdle, to = listening ? listeningRed : micIdle;
    if (pressed_ == Part::micButton && pressInside_) opacity *= 0.75;

    const double scale = micScale();
    // Only the disc follows the level; the symbol is drawn in the unscaled box and keeps its size.
    const double d = box.width() * scale;
    p.save();
    p.setOpacity(opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(from, to, t));
    p.drawEllipse(QRectF(box.center().x() - d / 2, box.center().y() - d / 2, d, d));
    p.restore();

    const std::string now = micSymbol(), before = fromListening_ ? "stop.fill" : "mic.fill";
    p.save();
    if (t < 1 && before != now) {
        p.setOpacity(opacity * (1 - t));
        glyphs::draw(p, before, box, Qt::white, 14, glyphs::Weight::bold);
    }
    p.setOpacity(opacity * t);
    glyphs::draw(p, now, box, Qt::white, 14, glyphs::Weight::bold);
    p.restore();
}

// Item rectangles are relative to their own layout's capsule, so `origin` puts either layout on
// the capsule as it is drawn now. `wave` may be null, and the waveform's place then stays empty.
void PillView::paintItems(QPainter& p, const PillLayout& l, QPointF origin, qreal opacity, const Waveform* wave) {
    if (opacity <= 0.001) return;
    for (const PillLayout::LaidItem& item : l.items) {
        const QRectF r = item.rect.translated(origin);
        p.save();
        p.setOpacity(opacity);
        p.setFont(item.font);
        switch (item.kind) {
            case Item::hint:
                p.setPen(withAlpha(Qt::white, 0.85));
                p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, item.lines.value(0));
                break;
            case Item::message:
            case Item::liveLine:
                p.setPen(Qt::white);
                p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, item.lines.value(0));
                break;
            case Item::errorText: {
                p.setPen(Qt::white);
                const double lh = QFontMetricsF(item.font).lineSpacing();
                // One line per lineSpacing: with a spacing of 14 the second line starts 14 below
                // the first.
                for (int i = 0; i < item.lines.size(); ++i)
                    p.drawText(QRectF(r.x(), r.y() + i * lh, r.width() + 1, lh), Qt::AlignLeft | Qt::AlignVCenter,
                               item.lines[i]);
                break;
            }
            // Full opacity here, because the painter already carries the item's opacity and the
            // spinner puts its own into the pen colour.
            case Item::spinner: paintSpinner(p, r, 1); break;
            case Item::waveform:
                if (wave) wave->paint(p, r.topLeft());
                break;
            case Item::cancel:
                // setOpacity() replaces the painter's value instead of multiplying it, so the fade
                // is included: a pressed button at opacity 0.5 is drawn at 0.3.
                if (pressed_ == Part::cancelButton && pressInside_) p.setOpacity(opacity * 0.6);
                glyphs::draw(p, "xmark", r, withAlpha(Qt::white, 0.7), 10, glyphs::Weight::bold);
                break;
            case Item::checkmark: glyphs::draw(p, "checkmark", r, systemGreen, 11, glyphs::Weight::bold); break;
            case Item::triangle: glyphs::draw(p, "exclamationmark.triangle.fill", r, systemYellow, 11); break;
            case Item::exactWords: {
                if (pressed_ == Part::exactWordsButton && pressInside_) p.setOpacity(opacity * 0.7);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(Qt::white, 0.15));
                p.drawPath(capsulePath(r));
                p.setPen(Qt::white);
                p.drawText(r, Qt::AlignCenter, item.lines.value(0));
                break;
            }
        }
        p.restore();
    }
}

void PillView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF capsule = shownCapsule();
    const double slimness = shownSlimness();
    const QPainterPath path = capsulePath(capsule);

    // In a shaped window the mask cuts off everything outside the capsule, so a shadow would not
    // be seen.
    if (!shaped_) shadow_.paint(p, capsule, slimness, devicePixelRatioF());

    // Borders are drawn inside the edge: a 1-point stroke on a path inset by half a point.
    const QPainterPath inner = capsulePath(capsule.adjusted(0.5, 0.5, -0.5, -0.5));
    // Part-way between pill and bar both are drawn over the same outline: at slimness 0.25 the
    // pill has opacity 0.75 and the bar 0.25.
    if (slimness < 1) {
        p.setOpacity(1 - slimness);
        p.fillPath(path, pillFill);
        p.strokePath(inner, QPen(pillBorder, 1));
    }
    if (slimness > 0) {
        p.setOpacity(slimness);
        QLinearGradient gradient(capsule.topLeft(), capsule.topRight());
        gradient.setColorAt(0, barLeading);
        gradient.setColorAt(1, barTrailing);
        if (pressed_ == Part::slimBar && pressInside_) p.setOpacity(slimness * 0.8);
        p.fillPath(path, gradient);
        p.strokePath(inner, QPen(barBorder, 1));
    }
    p.setOpacity(1);
    // The full bar has no microphone button and no items.
    if (slimness >= 1) return;

    // The capsule may still be narrower than the layout it is growing to; the clip keeps those
    // items inside the outline.
    p.setClipPath(path);
    const qreal content = 1 - slimness;
    paintMic(p, PillLayout::micBox(capsule), content);
    // Left edges line up and heights are centred, so content doesn't shift vertically while the
    // capsule grows: a layout 36 tall on a capsule centred at y 32 starts at 14 whatever the
    // capsule's present height.
    auto originOf = [&](const PillLayout& l) {
        return QPointF(capsule.left(), capsule.center().y() - l.capsule.height() / 2);
    };
    // The two weights add up to `content`: at progress 0.25 the old items have 0.75 of it and the
    // new ones 0.25. The old items use the waveform that was set aside if there is one, otherwise
    // the current one.
    if (progress_ < 1 && contentChanged_) {
        paintItems(p, fromLayout_, originOf(fromLayout_), content * (1 - progress_),
                   outgoingWave_ ? outgoingWave_.get() : waveform_.get());
        paintItems(p, layout_, originOf(layout_), content * progress_, waveform_.get());
    } else {
        paintItems(p, layout_, originOf(layout_), content, waveform_.get());
    }
}

}  // namespace tarnwick
