#!/usr/bin/python3
# Prints the whole text of the focused text object of a running application, as an assistive
# tool reads it: the tests check what landed in real applications this way, independently of the
# program's own reading. The application is named as AT-SPI names it (mousepad, FocusWriter,
# soffice). Exits 1 when there is no such application or no focused text.
import sys

import pyatspi


def focused_text(node, depth=0):
    if node is None or depth > 60:
        return None
    try:
        states = node.getState()
        if states.contains(pyatspi.STATE_FOCUSED):
            return node.queryText().getText(0, -1)
        if depth > 0 and not states.contains(pyatspi.STATE_SHOWING):
            return None
        count = node.childCount
        if count > 500 or node.getRole() in (pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_MENU):
            return None
        for i in range(count):
            found = focused_text(node.getChildAtIndex(i), depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def main():
    name = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != name:
            continue
        text = focused_text(app)
        if text is not None:
            sys.stdout.write(text)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
