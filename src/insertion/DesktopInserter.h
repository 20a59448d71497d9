#pragma once
// The inserter of the desktop program: the Qt clipboard, XTest keystrokes and the focused
// application's accessibility. Without an X server it still runs: keystrokes then go nowhere
// and selections read as nothing, as the trust check already tells the user.
#include "insertion/ClipboardInserter.h"
#include "insertion/X11Workspace.h"

namespace tarnwick {

// Needs a QGuiApplication. `workspace` may be null (no X server).
std::shared_ptr<ClipboardInserter> createDesktopInserter(MainQueue& queue, std::shared_ptr<X11Workspace> workspace);

}  // namespace tarnwick
