#pragma once
// The floating control's window: a small frameless panel above every other window, on every
// desktop, that never becomes active and never takes the keyboard focus, even when clicked,
// so the text the user dictates still goes to the application they were typing in. It is
// dragged by its content and remembers where it was left in "pillX"/"pillY".
#include "pill/FloatingPanel.h"
#include "pill/PanelDrag.h"
#include "pill/PillState.h"

#include <QPoint>
#include <QWidget>

#include <optional>

class QScreen;
class QTimer;

namespace tarnwick {

class Defaults;
class PillView;

class PillPanel : public QWidget, public FloatingPanel {
public:
    static constexpr int bottomGap = 18;  // the default spot's distance above the available area

    // Places itself at the remembered spot (or the default one) without writing it back.
    explicit PillPanel(Defaults& defaults);
    ~PillPanel() override;

    PillView* view() const override { return view_; }
    // Forwards the state to the view; shows or hides the panel when the style changed.
    void setState(const PillState& state) override;
    // Hidden for `hidden`, shown (without activating anything) otherwise.
    void applyStyle(PillStyle style) override;

    void placeAtSavedSpot() override;
    void rememberSpot() override;
    // Where the panel was put. (Right after the window manager maps it, Qt can report the
    // window at 0,0 for a while; the spot it was moved to is what counts.)
    QPoint spot() const override { return spot_; }
    // Bottom-centre of the screen's available area, 18 px above its bottom edge.
    static QPoint defaultSpot(const QScreen* screen);

    // Without a compositor translucent pixels would show black, so the window is cut to the
    // capsule instead. Checked when shown and every few seconds while visible.
    bool translucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    void checkCompositor();  // now, instead of at the next periodic check

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void moveTo(QPoint spot);
    Defaults& defaults_;
    PillView* view_;
    QTimer* compositorCheck_;
    bool translucent_ = true;
    QPoint spot_;
    std::optional<PillStyle> appliedStyle_;

    PanelDrag drag_;
};

}  // namespace tarnwick
