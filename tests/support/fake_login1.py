#!/usr/bin/python3
"""A stand-in for systemd-logind on a test's private system bus.

Owns org.freedesktop.login1, serves /org/freedesktop/login1 (org.freedesktop.login1.Manager) and
reads commands from standard input, one per line, answering "ok" or "error: ..." on standard
output once each is done. Prints "ready" when it owns its name.

Usage: fake_login1.py BUS_ADDRESS

Commands:
  PrepareForSleep true|false         emit the signal from the name's owner
  PrepareForShutdown true|false      the same for PrepareForShutdown
  forge PrepareForSleep true|false   emit PrepareForSleep from a connection that owns no name

A signal's "ok" comes once the bus daemon has taken it (a round trip to the daemon follows each
emission), so signals of successive commands reach a client in the order of the commands.
  set NAME TYPE VALUE                Manager property for Properties.Get/GetAll; TYPE is one of
                                     b s u i t x d, VALUE its text ("true", "42", "text")
  session-set NAME TYPE VALUE        the same for the caller's session object,
                                     /org/freedesktop/login1/session/auto (org.freedesktop.login1.Session)
  inhibitors                         "ok " and the inhibitor locks still held, "what:mode" joined
                                     by commas in the order taken ("ok " alone for none)
  locks                              "ok " and the number of Session.Lock calls

Manager.Inhibit(what, who, why, mode) answers the write end of a pipe; the lock counts as held
until every copy of that end is closed.
"""

import os
import select
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

import fake_bus_commands

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
SESSION_PATH = PATH + "/session/auto"
SESSION = "org.freedesktop.login1.Session"

CONVERTERS = {
    "b": lambda text: dbus.Boolean(text == "true"),
    "s": dbus.String,
    "u": lambda text: dbus.UInt32(int(text)),
    "i": lambda text: dbus.Int32(int(text)),
    "t": lambda text: dbus.UInt64(int(text)),
    "x": lambda text: dbus.Int64(int(text)),
    "d": lambda text: dbus.Double(float(text)),
}


class Manager(dbus.service.Object):
    def __init__(self, connection):
        super().__init__(connection, PATH)
        self.properties = {}
        self.inhibitors = []

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        self.inhibitors.append((what + ":" + mode, read_end))
        handle = dbus.types.UnixFd(write_end)  # a duplicate
        os.close(write_end)
        return handle

    def held(self):
        still = []
        for name, fd in self.inhibitors:
            readable, _, _ = select.select([fd], [], [], 0)
            if readable:  # end of file: every write end is closed
                os.close(fd)
            else:
                still.append((name, fd))
        self.inhibitors = still
        return [name for name, _ in still]

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForShutdown(self, start):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != MANAGER or name not in self.properties:
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dict(self.properties) if interface == MANAGER else {}


class Session(dbus.service.Object):
    def __init__(self, connection):
        super().__init__(connection, SESSION_PATH)
        self.properties = {}
        self.locks = 0

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Lock(self):
        self.locks += 1

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SESSION or name not in self.properties:
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.properties[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dict(self.properties) if interface == SESSION else {}


def parse_bool(text):
    if text not in ("true", "false"):
        raise ValueError("expected true or false")
    return text == "true"


def settle(connection):
    """Returns once the daemon has routed everything this connection sent before."""
    connection.flush()
    connection.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetId", "", ())


def main():
    address = sys.argv[1]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.bus.BusConnection(address)
    owner = dbus.service.BusName(NAME, connection, do_not_queue=True)  # the name is ours while this lives
    manager = Manager(connection)
    session = Session(connection)
    forger = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()

    def run(words):
        if len(words) == 2 and words[0] in ("PrepareForSleep", "PrepareForShutdown"):
            getattr(manager, words[0])(parse_bool(words[1]))
            settle(connection)
        elif len(words) == 3 and words[:2] == ["forge", "PrepareForSleep"]:
            message = dbus.lowlevel.SignalMessage(PATH, MANAGER, "PrepareForSleep")
            message.append(parse_bool(words[2]), signature="b")
            forger.send_message(message)
            settle(forger)
        elif len(words) >= 4 and words[0] == "set" and words[2] in CONVERTERS:
            manager.properties[words[1]] = CONVERTERS[words[2]](" ".join(words[3:]))
        elif len(words) >= 4 and words[0] == "session-set" and words[2] in CONVERTERS:
            session.properties[words[1]] = CONVERTERS[words[2]](" ".join(words[3:]))
        elif words == ["inhibitors"]:
            return ",".join(manager.held())
        elif words == ["locks"]:
            return str(session.locks)
        else:
            raise ValueError("unknown command")

    def on_line(line):
        try:
            answer = run(line.split())
            print("ok" if answer is None else "ok " + answer, flush=True)
        except Exception as error:  # the test reads the reason
            print("error: %s" % error, flush=True)

    fake_bus_commands.serve(loop, on_line)


if __name__ == "__main__":
    main()
