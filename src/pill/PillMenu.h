#pragma once
// The floating control's own menu where the desktop can't pop a Qt menu up beside it (the
// control on a Wayland layer surface): the tray menu's items, drawn in the control's look
// (dark, rounded, white text), by its owner into a surface of its own. It reports what happens
// through callbacks; the items' meaning stays with the program.
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnwick {

struct PillMenuItem {
    QString title;     // empty for a separator
    QString shortcut;  // as shown at the right ("Ctrl+Q"); empty for none
    bool enabled = true;
    bool separator = false;
    bool operator==(const PillMenuItem&) const = default;
};

class PillMenu : public QWidget {
public:
    static constexpr int padding = 5;     // around the rows
    static constexpr int rowHeight = 26;  // an item
    static constexpr int ruleHeight = 9;  // a separator
    static constexpr int minimumWidth = 180;

    explicit PillMenu(std::vector<PillMenuItem> items, QWidget* parent = nullptr);

    const std::vector<PillMenuItem>& items() const { return items_; }
    // The row of item `index` (empty for a separator's); the item under a point, or -1.
    QRect itemRect(std::size_t index) const;
    int itemAt(QPointF pos) const;
    int highlighted() const { return highlighted_; }

    // An item was chosen (a release over it, or Return on the highlighted one).
    std::function<void(std::size_t index)> onChosen;
    // Escape.
    std::function<void()> onDismissed;
    // Whatever is drawn changed, for an owner that paints the menu itself.
    std::function<void()> onChanged;

    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void highlight(int index);
    void step(int by);  // to the next enabled item that way, round the ends
    bool choosable(int index) const;

    std::vector<PillMenuItem> items_;
    std::vector<QRect> rows_;
    QFont font_;
    QSize size_;
    int highlighted_ = -1;
};

}  // namespace tarnwick
