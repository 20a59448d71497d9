#pragma once
// The building blocks every window shares: grouped form sections (a header, a rounded card of
// rows, a footer caption), caption text, secondary colours and borderless symbol buttons.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class QScrollArea;

namespace tarnwick::ui {

QFont captionFont(const QWidget* reference = nullptr);
// A font `scale` times the application's, optionally bold.
QFont scaledFont(double scale, bool bold = false);
QColor secondaryColor(const QPalette& palette);
QColor tertiaryColor(const QPalette& palette);
inline QColor orange() { return QColor::fromRgbF(1.0f, 0.42f, 0.13f); }
inline QColor green() { return QColor(0x2e, 0xa0, 0x43); }
inline QColor red() { return QColor(0xd7, 0x2c, 0x2c); }

// Text in the caption font and the secondary colour, wrapping.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
void setTextColor(QWidget* widget, const QColor& color);
// A flat button that shows only a symbol (see Symbols.h).
QToolButton* symbolButton(const QString& symbol, const QString& tooltip, QWidget* parent = nullptr);
// A flat button drawn as a link.
QPushButton* linkButton(const QString& text, QWidget* parent = nullptr);
// Gives a push button the filled, tinted look of a window's main action.
void makeProminent(QPushButton* button, const QColor& tint);

// The rounded card that holds a section's rows, with thin separators between visible rows.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* rows_;
};

class FormSection : public QWidget {
public:
    explicit FormSection(const QString& header = {}, const QString& footer = {}, QWidget* parent = nullptr);
    // Adds a row holding `content` (a widget or, through the returned layout, several).
    QWidget* addRow(QWidget* content);
    QHBoxLayout* addRow();
    // Inserts a row before the row at `index` (rows counted from 0).
    QHBoxLayout* insertRow(int index);
    // Removes and deletes `count` rows from `from` on (all of them when count is negative).
    void removeRows(int from, int count = -1);
    int rowCount() const;
    QWidget* row(int index) const;
    Card* card() const { return card_; }
    QLabel* header() const { return header_; }
    QLabel* footer() const { return footer_; }

private:
    Card* card_;
    QLabel* header_;
    QLabel* footer_;
};

// A row widget: horizontal layout with the card's padding.
QWidget* makeRowWidget(QHBoxLayout** layout, QWidget* parent = nullptr);

// A scrolling page for a tab: sections stacked top to bottom. Add sections to the returned layout.
QScrollArea* formPage(QVBoxLayout** sections, QWidget* parent = nullptr);

}  // namespace tarnwick::ui
