#pragma once
// The floating control's colours, shared by the control and its menu.
#include <QColor>

namespace tarnwick::pillLook {

inline const QColor fill = QColor::fromRgbF(0.11f, 0.10f, 0.13f, 0.94f);
inline const QColor border = QColor::fromRgbF(1, 1, 1, 0.12f);
inline const QColor accent = QColor::fromRgbF(1.0f, 0.42f, 0.13f);  // the idle microphone, a highlighted item

}  // namespace tarnwick::pillLook
