#!/usr/bin/python3
"""What a user does on the test's KDE Plasma session, for the tests: keys pressed through the
compositor and text read from an application's accessibility tree. Runs on the session bus
DBUS_SESSION_BUS_ADDRESS names.

  kde_desktop.py keys         a remote-desktop session of the real portal (KWin takes its key
                              events as from a keyboard); then reads lines from standard input:
                              "down KEY", "up KEY", "tap KEY+KEY..." (KEY: a letter, a digit,
                              space, Alt_L, Control_L, Shift_L, Return, Home, End, Escape),
                              answering each with "ok"; "ready" once started
  kde_desktop.py text APP     the text of APP's editable text (the focused one if any)
  kde_desktop.py shot FILE    a PNG of the screen, through KWin's screenshot service
"""
import sys


def keys():
    import dbus
    import dbus.mainloop.glib
    from gi.repository import GLib

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    remote = dbus.Interface(portal, "org.freedesktop.portal.RemoteDesktop")
    loop = GLib.MainLoop()
    answer = {}

    def responded(code, results, path=None):
        answer["code"], answer["results"] = int(code), results
        loop.quit()

    bus.add_signal_receiver(responded, "Response", "org.freedesktop.portal.Request", path_keyword="path")

    def request(call, *args):
        answer.clear()
        call(*args)
        GLib.timeout_add_seconds(30, loop.quit)
        loop.run()
        if answer.get("code") != 0:
            sys.exit("the portal refused: %s" % answer)
        return answer["results"]

    session = request(remote.CreateSession, {"handle_token": "k1", "session_handle_token": "testkeys"})["session_handle"]
    request(remote.SelectDevices, session, {"handle_token": "k2", "types": dbus.UInt32(1)})
    request(remote.Start, session, "", {"handle_token": "k3"})

    named = {"space": 0x20, "Alt_L": 0xffe9, "Control_L": 0xffe3, "Shift_L": 0xffe1, "Return": 0xff0d,
             "Home": 0xff50, "End": 0xff57, "Escape": 0xff1b}

    def keysym(name):
        if len(name) == 1 and name.isalnum():
            return ord(name.lower())
        return named[name]

    def send(name, down):
        remote.NotifyKeyboardKeysym(session, {}, keysym(name), dbus.UInt32(1 if down else 0))

    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "down":
            send(words[1], True)
        elif words[0] == "up":
            send(words[1], False)
        elif words[0] == "tap":
            chord = words[1].split("+")
            for k in chord:
                send(k, True)
            for k in reversed(chord):
                send(k, False)
        print("ok", flush=True)


def text(app_name):
    import pyatspi

    def editable(obj, depth=0):
        if depth > 25:
            return []
        found = []
        try:
            state = obj.getState()
            if state.contains(pyatspi.STATE_EDITABLE) and obj.getRoleName() in ("text", "paragraph", "document text",
                                                                                "entry", "document frame"):
                found.append(obj)
            for child in obj:
                if child is not None:
                    found += editable(child, depth + 1)
        except Exception:
            pass
        return found

    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name.lower() != app_name.lower():
            continue
        fields = editable(app)
        focused = [f for f in fields if f.getState().contains(pyatspi.STATE_FOCUSED)]
        for field in focused + fields:
            t = field.queryText()
            sys.stdout.write(t.getText(0, t.characterCount))
            return 0
    return 1


def shot(path):
    import os
    import subprocess
    import dbus

    bus = dbus.SessionBus()
    kwin = bus.get_object("org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2")
    read, write = os.pipe()
    results = kwin.CaptureActiveScreen({"native-resolution": True}, dbus.types.UnixFd(write),
                                       dbus_interface="org.kde.KWin.ScreenShot2")
    os.close(write)
    data = b""
    with os.fdopen(read, "rb") as pipe:
        data = pipe.read()
    width, height, stride = int(results["width"]), int(results["height"]), int(results["stride"])
    if len(data) < stride * height:
        sys.exit("short image: %d bytes" % len(data))
    # 32 bits a pixel, ARGB in native (little-endian) order: B, G, R, A in memory.
    subprocess.run(["convert", "-size", "%dx%d" % (stride // 4, height), "-depth", "8", "bgra:-",
                    "-crop", "%dx%d+0+0" % (width, height), "-alpha", "off", "png:" + path],
                   input=data[:stride * height], check=True)
    return 0


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "keys":
        return keys()
    if len(sys.argv) == 3 and sys.argv[1] == "shot":
        return shot(sys.argv[2])
    if len(sys.argv) == 3 and sys.argv[1] == "text":
        return text(sys.argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
