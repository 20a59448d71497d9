/*
 * Wires the Qt clipboard, X11 keystrokes and X11 accessibility into one ClipboardInserter.
 */
#include "insertion/DesktopInserter.h"

#include "insertion/QtClipboard.h"
#include "insertion/X11Accessibility.h"
#include "insertion/X11Keystrokes.h"

namespace tarnwick {

namespace {
struct NoKeystrokes : Keystrokes {
    void key(uint32_t, uint64_t) override {}
};
}  // namespace

std::shared_ptr<ClipboardInserter> createDesktopInserter(MainQueue& queue, std::shared_ptr<X11Workspace> workspace) {
    std::shared_ptr<Keystrokes> keystrokes = X11Keystrokes::create();
    // create() can return null; replacing it here means the inserter is handed a Keystrokes object
    // either way.
    if (!keystrokes) keystrokes = std::make_shared<NoKeystrokes>();
    return ClipboardInserter::create(queue, std::make_shared<QtClipboard>(), std::move(keystrokes),
                                     std::make_shared<X11Accessibility>(queue, std::move(workspace)));
}

}  // namespace tarnwick
