#pragma once
// Where everything of the floating control goes, as a pure function of what it shows: the
// capsule (or the slim bar), the items after the microphone button with their text as drawn,
// and the parts that take clicks. Nothing is painted here; it needs fonts, not a display.
#include "pill/PillState.h"

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

namespace tarnwick {

struct PillLayout {
    static constexpr int panelWidth = 420, panelHeight = 64;

    // The clickable parts, and the phase content after the mic button.
    enum class Part { none, slimBar, micButton, cancelButton, exactWordsButton };
    enum class Item { hint, spinner, waveform, liveLine, cancel, checkmark, message, exactWords, triangle, errorText };

    // The three text styles, from the widget's font (one point of the design is one logical
    // pixel here, so sizes are set in pixels).
    struct Fonts {
        QFont text12, text11, button11;
        static Fonts from(const QFont& base);
    };

    struct LaidItem {
        Item kind;
        QRectF rect;  // relative to the capsule's top-left corner
        QStringList lines;
        QFont font;
    };

    // Lays out what `s` shows, hovered or not.
    static PillLayout of(const PillState& s, bool hover, const Fonts& fonts);

    // The texts, as pure functions of the state.
    static QString hintText(const Trigger& trigger);
    static QString liveLine(const PillState& state);
    static QString toolTip(Part part, const PillState& state);

    // A capsule's outline, and where the mic button sits in a capsule.
    static QPainterPath capsulePath(const QRectF& r);
    static QRectF micBox(const QRectF& capsule);

    std::vector<Item> kinds() const;
    QRectF itemRect(Item item) const;       // in view coordinates; empty when not shown
    QStringList itemText(Item item) const;  // the text as drawn (elided), one entry per line
    bool has(Item item) const;
    QRectF partRect(Part part) const;
    Part partAt(QPointF pos) const;  // the clickable part under a point
    // The row that tracks the pointer: the panel's full width, the control's height.
    bool inRow(QPointF pos) const;
    // The same things shown (a live line that merely grows is the same).
    bool sameContent(const PillLayout& other) const;

    bool slim = false;
    QRectF capsule;  // in view coordinates
    QRectF hit;      // the slim bar's click target
    std::vector<LaidItem> items;
    bool wholeIsButton = false;  // the hovered idle pill: all of it acts as the mic button
};

}  // namespace tarnwick
