#pragma once
// Another program's CLIPBOARD on X11, read on a connection of our own: every target asked for
// at once and read together within one time and byte budget for the whole snapshot (Qt asks
// for one target at a time and waits up to 5 s for each, whatever its size). Large transfers
// in increments (INCR) are followed; the biggest targets are left out first.
#include "insertion/InsertionServices.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

struct X11ClipboardLimits {
    std::chrono::milliseconds time{2000};
    size_t bytes = 64u << 20;
    size_t types = 64;
};

// The targets the owner offers (but those `leaveOut` names) with their bytes, in its order;
// empty when nobody owns the clipboard. Nothing when there is no X server at DISPLAY, or the
// owner did not say what it offers in time.
std::optional<ClipboardSnapshot> readX11Clipboard(const X11ClipboardLimits& limits,
                                                  const std::function<bool(const std::string&)>& leaveOut);

// The snapshot under the names Qt's X11 clipboard uses, so that Qt offers it back as it was:
// the X text targets (UTF8_STRING, else STRING in Latin-1) become one "text/plain" in UTF-8,
// the other text targets (TEXT, COMPOUND_TEXT) and window-system resources (PIXMAP, BITMAP)
// are dropped, every other target keeps its name and bytes.
ClipboardSnapshot asQtFormats(ClipboardSnapshot snapshot);

}  // namespace tarnwick
