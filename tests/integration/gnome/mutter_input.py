#!/usr/bin/python3
"""The test's own keyboard and pointer on a headless mutter: a session of mutter's remote-desktop
service (org.gnome.Mutter.RemoteDesktop, on the desktop's session bus), whose events mutter
handles as a real device's. Reads one command a line from stdin, answers "ok" (or "error ...")
on stdout; "ready" once the session runs. Every wait is bounded.
  down KEYSYM-NAME | up KEYSYM-NAME     press or let go of a key ("Control_L", "a", "space")
  tap KEY+KEY...                        press the keys in order, let go in reverse
  corner                                the pointer to the top-left corner of the screen
  move DX DY                            the pointer by DX, DY pixels
  click                                 the left button, pressed and let go"""
import ctypes
import sys
import time

from gi.repository import Gio, GLib

BUS = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"


_xkb = ctypes.CDLL("libxkbcommon.so.0")
_xkb.xkb_keysym_from_name.argtypes = [ctypes.c_char_p, ctypes.c_int]
_xkb.xkb_keysym_from_name.restype = ctypes.c_uint32


def keysym(name):
    value = _xkb.xkb_keysym_from_name(name.encode(), 0)
    if value == 0:
        raise ValueError("no key named " + name)
    return value


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    call = lambda path, iface, method, args, reply=None: bus.call_sync(
        BUS, path, iface, method, args, GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)
    path = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", None,
                "(o)").unpack()[0]
    call(path, SESSION, "Start", None)
    # Mutter makes the session's keyboard at its first event and sends the keymap after: the
    # first keys could be lost, so a lone Shift goes first.
    shift = keysym("Shift_L")
    call(path, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (shift, True)))
    call(path, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (shift, False)))
    time.sleep(0.7)
    print("ready", flush=True)

    def key(name, down):
        call(path, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym(name), down)))

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] in ("down", "up"):
                key(words[1], words[0] == "down")
            elif words[0] == "tap":
                keys = words[1].split("+")
                for k in keys:
                    key(k, True)
                    time.sleep(0.02)
                for k in reversed(keys):
                    key(k, False)
                    time.sleep(0.02)
            elif words[0] == "corner":
                for _ in range(4):
                    call(path, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (-5000.0, -5000.0)))
            elif words[0] == "move":
                call(path, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(words[1]), float(words[2]))))
            elif words[0] == "click":
                call(path, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (0x110, True)))  # BTN_LEFT
                time.sleep(0.05)
                call(path, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (0x110, False)))
            else:
                print("error unknown command " + words[0], flush=True)
                continue
            print("ok", flush=True)
        except Exception as e:  # the test reads the reason
            print("error " + str(e).replace("\n", " "), flush=True)
    try:
        call(path, SESSION, "Stop", None)
    except Exception:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
