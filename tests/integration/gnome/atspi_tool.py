#!/usr/bin/python3
"""Drives applications of the test desktop through their accessibility (AT-SPI), as a user's
assistive tool would; every wait is bounded.
  atspi_tool.py answer-dialog APP-PART BUTTON[,BUTTON...] SECONDS  press the first such button
                                                     that shows up in an app whose name has APP-PART
  atspi_tool.py text APP                             print the text of APP's editable text field
  atspi_tool.py select APP START END                 select characters START..END there
  atspi_tool.py press APP BUTTON                     press APP's button named BUTTON
  atspi_tool.py active                               print the name of the app with the active window
  atspi_tool.py windows                              print every app's windows and their states
Exits 1 when what it looks for isn't there (in time)."""
import sys
import time

import pyatspi


def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(min(count, 500)):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def apps(part):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and part.lower() in (app.name or "").lower():
                yield app
        except Exception:
            continue


def find(part, test, seconds=5.0):
    deadline = time.monotonic() + seconds
    while True:
        for app in apps(part):
            for acc in walk(app):
                try:
                    if test(acc):
                        return acc
                except Exception:
                    continue
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)


def editable(acc):
    return acc.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PARAGRAPH, pyatspi.ROLE_DOCUMENT_TEXT,
                             pyatspi.ROLE_ENTRY) and acc.getState().contains(pyatspi.STATE_EDITABLE) \
        and acc.getState().contains(pyatspi.STATE_SHOWING)


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "answer-dialog":
        names = set(argv[3].split(","))
        deadline = time.monotonic() + float(argv[4])
        # GTK 4 names a button with a mnemonic by both spellings: "_Share Share".
        def named(acc):
            return acc.getRole() == pyatspi.ROLE_PUSH_BUTTON and names & {w.replace("_", "") for w in acc.name.split()}
        button = find(argv[2], named, float(argv[4]))
        if button is None:
            return 1
        # GNOME's dialog keeps "Share" insensitive until what it asks to allow is allowed
        # ("Allow remote interaction"): a press before that is lost without a word.
        while time.monotonic() < deadline:
            for app in apps(argv[2]):
                for acc in walk(app):
                    try:
                        if acc.getRole() == pyatspi.ROLE_CHECK_BOX and "Allow" in acc.name \
                                and not acc.getState().contains(pyatspi.STATE_CHECKED):
                            acc.queryAction().doAction(0)
                            print("allowed", acc.name, flush=True)
                    except Exception:
                        continue
            if button.getState().contains(pyatspi.STATE_SENSITIVE):
                break
            time.sleep(0.2)
        else:
            print("the button never became sensitive", file=sys.stderr)
            return 1
        button.queryAction().doAction(0)
        print("pressed", button.name, flush=True)
        return 0
    if command == "text":
        field = find(argv[2], editable)
        if field is None:
            return 1
        text = field.queryText()
        sys.stdout.write(text.getText(0, text.characterCount))
        return 0
    if command == "select":
        field = find(argv[2], editable)
        if field is None:
            return 1
        text = field.queryText()
        if text.getNSelections() > 0:
            return 0 if text.setSelection(0, int(argv[3]), int(argv[4])) else 1
        return 0 if text.addSelection(int(argv[3]), int(argv[4])) else 1
    if command == "press":
        button = find(argv[2], lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == argv[3])
        if button is None:
            return 1
        button.queryAction().doAction(0)
        return 0
    if command == "active":
        for app in pyatspi.Registry.getDesktop(0):
            try:
                for i in range(app.childCount):
                    if app.getChildAtIndex(i).getState().contains(pyatspi.STATE_ACTIVE):
                        print(app.name)
                        return 0
            except Exception:
                continue
        return 1
    if command == "windows":
        for app in pyatspi.Registry.getDesktop(0):
            try:
                for i in range(app.childCount):
                    window = app.getChildAtIndex(i)
                    states = [pyatspi.stateToString(s) for s in window.getState().getStates()]
                    print("%s: %r %s" % (app.name, window.name, " ".join(states)))
            except Exception:
                continue
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
