#pragma once
// The floating control's content: a dark capsule with the microphone button at its left end
// and whatever the phase calls for after it, or, in the "bar" style while idle and not
// hovered, a thin orange bar. It only draws a PillState and reports clicks through callbacks;
// it owns no dictation logic. Everything is painted here, so it looks the same whatever the
// desktop's widget style.
#include "pill/PillLayout.h"
#include "pill/PillShadow.h"
#include "pill/PillState.h"

#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QVariantAnimation;
class QTimer;

namespace tarnwick {

class Waveform;

class PillView : public QWidget {
public:
    static constexpr int panelWidth = PillLayout::panelWidth, panelHeight = PillLayout::panelHeight;
    static constexpr int springMs = 400;  // a critically damped spring of response 0.25 s settles in this time

    explicit PillView(QWidget* parent = nullptr);
    ~PillView() override;

    void setState(const PillState& state);
    const PillState& state() const { return state_; }

    // Clicks. The program wires them to the engine.
    std::function<void()> onToggle;             // mic button or slim bar
    std::function<void()> onCancel;             // cancel button while listening
    std::function<void()> onExactWords;         // "Exact words" button when done
    std::function<void(QPoint global)> onMenu;  // a right click on the control: its menu, there

    // What is on screen, for the panel and for tests.
    using Part = PillLayout::Part;
    using Item = PillLayout::Item;
    bool hover() const { return hover_; }
    bool showSlimBar() const;
    Part partAt(QPointF pos) const;  // the clickable part under a point, as settled
    QRectF partRect(Part part) const;
    QString toolTip(Part part) const;
    std::vector<Item> items() const;        // the phase content after the mic button, in order
    QRectF itemRect(Item item) const;       // empty when not shown
    QStringList itemText(Item item) const;  // the text as drawn (elided), one entry per line
    QRectF controlRect() const;             // the settled capsule (the bar's or the pill's)
    double micScale() const;
    std::string micSymbol() const;
    Waveform* waveform() const { return waveform_.get(); }
    bool animating() const;
    void finishAnimations();

    // Without a compositor the window is cut to the capsule's shape (no shadow, no see-through
    // corners), so nothing black is drawn around it.
    void setShapedWindow(bool shaped);
    bool shapedWindow() const { return shaped_; }
    QRegion shapeRegion() const;

    // Where the view's top-left corner is on the screen, when its owner knows better than the
    // window system (which can report a just-mapped window at 0,0).
    std::function<QPoint()> originOnScreen;

    // Whenever what is drawn changes (state, hover, a step of an animation), for an owner that
    // paints the view itself instead of showing it as a window.
    std::function<void()> onChanged;

    // A drag of the panel began: the press is no longer a click.
    void cancelPress();

    // The texts, as pure functions of the state.
    static QString hintText(const Trigger& trigger);
    static QString liveLine(const PillState& state);

    QSize sizeHint() const override { return {panelWidth, panelHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool event(QEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void relayout();
    void setHover(bool hover);
    bool inRow(QPointF pos) const;
    QPointF pointer() const;  // the pointer in view coordinates
    void beginTransition();
    void updateShape();
    void updateSpinner();
    void fire(Part part);
    void changed();  // repaints, and tells onChanged

    // Painting.
    QRectF shownCapsule() const;
    double shownSlimness() const;
    void paintItems(QPainter& p, const PillLayout& l, QPointF origin, qreal opacity, const Waveform* wave);
    void paintMic(QPainter& p, const QRectF& box, qreal opacity);
    void paintSpinner(QPainter& p, const QRectF& r, qreal opacity) const;

    PillState state_;
    bool hover_ = false;
    PillLayout layout_;
    PillLayout::Fonts fonts_;

    std::unique_ptr<Waveform> waveform_, outgoingWave_;

    // The running change between two looks: where the capsule was, and what it showed.
    std::unique_ptr<QVariantAnimation> spring_;
    double progress_ = 1;
    QRectF fromCapsule_;
    double fromSlimness_ = 0;
    PillLayout fromLayout_;
    bool fromListening_ = false;
    bool contentChanged_ = false;

    QTimer* spinner_ = nullptr;
    QTimer* hoverPoll_ = nullptr;
    int spinnerStep_ = 0;

    PillShadow shadow_;

    bool shaped_ = false;
    Part pressed_ = Part::none;
    bool pressInside_ = false;
};

}  // namespace tarnwick
