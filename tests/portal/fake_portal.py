#!/usr/bin/python3
"""A stand-in for the desktop portal on a private session bus, for the tests.

Owns org.freedesktop.portal.Desktop and serves the parts of GlobalShortcuts and RemoteDesktop
the program uses, with their Request and Session objects. Every call it gets is written as one
JSON line to the --record file. The test steers it through org.tarnwick.test.FakePortal:
Activate/Deactivate a shortcut, change a trigger as the user would in the desktop's settings,
refuse a method with a response code, answer a held request, close the sessions.
"""
import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
CONTROL = "org.tarnwick.test.FakePortal"


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    if isinstance(value, dbus.Dictionary) or isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


class Request(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        self.portal.record("Request.Close", [self.path])
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, portal, path, kind):
        super().__init__(portal.connection, path)
        self.portal = portal
        self.path = path
        self.kind = kind
        self.shortcuts = []  # (id, properties) as bound

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.portal.record("Session.Close", [self.path])
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass


class RemoteDesktopSessions(dbus.service.Object):
    """RemoteDesktop's CreateSession. Both interfaces have one; dbus-python finds a method by
    its Python name, looking past a same-named method of another interface to the base class."""

    @dbus.service.method(REMOTE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.offers(REMOTE)
        self.record("RemoteDesktop.CreateSession", [options])
        path = self.new_session(sender, options, "remote")
        return self.request(sender, options, "RemoteDesktop.CreateSession",
                            lambda: {"session_handle": dbus.String(path)})


class Portal(RemoteDesktopSessions):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.out = open(args.record, "a", buffering=1)
        self.refusals = {}
        for item in args.refuse or []:
            method, code = item.split("=")
            self.refusals[method] = int(code)
        self.sessions = {}
        self.held = {}
        self.tokens = 0
        self.interfaces = {}
        if not args.no_global_shortcuts:
            self.interfaces[SHORTCUTS] = {"version": dbus.UInt32(1, variant_level=1)}
        if not args.no_remote_desktop:
            self.interfaces[REMOTE] = {
                "version": dbus.UInt32(2, variant_level=1),
                "AvailableDeviceTypes": dbus.UInt32(7, variant_level=1),
            }

    def record(self, method, args):
        self.out.write(json.dumps({"method": method, "args": plain(args)}) + "\n")

    def offers(self, interface):
        if interface not in self.interfaces:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.UnknownMethod")

    def request(self, sender, options, method, results):
        """The Request object for a call and, once the reply is out, its Response."""
        token = str(options.get("handle_token", "t%d" % self.next()))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        req = Request(self, path)
        code = self.refusals.get(method, 0)
        if method in (self.args.silent or []):
            return dbus.ObjectPath(path)  # the dialog is never answered

        def answer():
            req.Response(dbus.UInt32(code), dbus.Dictionary(results() if code == 0 else {}, signature="sv"))
            req.remove_from_connection()
            return False

        if method in (self.args.hold or []):
            self.held.setdefault(method, []).append(answer)  # answered when the test says
        else:
            GLib.idle_add(answer)
        return dbus.ObjectPath(path)

    def next(self):
        self.tokens += 1
        return self.tokens

    def new_session(self, sender, options, kind):
        token = str(options.get("session_handle_token", "s%d" % self.next()))
        path = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        if self.args.bad_session_handle:
            return "session %s" % token  # a broken portal: not an object path
        self.sessions[path] = Session(self, path, kind)
        return path

    def session(self, path):
        if str(path) not in self.sessions:
            raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.sessions[str(path)]

    # Properties ----------------------------------------------------------------------------
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.offers(interface)
        if name not in self.interfaces[interface]:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.interfaces[interface][name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        self.offers(interface)
        return self.interfaces[interface]

    # GlobalShortcuts -----------------------------------------------------------------------
    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.offers(SHORTCUTS)
        self.record("GlobalShortcuts.CreateSession", [options])
        path = self.new_session(sender, options, "shortcuts")
        if self.args.bind_at_create and path in self.sessions:
            # As KDE Plasma 5.27 does: the shortcuts come with the new session, and its answer
            # lists them.
            self.sessions[path].shortcuts = self.preferred(options.get("shortcuts", []))
            return self.request(sender, options, "GlobalShortcuts.CreateSession",
                                lambda: {"session_handle": dbus.String(path),
                                         "shortcuts": self.listed(self.sessions[path])})
        return self.request(sender, options, "GlobalShortcuts.CreateSession",
                            lambda: {"session_handle": dbus.String(path)})

    def preferred(self, shortcuts):
        return [(str(i), {"description": str(p.get("description", "")),
                          "trigger_description": str(p.get("preferred_trigger", ""))})
                for i, p in shortcuts]

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender=None):
        self.record("GlobalShortcuts.BindShortcuts", [session_handle, shortcuts, parent_window, options])
        session = self.session(session_handle)
        session.shortcuts = self.preferred(shortcuts)
        return self.request(sender, options, "GlobalShortcuts.BindShortcuts", lambda: {"shortcuts": self.listed(session)})

    def listed(self, session):
        return dbus.Array([dbus.Struct((i, dbus.Dictionary(p, signature="sv"))) for i, p in session.shortcuts],
                          signature="(sa{sv})")

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    # RemoteDesktop -------------------------------------------------------------------------
    @dbus.service.method(REMOTE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, session_handle, options, sender=None):
        self.record("RemoteDesktop.SelectDevices", [session_handle, options])
        self.session(session_handle)
        return self.request(sender, options, "RemoteDesktop.SelectDevices", lambda: {})

    @dbus.service.method(REMOTE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session_handle, parent_window, options, sender=None):
        self.record("RemoteDesktop.Start", [session_handle, parent_window, options])
        self.session(session_handle)
        token = "restore-%d" % self.next()
        return self.request(sender, options, "RemoteDesktop.Start",
                            lambda: {"devices": dbus.UInt32(1), "restore_token": dbus.String(token)})

    @dbus.service.method(REMOTE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state):
        self.session(session_handle)
        self.record("RemoteDesktop.NotifyKeyboardKeysym", [session_handle, int(keysym), int(state)])

    # Control, for the tests ----------------------------------------------------------------
    def bound_sessions(self):
        return [s for s in self.sessions.values() if s.shortcuts]

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Activate(self, shortcut_id):
        self.record("Control.Activate", [shortcut_id])
        for s in self.bound_sessions():
            self.Activated(dbus.ObjectPath(s.path), shortcut_id, dbus.UInt64(1), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def Deactivate(self, shortcut_id):
        self.record("Control.Deactivate", [shortcut_id])
        for s in self.bound_sessions():
            self.Deactivated(dbus.ObjectPath(s.path), shortcut_id, dbus.UInt64(2), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def ChangeTrigger(self, shortcut_id, description):
        for s in self.bound_sessions():
            s.shortcuts = [(i, dict(p, trigger_description=description) if i == shortcut_id else p)
                           for i, p in s.shortcuts]
            self.ShortcutsChanged(dbus.ObjectPath(s.path), self.listed(s))

    @dbus.service.method(CONTROL, in_signature="su", out_signature="")
    def Refuse(self, method, code):
        self.refusals[str(method)] = int(code)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def Answer(self, method):
        """The user answers the dialogs of a held method: what was asked so far is answered."""
        answers = self.held.pop(str(method), [])
        for answer in answers:
            GLib.idle_add(answer)
        return dbus.UInt32(len(answers))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def ForgetSessions(self):
        """Sessions end without a word, as when the desktop's portal restarts."""
        for s in list(self.sessions.values()):
            s.remove_from_connection()
        self.sessions.clear()

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for s in list(self.sessions.values()):
            s.Closed(dbus.Dictionary({}, signature="sv"))
            s.remove_from_connection()
        self.sessions.clear()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--refuse", action="append", help="METHOD=CODE: answer METHOD with that response code")
    parser.add_argument("--silent", action="append", help="METHOD: never answer METHOD's request")
    parser.add_argument("--hold", action="append", help="METHOD: answer METHOD's requests only at Control.Answer")
    parser.add_argument("--bad-session-handle", action="store_true", help="answer with a malformed session handle")
    parser.add_argument("--bind-at-create", action="store_true",
                        help="bind the shortcuts given to CreateSession and list them in its answer")
    parser.add_argument("--no-global-shortcuts", action="store_true")
    parser.add_argument("--no-remote-desktop", action="store_true")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args)
    # The name last: once it is owned, everything behind it answers.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, portal


if __name__ == "__main__":
    sys.exit(main())
