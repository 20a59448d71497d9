#include "pill/PillView.h"

#include "pill/Glyphs.h"
#include "shortcuts/Hotkeys.h"
#include "pill/Waveform.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

using Phase = PillState::Phase;

constexpr double micSize = 34, padLead = 6, padTrailWide = 14, padTrailNarrow = 6, padVert = 6, spacing = 10;
constexpr double barW = 150, barH = 7, barPadV = 8, barPadH = 4;
// The capsule may grow to the panel's width less room for its shadow at the sides.
constexpr double maxCapsuleWidth = PillView::panelWidth - 16;
constexpr double liveLineMax = 230, errorTextMax = 300;
constexpr int liveTextMaxChars = 80;
constexpr double spinnerSize = 16;

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}
const QColor pillFill = rgb(0.11, 0.10, 0.13, 0.94);
const QColor pillBorder = rgb(1, 1, 1, 0.12);
const QColor micIdle = rgb(1.0, 0.42, 0.13);
const QColor systemRed(0xFF, 0x3B, 0x30);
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

QPainterPath capsulePath(const QRectF& r) {
    QPainterPath path;
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A critically damped spring of response 0.25 s, stretched over the animation's duration and
// scaled to end exactly at 1.
qreal springCurve(qreal t) {
    const double omega = 2 * M_PI / 0.25, seconds = PillView::springMs / 1000.0;
    auto x = [&](double u) {
        const double a = omega * u * seconds;
        return 1 - (1 + a) * std::exp(-a);
    };
    return x(t) / x(1);
}

// Wraps a message onto at most `maxLines` lines no wider than `width`, ending the last with an
// ellipsis when the text goes on. Answers the lines and the widest line's width.
std::pair<QStringList, double> wrap(const QString& text, const QFont& font, double width, int maxLines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    struct Span {
        int start, length;
        double width;
    };
    std::vector<Span> spans;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    QStringList lines;
    double widest = 0;
    const QFontMetricsF fm(font);
    for (int i = 0; i < int(spans.size()) && i < maxLines; ++i) {
        QString line = text.mid(spans[size_t(i)].start, spans[size_t(i)].length).trimmed();
        double w = spans[size_t(i)].width;
        if (i == maxLines - 1 && int(spans.size()) > maxLines) {
            line = fm.elidedText(text.mid(spans[size_t(i)].start).simplified(), Qt::ElideRight, width);
            w = fm.horizontalAdvance(line);
        }
        widest = std::max(widest, std::min(w, width));
        lines << line;
    }
    return {lines, std::ceil(widest)};
}

// A soft shadow: the capsule's alpha blurred with three box passes (close to a Gaussian).
QImage blurredCapsule(QSizeF size, double radius, qreal dpr, int& margin) {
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
        p.drawPath(capsulePath(QRectF(QPointF(margin, margin), size)));
    }
    const int r = std::max(1, int(std::lround(radius * 0.5 * dpr)));
    const int w = img.width(), h = img.height();
    std::vector<int> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int n = horizontal ? w : h, count = horizontal ? h : w;
        for (int k = 0; k < count; ++k) {
            auto at = [&](int i) -> uchar& {
                return horizontal ? img.scanLine(k)[i] : img.scanLine(i)[k];
            };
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
    QObject::connect(spring_.get(), &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (spring_->state() != QAbstractAnimation::Running) return;
        progress_ = v.toDouble();
        updateShape();
        changed();
    });
    QObject::connect(spring_.get(), &QVariantAnimation::finished, this, [this] { finishAnimations(); });

    spinner_ = new QTimer(this);
    spinner_->setInterval(1000 / 12);
    QObject::connect(spinner_, &QTimer::timeout, this, [this] {
        ++spinnerStep_;
        changed();
    });

    hoverPoll_ = new QTimer(this);
    hoverPoll_->setInterval(120);
    QObject::connect(hoverPoll_, &QTimer::timeout, this, [this] { setHover(inRow(pointer())); });

    changeEvent(nullptr);  // fonts
    relayout();
}

PillView::~PillView() = default;

void PillView::changeEvent(QEvent* e) {
    if (!e || e->type() == QEvent::FontChange || e->type() == QEvent::ApplicationFontChange) {
        // One point of the design is one logical pixel here, so sizes are set in pixels.
        const QFont base = font();
        text12_ = base;
        text12_.setPixelSize(12);
        text12_.setWeight(QFont::Medium);
        text11_ = text12_;
        text11_.setPixelSize(11);
        button11_ = text11_;
        button11_.setWeight(QFont::DemiBold);
        if (e) relayout();
    }
    if (e) QWidget::changeEvent(e);
}

// ---- texts -------------------------------------------------------------------------------

QString PillView::hintText(const Trigger& trigger) {
    const QString label = QString::fromStdString(trigger.label());
    // Hold-key labels begin with "Hold": only that word joins the sentence in lower case, the
    // key's own name stays as it is printed on the keyboard.
    if (trigger.hold) return "Click, or " + label.left(1).toLower() + label.mid(1) + " to talk";
    return "Click, or tap " + label + " to talk";
}

QString PillView::liveLine(const PillState& s) {
    if (s.liveText.empty())
        return s.mode == PillState::Mode::command ? QStringLiteral("Say what to do with your selection…")
                                                  : QStringLiteral("Listening…");
    const QString text = QString::fromStdString(s.liveText);
    // Count what a reader sees as characters, so an accent or an emoji is never split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::vector<int> starts;
    for (int pos = 0; pos >= 0 && pos < text.size(); pos = finder.toNextBoundary()) starts.push_back(pos);
    if (int(starts.size()) <= liveTextMaxChars) return text;
    return "…" + text.mid(starts[starts.size() - liveTextMaxChars]);
}

// ---- state -------------------------------------------------------------------------------

bool PillView::showSlimBar() const {
    return state_.pillStyle == PillStyle::bar && state_.phase == Phase::idle && !hover_;
}

void PillView::setState(const PillState& s) {
    const PillState old = state_;
    const bool looks = !old.samePhase(s) || old.pillStyle != s.pillStyle;
    if (looks) beginTransition(old, hover_);

    const bool wasListening = old.phase == Phase::listening;
    state_ = s;
    if (s.phase == Phase::listening) {
        if (!wasListening || !waveform_) {
            // Every recording starts from the same flat row.
            waveform_ = std::make_unique<Waveform>(s.level);
            waveform_->onChange = [this] { changed(); };
        } else {
            waveform_->setLevel(s.level);
        }
    } else if (waveform_) {
        outgoingWave_ = std::move(waveform_);  // still drawn while the listening content fades out
        if (!spring_ || spring_->state() != QAbstractAnimation::Running) outgoingWave_.reset();
    }
    relayout();
}

void PillView::setHover(bool hover) {
    // Off the capsule of a shaped window no events arrive, so the pointer is polled instead.
    if (hover && shaped_) {
        hoverPoll_->start();
    } else {
        hoverPoll_->stop();
    }
    if (hover == hover_) return;
    beginTransition(state_, hover_);
    hover_ = hover;
    relayout();
}

void PillView::beginTransition(const PillState& from, bool fromHover) {
    (void)from;
    (void)fromHover;
    fromCapsule_ = shownCapsule();
    fromSlimness_ = shownSlimness();
    fromListening_ = state_.phase == Phase::listening;
    fromLayout_ = layout_;
    progress_ = 0;
    spring_->stop();
    spring_->start();
}

void PillView::relayout() {
    layout_ = layoutFor(state_, hover_);
    // Crossfade only when what is shown changes, not when the live line merely grows.
    auto same = [](const Layout& a, const Layout& b) {
        if (a.slim != b.slim || a.items.size() != b.items.size()) return false;
        for (size_t i = 0; i < a.items.size(); ++i) {
            if (a.items[i].kind != b.items[i].kind) return false;
            if (a.items[i].kind != Item::liveLine && a.items[i].lines != b.items[i].lines) return false;
        }
        return true;
    };
    if (progress_ < 1) contentChanged_ = !same(fromLayout_, layout_);
    updateSpinner();
    updateShape();
    changed();
}

bool PillView::animating() const { return progress_ < 1 || (waveform_ && waveform_->sliding()); }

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
    auto has = [](const Layout& l) {
        return std::any_of(l.items.begin(), l.items.end(), [](const LaidItem& i) { return i.kind == Item::spinner; });
    };
    const bool spin = has(layout_) || (progress_ < 1 && has(fromLayout_));
    if (spin && !spinner_->isActive()) spinner_->start();
    if (!spin) spinner_->stop();
}

// ---- layout ------------------------------------------------------------------------------

PillView::Layout PillView::layoutFor(const PillState& s, bool hover) const {
    Layout l;
    l.slim = s.pillStyle == PillStyle::bar && s.phase == Phase::idle && !hover;
    if (l.slim) {
        l.hit = QRectF((panelWidth - barW - 2 * barPadH) / 2, panelHeight - barH - 2 * barPadV, barW + 2 * barPadH,
                       barH + 2 * barPadV);
        l.capsule = l.hit.adjusted(barPadH, barPadV, -barPadH, -barPadV);
        return l;
    }

    const QFontMetricsF fm12(text12_), fm11(text11_), fmButton(button11_);
    std::vector<LaidItem> items;
    int flexible = -1;  // the one line that gives way when the pill would outgrow the panel
    auto add = [&](Item kind, QSizeF size, QStringList lines = {}, QFont font = {}) {
        items.push_back({kind, QRectF(QPointF(), size), std::move(lines), std::move(font)});
    };
    auto line = [&](Item kind, const QString& text, const QFont& font) {
        const QFontMetricsF fm(font);
        add(kind, QSizeF(std::ceil(fm.horizontalAdvance(text)), std::ceil(fm.height())), {text}, font);
        flexible = int(items.size()) - 1;
    };
    const QString message = QString::fromStdString(s.message);
    switch (s.phase) {
        case Phase::idle:
            if (hover) line(Item::hint, hintText(s.dictateTrigger), text12_);
            break;
        case Phase::preparing:
            add(Item::spinner, {spinnerSize, spinnerSize});
            line(Item::message, QStringLiteral("Getting the speech model ready…"), text12_);
            break;
        case Phase::listening: {
            add(Item::waveform, {52, Waveform::rowHeight});
            const QString live = fm12.elidedText(liveLine(s), Qt::ElideLeft, liveLineMax);
            add(Item::liveLine, {std::ceil(std::min(fm12.horizontalAdvance(live), liveLineMax)), std::ceil(fm12.height())},
                {live}, text12_);
            add(Item::cancel, glyphs::size("xmark", 10));
            break;
        }
        case Phase::working:
            add(Item::spinner, {spinnerSize, spinnerSize});
            line(Item::message, message, text12_);
            break;
        case Phase::done:
            add(Item::checkmark, glyphs::size("checkmark", 11));
            line(Item::message, message, text12_);
            if (s.offersExactWords()) {
                const QString title = QStringLiteral("Exact words");
                add(Item::exactWords,
                    {std::ceil(fmButton.horizontalAdvance(title)) + 16, std::ceil(fmButton.height()) + 6}, {title},
                    button11_);
            }
            break;
        case Phase::error: {
            add(Item::triangle, glyphs::size("exclamationmark.triangle.fill", 11));
            auto [lines, width] = wrap(message, text11_, errorTextMax, 2);
            add(Item::errorText, {width, std::ceil(fm11.lineSpacing() * double(std::max<qsizetype>(lines.size(), 1)))},
                lines, text11_);
            break;
        }
    }

    const double trailing = (s.phase != Phase::idle || hover) ? padTrailWide : padTrailNarrow;
    auto widthOf = [&] {
        double w = padLead + micSize + trailing;
        for (const auto& i : items) w += spacing + i.rect.width();
        return w;
    };
    if (const double over = widthOf() - maxCapsuleWidth; over > 0 && flexible >= 0) {
        LaidItem& item = items[size_t(flexible)];
        const double room = std::max(24.0, item.rect.width() - over);
        item.lines = {QFontMetricsF(item.font).elidedText(item.lines.value(0), Qt::ElideRight, room)};
        item.rect.setWidth(std::ceil(std::min(room, QFontMetricsF(item.font).horizontalAdvance(item.lines[0]))));
    }
    double height = micSize;
    for (const auto& i : items) height = std::max(height, i.rect.height());
    height += 2 * padVert;
    double x = padLead + micSize;
    for (auto& i : items) {
        x += spacing;
        i.rect.moveTopLeft(QPointF(x, std::round((height - i.rect.height()) / 2)));
        x += i.rect.width();
    }
    const double width = x + trailing;
    l.capsule = QRectF(std::round((panelWidth - width) / 2), panelHeight - height, width, height);
    l.items = std::move(items);
    return l;
}

const PillView::Layout& PillView::layout() const { return layout_; }

QRectF PillView::controlRect() const { return layout_.capsule; }

std::vector<PillView::Item> PillView::items() const {
    std::vector<Item> out;
    for (const auto& i : layout_.items) out.push_back(i.kind);
    return out;
}

QRectF PillView::itemRect(Item item) const {
    for (const auto& i : layout_.items)
        if (i.kind == item) return i.rect.translated(layout_.capsule.topLeft());
    return {};
}

QStringList PillView::itemText(Item item) const {
    for (const auto& i : layout_.items)
        if (i.kind == item) return i.lines;
    return {};
}

double PillView::micScale() const {
    return state_.phase == Phase::listening ? 1 + 0.18 * double(std::clamp(state_.level, 0.0f, 1.0f)) : 1;
}

std::string PillView::micSymbol() const { return state_.phase == Phase::listening ? "stop.fill" : "mic.fill"; }

// ---- clicks and hover --------------------------------------------------------------------

QRectF PillView::partRect(Part part) const {
    const Layout& l = layout_;
    switch (part) {
        case Part::none: return {};
        case Part::slimBar: return l.slim ? l.hit : QRectF();
        case Part::micButton:
            return l.slim ? QRectF()
                          : QRectF(l.capsule.left() + padLead, l.capsule.center().y() - micSize / 2, micSize, micSize);
        case Part::cancelButton: {
            const QRectF r = itemRect(Item::cancel);
            return r.isEmpty() ? r : r.adjusted(-6, -6, 6, 6);  // a comfortable target for a tiny glyph
        }
        case Part::exactWordsButton: return itemRect(Item::exactWords);
    }
    return {};
}

PillView::Part PillView::partAt(QPointF pos) const {
    for (Part part : {Part::slimBar, Part::micButton, Part::cancelButton, Part::exactWordsButton})
        if (partRect(part).contains(pos)) return part;
    // The hovered idle pill invites a click ("Click, or tap …"): all of it acts as the button,
    // since the circle slides away from the pointer as the pill grows.
    if (state_.phase == Phase::idle && hover_ && !layout_.slim && capsulePath(layout_.capsule).contains(pos))
        return Part::micButton;
    return Part::none;
}

QString PillView::toolTip(Part part) const {
    switch (part) {
        case Part::none: return {};
        case Part::micButton:
            return state_.phase == Phase::listening ? QStringLiteral("Stop and paste") : QStringLiteral("Start dictating");
        case Part::slimBar:
            return "Click to talk, or use " + QString::fromStdString(state_.dictateTrigger.label());
        case Part::cancelButton: return QStringLiteral("Cancel — nothing is pasted");
        case Part::exactWordsButton:
            return QStringLiteral("Undo the cleanup and paste exactly what you said (%1)")
                .arg(QString::fromStdString(Hotkeys::exactWordsTrigger().label()));
    }
    return {};
}

void PillView::fire(Part part) {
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

void PillView::cancelPress() {
    pressed_ = Part::none;
    changed();
}

bool PillView::inRow(QPointF pos) const {
    // The row that tracks the pointer: the panel's full width, the control's height.
    const double rowHeight = layout_.slim ? layout_.hit.height() : layout_.capsule.height();
    return pos.y() >= panelHeight - rowHeight && pos.y() < panelHeight && pos.x() >= 0 && pos.x() < panelWidth;
}

QPointF PillView::pointer() const {
    return originOnScreen ? QPointF(QCursor::pos() - originOnScreen()) : QPointF(mapFromGlobal(QCursor::pos()));
}

void PillView::enterEvent(QEnterEvent* e) { setHover(inRow(e->position())); }

void PillView::mouseMoveEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    setHover(inRow(pos));
    if (pressed_ != Part::none) {
        const bool inside = partAt(pos) == pressed_;
        if (inside != pressInside_) {
            pressInside_ = inside;
            changed();
        }
    }
    e->accept();
}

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
            QToolTip::showText(help->globalPos(), toolTip(part), this, partRect(part).toRect());
        }
        return true;
    }
    return QWidget::event(e);
}

// ---- shape -------------------------------------------------------------------------------

QRectF PillView::shownCapsule() const {
    return progress_ >= 1 ? layout_.capsule : lerp(fromCapsule_, layout_.capsule, progress_);
}

double PillView::shownSlimness() const {
    const double to = layout_.slim ? 1 : 0;
    return progress_ >= 1 ? to : lerp(fromSlimness_, to, progress_);
}

QRegion PillView::shapeRegion() const {
    const QPoint offset = isWindow() ? QPoint() : mapTo(window(), QPoint());
    return QRegion(capsulePath(shownCapsule()).toFillPolygon().toPolygon()).translated(offset);
}

void PillView::setShapedWindow(bool shaped) {
    if (shaped == shaped_) return;
    shaped_ = shaped;
    if (!shaped_) window()->clearMask();
    updateShape();
    changed();
}

void PillView::updateShape() {
    if (shaped_) window()->setMask(shapeRegion());
}

// ---- painting ----------------------------------------------------------------------------

void PillView::paintShadow(QPainter& p, const QRectF& capsule, double slimness) {
    // The pill's shadow (black 0.3, radius 8, 3 down) blends into the bar's (black 0.35, radius 4, 1 down).
    const double radius = lerp(8, 4, slimness), dy = lerp(3, 1, slimness), alpha = lerp(0.3, 0.35, slimness);
    // Level readings repaint many times a second; the blur is redone only when the size changes.
    const qreal dpr = devicePixelRatioF();
    const QSizeF size(std::round(capsule.width() * 4) / 4, std::round(capsule.height() * 4) / 4);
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

void PillView::paintSpinner(QPainter& p, const QRectF& r, qreal opacity) const {
    // A ring of spokes whose brightest one steps round, like a small native spinner.
    constexpr int spokes = 8;
    const QPointF c = r.center();
    const double outer = r.width() / 2 - 1, inner = outer * 0.48;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < spokes; ++i) {
        const int age = ((spinnerStep_ - i) % spokes + spokes) % spokes;
        const double angle = 2 * M_PI * i / spokes - M_PI / 2;
        QPen pen(withAlpha(Qt::white, opacity * (1.0 - 0.8 * age / (spokes - 1))), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(c.x() + inner * std::cos(angle), c.y() + inner * std::sin(angle)),
                   QPointF(c.x() + outer * std::cos(angle), c.y() + outer * std::sin(angle)));
    }
    p.restore();
}

void PillView::paintMic(QPainter& p, QPointF origin, qreal opacity) {
    const bool listening = state_.phase == Phase::listening;
    const double t = progress_ < 1 && fromListening_ != listening ? progress_ : 1;
    const QColor from = fromListening_ ? systemRed : micIdle, to = listening ? systemRed : micIdle;
    if (pressed_ == Part::micButton && pressInside_) opacity *= 0.75;

    const QRectF box(origin, QSizeF(micSize, micSize));
    const double scale = micScale();
    const double d = micSize * scale;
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

void PillView::paintItems(QPainter& p, const Layout& l, QPointF origin, qreal opacity, const Waveform* wave) {
    if (opacity <= 0.001) return;
    for (const LaidItem& item : l.items) {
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
                for (int i = 0; i < item.lines.size(); ++i)
                    p.drawText(QRectF(r.x(), r.y() + i * lh, r.width() + 1, lh), Qt::AlignLeft | Qt::AlignVCenter,
                               item.lines[i]);
                break;
            }
            case Item::spinner: paintSpinner(p, r, 1); break;
            case Item::waveform:
                if (wave) wave->paint(p, r.topLeft());
                break;
            case Item::cancel:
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

    if (!shaped_) paintShadow(p, capsule, slimness);

    // Borders are drawn inside the edge: a 1-point stroke on a path inset by half a point.
    const QPainterPath inner = capsulePath(capsule.adjusted(0.5, 0.5, -0.5, -0.5));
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
    if (slimness >= 1) return;

    p.setClipPath(path);
    const qreal content = 1 - slimness;
    paintMic(p, QPointF(capsule.left() + padLead, capsule.center().y() - micSize / 2), content);
    auto originOf = [&](const Layout& l) {
        return QPointF(capsule.left(), capsule.center().y() - l.capsule.height() / 2);
    };
    if (progress_ < 1 && contentChanged_) {
        paintItems(p, fromLayout_, originOf(fromLayout_), content * (1 - progress_),
                   outgoingWave_ ? outgoingWave_.get() : waveform_.get());
        paintItems(p, layout_, originOf(layout_), content * progress_, waveform_.get());
    } else {
        paintItems(p, layout_, originOf(layout_), content, waveform_.get());
    }
}

}  // namespace tarnwick
