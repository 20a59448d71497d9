#include "pill/PillLayout.h"

#include "pill/Glyphs.h"
#include "pill/Waveform.h"
#include "shortcuts/Hotkeys.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

using Phase = PillState::Phase;
using Item = PillLayout::Item;
using Part = PillLayout::Part;

constexpr double micSize = 34, padLead = 6, padTrailWide = 14, padTrailNarrow = 6, padVert = 6, spacing = 10;
constexpr double barW = 150, barH = 7, barPadV = 8, barPadH = 4;
// The capsule may grow to the panel's width less room for its shadow at the sides.
constexpr double maxCapsuleWidth = PillLayout::panelWidth - 16;
constexpr double liveLineMax = 230, errorTextMax = 300;
constexpr int liveTextMaxChars = 80;
constexpr double spinnerSize = 16;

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

}  // namespace

PillLayout::Fonts PillLayout::Fonts::from(const QFont& base) {
    Fonts f;
    f.text12 = base;
    f.text12.setPixelSize(12);
    f.text12.setWeight(QFont::Medium);
    f.text11 = f.text12;
    f.text11.setPixelSize(11);
    f.button11 = f.text11;
    f.button11.setWeight(QFont::DemiBold);
    return f;
}

// ---- texts -------------------------------------------------------------------------------

QString PillLayout::hintText(const Trigger& trigger) {
    const QString label = QString::fromStdString(trigger.label());
    // Hold-key labels begin with "Hold": only that word joins the sentence in lower case, the
    // key's own name stays as it is printed on the keyboard.
    if (trigger.hold) return "Click, or " + label.left(1).toLower() + label.mid(1) + " to talk";
    return "Click, or tap " + label + " to talk";
}

QString PillLayout::liveLine(const PillState& s) {
    if (s.liveText.empty())
        return s.mode == PillState::Mode::command ? QStringLiteral("Say what to do with your selection…")
                                                  : QStringLiteral("Listening…");
    QString text = QString::fromStdString(s.liveText);
    // Count what a reader sees as characters, so an accent or an emoji is never split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::vector<int> starts;
    for (int pos = 0; pos >= 0 && pos < text.size(); pos = finder.toNextBoundary()) starts.push_back(pos);
    if (int(starts.size()) <= liveTextMaxChars) return text;
    return "…" + text.mid(starts[starts.size() - liveTextMaxChars]);
}

QString PillLayout::toolTip(Part part, const PillState& state) {
    switch (part) {
        case Part::none: return {};
        case Part::micButton:
            return state.phase == Phase::listening ? QStringLiteral("Stop and paste") : QStringLiteral("Start dictating");
        case Part::slimBar: return "Click to talk, or use " + QString::fromStdString(state.dictateTrigger.label());
        case Part::cancelButton: return QStringLiteral("Cancel — nothing is pasted");
        case Part::exactWordsButton:
            return QStringLiteral("Undo the cleanup and paste exactly what you said (%1)")
                .arg(QString::fromStdString(Hotkeys::exactWordsTrigger().label()));
    }
    return {};
}

// ---- layout ------------------------------------------------------------------------------

PillLayout PillLayout::of(const PillState& s, bool hover, const Fonts& fonts) {
    PillLayout l;
    l.slim = s.pillStyle == PillStyle::bar && s.phase == Phase::idle && !hover;
    if (l.slim) {
        l.hit = QRectF((panelWidth - barW - 2 * barPadH) / 2, panelHeight - barH - 2 * barPadV, barW + 2 * barPadH,
                       barH + 2 * barPadV);
        l.capsule = l.hit.adjusted(barPadH, barPadV, -barPadH, -barPadV);
        return l;
    }

    const QFontMetricsF fm12(fonts.text12), fm11(fonts.text11), fmButton(fonts.button11);
    std::vector<LaidItem> items;
    int flexible = -1;  // the one line that gives way when the pill would outgrow the panel
    auto add = [&](Item kind, QSizeF size, QStringList lines = {}, QFont font = {}) {
        items.push_back({kind, QRectF(QPointF(), size), std::move(lines), font});
    };
    auto line = [&](Item kind, const QString& text, const QFont& font) {
        const QFontMetricsF fm(font);
        add(kind, QSizeF(std::ceil(fm.horizontalAdvance(text)), std::ceil(fm.height())), {text}, font);
        flexible = int(items.size()) - 1;
    };
    const QString message = QString::fromStdString(s.message);
    switch (s.phase) {
        case Phase::idle:
            if (hover) line(Item::hint, hintText(s.dictateTrigger), fonts.text12);
            break;
        case Phase::preparing:
            add(Item::spinner, {spinnerSize, spinnerSize});
            line(Item::message, QStringLiteral("Getting the speech model ready…"), fonts.text12);
            break;
        case Phase::listening: {
            add(Item::waveform, {52, Waveform::rowHeight});
            const QString live = fm12.elidedText(liveLine(s), Qt::ElideLeft, liveLineMax);
            add(Item::liveLine, {std::ceil(std::min(fm12.horizontalAdvance(live), liveLineMax)), std::ceil(fm12.height())},
                {live}, fonts.text12);
            add(Item::cancel, glyphs::size("xmark", 10));
            break;
        }
        case Phase::working:
            add(Item::spinner, {spinnerSize, spinnerSize});
            line(Item::message, message, fonts.text12);
            break;
        case Phase::done:
            add(Item::checkmark, glyphs::size("checkmark", 11));
            line(Item::message, message, fonts.text12);
            if (s.offersExactWords()) {
                const QString title = QStringLiteral("Exact words");
                add(Item::exactWords, {std::ceil(fmButton.horizontalAdvance(title)) + 16, std::ceil(fmButton.height()) + 6},
                    {title}, fonts.button11);
            }
            break;
        case Phase::error: {
            add(Item::triangle, glyphs::size("exclamationmark.triangle.fill", 11));
            auto [lines, width] = wrap(message, fonts.text11, errorTextMax, 2);
            add(Item::errorText, {width, std::ceil(fm11.lineSpacing() * double(std::max<qsizetype>(lines.size(), 1)))},
                lines, fonts.text11);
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
    l.wholeIsButton = s.phase == Phase::idle && hover;  // see partAt
    return l;
}

QPainterPath PillLayout::capsulePath(const QRectF& r) {
    QPainterPath path;
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QRectF PillLayout::micBox(const QRectF& capsule) {
    return QRectF(capsule.left() + padLead, capsule.center().y() - micSize / 2, micSize, micSize);
}

std::vector<Item> PillLayout::kinds() const {
    std::vector<Item> out;
    for (const auto& i : items) out.push_back(i.kind);
    return out;
}

QRectF PillLayout::itemRect(Item item) const {
    for (const auto& i : items)
        if (i.kind == item) return i.rect.translated(capsule.topLeft());
    return {};
}

QStringList PillLayout::itemText(Item item) const {
    for (const auto& i : items)
        if (i.kind == item) return i.lines;
    return {};
}

bool PillLayout::has(Item item) const {
    return std::any_of(items.begin(), items.end(), [item](const LaidItem& i) { return i.kind == item; });
}

// ---- clicks and hover --------------------------------------------------------------------

QRectF PillLayout::partRect(Part part) const {
    const PillLayout& l = *this;
    switch (part) {
        case Part::none: return {};
        case Part::slimBar: return l.slim ? l.hit : QRectF();
        case Part::micButton: return l.slim ? QRectF() : micBox(l.capsule);
        case Part::cancelButton: {
            const QRectF r = itemRect(Item::cancel);
            return r.isEmpty() ? r : r.adjusted(-6, -6, 6, 6);  // a comfortable target for a tiny glyph
        }
        case Part::exactWordsButton: return itemRect(Item::exactWords);
    }
    return {};
}

PillLayout::Part PillLayout::partAt(QPointF pos) const {
    for (Part part : {Part::slimBar, Part::micButton, Part::cancelButton, Part::exactWordsButton})
        if (partRect(part).contains(pos)) return part;
    // The hovered idle pill invites a click ("Click, or tap …"): all of it acts as the button,
    // since the circle slides away from the pointer as the pill grows.
    if (wholeIsButton && capsulePath(capsule).contains(pos)) return Part::micButton;
    return Part::none;
}

bool PillLayout::inRow(QPointF pos) const {
    const double rowHeight = slim ? hit.height() : capsule.height();
    return pos.y() >= panelHeight - rowHeight && pos.y() < panelHeight && pos.x() >= 0 && pos.x() < panelWidth;
}

bool PillLayout::sameContent(const PillLayout& b) const {
    const PillLayout& a = *this;
    if (a.slim != b.slim || a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); ++i) {
        if (a.items[i].kind != b.items[i].kind) return false;
        if (a.items[i].kind != Item::liveLine && a.items[i].lines != b.items[i].lines) return false;
    }
    return true;
}

}  // namespace tarnwick
