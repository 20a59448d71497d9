#!/usr/bin/python3
# Prints the whole text of the focused text object of a running application, as an assistive
# tool reads it: the tests check what landed in real applications this way, independently of the
# program's own reading. The application is named as AT-SPI names it (mousepad, FocusWriter,
# soffice). Exits 1 when there is no such application or no focused text.
#   apptext.py NAME [--select-all]   (--select-all selects the whole text first, as Ctrl+A would)
import sys

import pyatspi


def focused_text(node, depth=0, select_all=False):
    if node is None or depth > 60:
        return None
    try:
        states = node.getState()
        # Only an object with text counts: Qt marks the current page tab focused as well as the
        # editor under it, and the search goes on past (and into) any other focused object.
        # Every run walks from the desktop again, so an object the application replaced on an
        # edit (LibreOffice's paragraphs) is never asked twice.
        text = None
        if states.contains(pyatspi.STATE_FOCUSED):
            try:
                text = node.queryText()
            except NotImplementedError:
                text = None
        if text is not None:
            if select_all and not text.setSelection(0, 0, text.characterCount):
                text.addSelection(0, text.characterCount)
            return text.getText(0, -1)
        if depth > 0 and not states.contains(pyatspi.STATE_SHOWING):
            return None
        count = node.childCount
        if count > 500 or node.getRole() in (pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_MENU):
            return None
        for i in range(count):
            found = focused_text(node.getChildAtIndex(i), depth + 1, select_all)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def main():
    name = sys.argv[1]
    select_all = "--select-all" in sys.argv[2:]
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != name:
            continue
        text = focused_text(app, 0, select_all)
        if text is not None:
            sys.stdout.write(text)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
