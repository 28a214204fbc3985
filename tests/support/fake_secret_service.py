#!/usr/bin/python3
"""A Secret Service that never answers, for the tests of the secret store's time bound.

Owns org.freedesktop.secrets on the given bus and prints "ready". Method calls to it are taken and
never answered, as a hung keyring daemon would, except in the mode "sessions", where it opens
sessions ("plain" only) and reports an empty list of collections, so that a client gets through
its start and then waits on its first search. The end of standard input ends it.

Usage: fake_secret_service.py BUS_ADDRESS silent|sessions
"""

import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

import fake_bus_commands

NAME = "org.freedesktop.secrets"
PATH = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException(
                "plain only", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(PATH + "/session/s1")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, _interface, name):
        if name == "Collections":
            return dbus.Array([], signature="o", variant_level=1)
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Collections": dbus.Array([], signature="o")}


def main():
    address, mode = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    answered = {("OpenSession", SERVICE), ("Get", PROPERTIES), ("GetAll", PROPERTIES)}

    def swallow(_connection, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        if mode == "sessions" and (message.get_member(), message.get_interface()) in answered:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(swallow)
    Service(bus, PATH)
    bus.request_name(NAME)
    fake_bus_commands.serve(GLib.MainLoop(), lambda _line: None)


if __name__ == "__main__":
    main()
