/*
 * Derives fonts and colours from the application's font and palette, and assembles the form
 * sections and pages from them. A FormSection stacks a header, a Card and a footer; new rows go
 * through insertRow, which wraps them with makeRowWidget and puts them in the card's layout. That
 * layout is the single record of the rows: counting, lookup, removal and the card's separator
 * painting read it directly. Callers fill the layouts they get back, while Qt's parent links own
 * the widgets.
 */
#include "windows/Form.h"

#include "windows/Symbols.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace tarnwick::ui {

// A font sized in pixels reports a point size of -1, so that case scales the pixel size instead
// and keeps it at 8 or more. At scale 1.5 a 10 pt font becomes 15 pt; at 0.5 a 10 px font would be
// 5 px and is raised to 8.
QFont scaledFont(double scale, bool bold) {
    QFont f = QApplication::font();
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * scale);
    else f.setPixelSize(std::max(8, int(std::lround(f.pixelSize() * scale))));
    f.setBold(bold);
    return f;
}

// Takes 86% of the reference's size but stays readable: 10 pt gives 8.6 pt, while 8 pt would give
// 6.88 and is held at 7. Without a reference the application font is the base.
QFont captionFont(const QWidget* reference) {
    QFont f = reference ? reference->font() : QApplication::font();
    if (f.pointSizeF() > 0) f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.86));
    else f.setPixelSize(std::max(9, int(std::lround(f.pixelSize() * 0.86))));
    return f;
}

// `amount` is the share of `fg`, from 0 to 1, mixed per channel; alpha is dropped, so the result
// is opaque. Black over white at 0.62 gives 0.38 in each channel.
static QColor blend(const QColor& fg, const QColor& bg, double amount) {
    return QColor::fromRgbF(float(fg.redF() * amount + bg.redF() * (1 - amount)),
                            float(fg.greenF() * amount + bg.greenF() * (1 - amount)),
                            float(fg.blueF() * amount + bg.blueF() * (1 - amount)));
}

QColor secondaryColor(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.62);
}

QColor tertiaryColor(const QPalette& palette) {
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.45);
}

// Sets three roles because labels draw with WindowText, edit fields with Text and buttons with
// ButtonText. No colour group is named, so the disabled state takes the same colour too.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(captionFont());
    // Plain text keeps characters such as "<" in messages from being read as markup.
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, secondaryColor(label->palette()));
    return label;
}

QToolButton* symbolButton(const QString& symbol, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, secondaryColor(button->palette())));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tooltip);
    // There is no visible text, so a screen reader needs the tooltip as the name.
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Flat Fusion buttons still draw a frame when pressed; a link never does.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0 2px; color: palette(link); "
                       "background: transparent; text-align: left; }"
                       "QPushButton:hover { text-decoration: underline; }"));
    return button;
}

void makeProminent(QPushButton* button, const QColor& tint) {
    // Fusion lightens a tinted button's gradient until white text no longer reads; draw it flat.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; border: 1px solid %2; border-radius: 4px;"
            " padding: 3px 14px; min-height: 16px; }"
            "QPushButton:hover { background: %3; }"
            "QPushButton:pressed { background: %2; }"
            "QPushButton:disabled { background: palette(button); color: palette(mid); border-color: palette(mid); }")
            .arg(tint.name(), tint.darker(118).name(), tint.lighter(106).name()));
    button->setDefault(true);
}

Card::Card(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    // One pixel on each side keeps the rows off the border that paintEvent draws.
    rows_->setContentsMargins(1, 1, 1, 1);
    rows_->setSpacing(0);
}

// The half-pixel inset centres the 1 px outline on whole pixels. Each visible row except the first
// gets a line at its top edge; hidden rows are skipped, so with rows A, B (hidden) and C just one
// line is drawn, above C.
void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    p.fillPath(path, palette().color(QPalette::Base));
    QColor line = blend(palette().color(QPalette::WindowText), palette().color(QPalette::Base), 0.13);
    p.setPen(QPen(line, 1));
    p.drawPath(path);
    p.setRenderHint(QPainter::Antialiasing, false);
    bool first = true;
    for (int i = 0; i < rows_->count(); ++i) {
        QWidget* w = rows_->itemAt(i)->widget();
        if (!w || w->isHidden()) continue;
        if (!first) p.drawLine(12, w->geometry().top(), width() - 12, w->geometry().top());
        first = false;
    }
}

QWidget* makeRowWidget(QHBoxLayout** layout, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 7, 12, 7);
    h->setSpacing(8);
    if (layout) *layout = h;
    return row;
}

// Header and footer visibility is decided here, from the initial text. A caller that fills in an
// empty one later must also show it.
FormSection::FormSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent), card_(new Card(this)), header_(new QLabel(header, this)), footer_(caption(footer, this)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    header_->setFont(scaledFont(1.0, true));
    header_->setContentsMargins(4, 0, 0, 0);
    header_->setVisible(!header.isEmpty());
    footer_->setContentsMargins(4, 0, 4, 0);
    footer_->setVisible(!footer.isEmpty());
    v->addWidget(header_);
    v->addWidget(card_);
    v->addWidget(footer_);
    v->addStretch(1);  // extra height goes below the section, never between its parts
}

QWidget* FormSection::addRow(QWidget* content) {
    QHBoxLayout* h = addRow();
    h->addWidget(content);
    // The layout's parent is the row widget, so the caller gets the whole row, to hide or find it,
    // and not `content`.
    return h->parentWidget();
}

QHBoxLayout* FormSection::addRow() { return insertRow(rowCount()); }

QHBoxLayout* FormSection::insertRow(int index) {
    QHBoxLayout* h = nullptr;
    QWidget* row = makeRowWidget(&h, card_);
    card_->rows()->insertWidget(index, row);
    return h;
}

// Rows after `from` move up as each is taken, so the index stays the same. A count of 2 stops
// after two rows; -1 never counts down to 0, so the loop runs until no row is left there.
void FormSection::removeRows(int from, int count) {
    while (card_->rows()->count() > from && count-- != 0) {
        QLayoutItem* item = card_->rows()->takeAt(from);
        if (QWidget* w = item->widget()) {
            // Later, not now: the row may hold the button whose click removed it.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller; deleting it leaves the widget alone.
        delete item;
    }
    // The separators belong to the card's own painting, so it must repaint when rows go.
    card_->update();
}

int FormSection::rowCount() const { return card_->rows()->count(); }

QWidget* FormSection::row(int index) const {
    auto* item = card_->rows()->itemAt(index);
    return item ? item->widget() : nullptr;
}

QScrollArea* formPage(QVBoxLayout** sections, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(18);
    scroll->setWidget(content);
    // The page shows the window's colour so the white cards stand out, as grouped forms do.
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the content's background filling on.
    content->setAutoFillBackground(false);
    if (sections) *sections = v;
    return scroll;
}

}  // namespace tarnwick::ui
