/*
 * Lays the menu's rows out once, in the constructor, and from then on only tracks which one is
 * lit. Mouse moves and arrow keys both end in highlight(), which repaints and calls onChanged when
 * the lit row differs; a release or Return reports the item's index through onChosen. rows_ and
 * items_ run in parallel, so one index serves both, separators included.
 */
#include "pill/PillMenu.h"

#include "pill/PillLook.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tarnwick {

namespace {
constexpr int sidePadding = 12;  // text from the row's ends
constexpr int shortcutGap = 28;  // at least between a title and its shortcut
constexpr qreal cornerRadius = 10;
}  // namespace

// Row heights are known at once but the width only after the widest text is measured, so rows
// start with width 0 and get it in a second loop. A 60 px title with a 40 px shortcut needs 24 +
// 60 + 28 + 40 = 152, plus 10 of padding is 162, so minimumWidth (180) wins and each row is 170
// wide.
PillMenu::PillMenu(std::vector<PillMenuItem> items, QWidget* parent) : QWidget(parent), items_(std::move(items)) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    font_ = font();
    font_.setPixelSize(13);
    font_.setWeight(QFont::Medium);
    const QFontMetrics metrics(font_);
    int width = minimumWidth, y = padding;
    for (const auto& item : items_) {
        const int h = item.separator ? ruleHeight : rowHeight;
        rows_.emplace_back(padding, y, 0, h);
        y += h;
        if (item.separator) continue;
        int w = 2 * sidePadding + metrics.horizontalAdvance(item.title);
        if (!item.shortcut.isEmpty()) w += shortcutGap + metrics.horizontalAdvance(item.shortcut);
        width = std::max(width, w + 2 * padding);
    }
    for (QRect& row : rows_) row.setWidth(width - 2 * padding);
    size_ = QSize(width, y + padding);
    resize(size_);
}

QRect PillMenu::itemRect(std::size_t index) const {
    if (index >= items_.size() || items_[index].separator) return {};
    return rows_[index];
}

// Greyed items are found too; callers pass the result through choosable() before acting on it.
int PillMenu::itemAt(QPointF pos) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!items_[i].separator && QRectF(rows_[i]).contains(pos)) return int(i);
    return -1;
}

bool PillMenu::choosable(int index) const {
    return index >= 0 && std::size_t(index) < items_.size() && !items_[index].separator && items_[index].enabled;
}

// A separator, a greyed item or an index out of range all clear the highlight. The early return
// keeps pointer moves within one row from repainting.
void PillMenu::highlight(int index) {
    if (!choosable(index)) index = -1;
    if (index == highlighted_) return;
    highlighted_ = index;
    update();
    if (onChanged) onChanged();
}

void PillMenu::step(int by) {
    const int n = int(items_.size());
    if (n == 0) return;
    // With nothing lit, Down starts before the first row and Up after the last, so the first step
    // lands on an end.
    int at = highlighted_ < 0 ? (by > 0 ? -1 : n) : highlighted_;
    for (int tries = 0; tries < n; ++tries) {
        // The second % n is needed because C++ keeps the sign: from row 0 of 4, Up gives (-1 % 4 +
        // 4) % 4 = 3. At most n tries, so a menu with nothing to choose ends the loop.
        at = ((at + by) % n + n) % n;
        if (choosable(at)) return highlight(at);
    }
}

void PillMenu::mouseMoveEvent(QMouseEvent* e) {
    highlight(itemAt(e->position()));
    e->accept();
}

void PillMenu::leaveEvent(QEvent*) { highlight(-1); }

void PillMenu::mouseReleaseEvent(QMouseEvent* e) {
    // A click on an item, or the button that opened the menu let go over one (press, drag,
    // release). A release anywhere else in the menu (a separator, a greyed item) does nothing.
    const int at = itemAt(e->position());
    e->accept();
    if (choosable(at) && onChosen) onChosen(std::size_t(at));
}

void PillMenu::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Down: step(1); break;
        case Qt::Key_Up: step(-1); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (choosable(highlighted_) && onChosen) onChosen(std::size_t(highlighted_));
            break;
        case Qt::Key_Escape:
            if (onDismissed) onDismissed();
            break;
        // Returns before the accept below, so other keys go on to the parent.
        default: e->ignore(); return;
    }
    e->accept();
}

void PillMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the 1-pixel border falls on whole pixels and inside the widget.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outline, cornerRadius, cornerRadius);
    p.fillPath(shape, pillLook::fill);
    p.setPen(QPen(pillLook::border, 1));
    p.drawPath(shape);

    p.setFont(font_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const PillMenuItem& item = items_[i];
        const QRect row = rows_[i];
        if (item.separator) {
            p.setPen(QPen(pillLook::border, 1));
            // A rule row from y 31 to 39 has its centre at 35; the line at 35.5 fills exactly that
            // pixel row.
            const qreal y = row.center().y() + 0.5;
            p.drawLine(QPointF(row.left() + sidePadding / 2.0, y), QPointF(row.right() - sidePadding / 2.0, y));
            continue;
        }
        if (int(i) == highlighted_) {
            QPainterPath lit;
            lit.addRoundedRect(QRectF(row), 6, 6);
            p.fillPath(lit, pillLook::accent);
        }
        const QColor text = item.enabled ? QColor(Qt::white) : QColor(255, 255, 255, 100);
        const QRect inner = row.adjusted(sidePadding, 0, -sidePadding, 0);
        p.setPen(text);
        p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, item.title);
        if (!item.shortcut.isEmpty()) {
            p.setPen(int(i) == highlighted_ ? text : QColor(255, 255, 255, item.enabled ? 150 : 80));
            p.drawText(inner, Qt::AlignVCenter | Qt::AlignRight, item.shortcut);
        }
    }
}

}  // namespace tarnwick
