#!/usr/bin/python3
"""A Secret Service that never answers, for the tests of the secret store's time bound, or one
that holds a single item, for a service that turns up after its client started.

Owns org.freedesktop.secrets on the given bus and prints "ready". Method calls to it are taken and
never answered, as a hung keyring daemon would, except in the mode "sessions", where it opens
sessions ("plain" only) and reports an empty list of collections, so that a client gets through
its start and then waits on its first search; and in the mode "item", where it also answers
searches, reads and listings: one unlocked item of the store's schema with the attributes
"service" SERVICE and "account" ACCOUNT holds SECRET, and nothing else exists. The mode "ghost" is
"item" with a search that names the item while its object is not on the bus, as gnome-keyring
names an item that is gone: a client's listing of the items fails. The command "appear" puts the
object on the bus (answered "appeared"). The end of standard input ends it.

Usage: fake_secret_service.py BUS_ADDRESS silent|sessions
       fake_secret_service.py BUS_ADDRESS item|ghost SERVICE ACCOUNT SECRET
"""

import sys
import time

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
ITEM = PATH + "/collection/fake/1"
ITEM_INTERFACE = "org.freedesktop.Secret.Item"
# The schema the store writes its items under; a search by the schema's name matches it.
SCHEMA = "com.ostravaneworks.tessaranth.Secret"


class Service(dbus.service.Object):
    def __init__(self, bus, item=None):
        super().__init__(bus, PATH)
        # (attributes, secret) of the one item, in the mode "item".
        self.item = item

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException(
                "plain only", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(PATH + "/session/s1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = []
        if self.item and all(self.item[0].get(k) == v for k, v in attributes.items()):
            found = [dbus.ObjectPath(ITEM)]
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        secrets = {}
        if self.item and ITEM in items:
            secret = dbus.ByteArray(self.item[1].encode())
            secrets[dbus.ObjectPath(ITEM)] = (session, dbus.ByteArray(b""), secret, "text/plain")
        return dbus.Dictionary(secrets, signature="o(oayays)")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, _interface, name):
        if name == "Collections":
            return dbus.Array([], signature="o", variant_level=1)
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Collections": dbus.Array([], signature="o")}


class Item(dbus.service.Object):
    """The one item's properties, for a client that lists items rather than reading one."""

    def __init__(self, bus, attributes):
        super().__init__(bus, ITEM)
        self.properties = {
            "Locked": dbus.Boolean(False),
            "Attributes": dbus.Dictionary(attributes, signature="ss"),
            "Label": dbus.String("fake"),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, _interface, name):
        if name not in self.properties:
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.properties[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties if interface == ITEM_INTERFACE else {}


def main():
    address, mode = sys.argv[1], sys.argv[2]
    item = None
    if mode in ("item", "ghost"):
        attributes = {"service": sys.argv[3], "account": sys.argv[4], "xdg:schema": SCHEMA}
        item = (attributes, sys.argv[5])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    answered = {("OpenSession", SERVICE), ("Get", PROPERTIES), ("GetAll", PROPERTIES)}

    def swallow(_connection, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        if mode == "sessions" and (message.get_member(), message.get_interface()) in answered:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    if mode not in ("item", "ghost"):
        bus.add_message_filter(swallow)
    Service(bus, item)
    if mode == "item":
        Item(bus, item[0])
    shown = []

    def on_line(line):
        if line == "appear" and mode == "ghost":
            if not shown:
                shown.append(Item(bus, item[0]))
            print("appeared", flush=True)
    # Owned, not queued: a client that hears "ready" reaches this service, not one still leaving.
    deadline = time.monotonic() + 10
    while bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        if time.monotonic() > deadline:
            sys.exit("the name stayed with another owner")
        time.sleep(0.02)
    fake_bus_commands.serve(GLib.MainLoop(), on_line)


if __name__ == "__main__":
    main()
