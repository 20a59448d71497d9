#pragma once
// The symbols the floating control and the windows share, drawn as vector paths so they look the
// same on every desktop whatever icon theme or fonts are installed. Each is known by the name of
// the symbol it stands for: "mic.fill", "mic" (outlined), "stop.fill", "xmark", "checkmark",
// "exclamationmark.triangle.fill", "wand.and.stars". The windows' own symbols (windows/Symbols.h)
// draw these through here.
#include <QColor>
#include <QRectF>
#include <QSizeF>

#include <string_view>

class QPainter;

namespace tarnwick::glyphs {

enum class Weight { regular, bold };

bool known(std::string_view name);
// The size the symbol takes at a point size (one point is one logical pixel here).
QSizeF size(std::string_view name, qreal pointSize);
// Draws the symbol centred in `box` at its natural size for `pointSize`.
void draw(QPainter& p, std::string_view name, const QRectF& box, const QColor& color, qreal pointSize,
          Weight weight = Weight::regular);

}  // namespace tarnwick::glyphs
