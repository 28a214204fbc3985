#!/ usr / bin / python3
"""Stand-ins for the desktop's session-bus services on a test's private bus.

Owns org.kde.StatusNotifierWatcher (with one real item served here, "nm-applet" titled
"Network", and one registered item whose owner is gone) and org.freedesktop.ScreenSaver
(Inhibit/UnInhibit). Prints "ready" once it owns its names, then answers commands on standard
input, one per line:
  inhibitors      "ok N": the number of screen-saver inhibitions held
  clients-gone    "ok N": how many inhibitions ended because their client left the bus

Usage: fake_desktop_services.py BUS_ADDRESS [watcher|screensaver|both]
"""

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

import fake_bus_commands

ITEM = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
SCREENSAVER = "org.freedesktop.ScreenSaver"


class Item(dbus.service.Object):
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = {"Id": dbus.String("nm-applet"), "Title": dbus.String("Network")}
        if interface != ITEM or name not in values:
            raise dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return values[name]


class Watcher(dbus.service.Object):
    def __init__(self, connection, items):
        super().__init__(connection, "/StatusNotifierWatcher")
        self.items = items

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == WATCHER and name == "RegisteredStatusNotifierItems":
            return dbus.Array(self.items, signature="s")
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.UnknownProperty")


class ScreenSaver(dbus.service.Object):
    def __init__(self, connection):
        super().__init__(connection, "/org/freedesktop/ScreenSaver")
        self.cookies = {}
        self.next = 1
        self.gone = 0
        connection.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                       "org.freedesktop.DBus")

    def owner_changed(self, name, old, new):
        if new == "" and name.startswith(":"):
            stale = [c for c, owner in self.cookies.items() if owner == name]
            for cookie in stale:
                del self.cookies[cookie]
                self.gone += 1

    @dbus.service.method(SCREENSAVER, in_signature="ss", out_signature="u", sender_keyword="sender")
    def Inhibit(self, application, reason, sender=None):
        cookie = self.next
        self.next += 1
        self.cookies[cookie] = sender
        return dbus.UInt32(cookie)

    @dbus.service.method(SCREENSAVER, in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        self.cookies.pop(int(cookie), None)


def main():
    address = sys.argv[1]
    which = sys.argv[2] if len(sys.argv) > 2 else "both"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.bus.BusConnection(address)
    names = []
    screensaver = None
    if which in ("watcher", "both"):
        Item(connection, "/StatusNotifierItem")
        items = [connection.get_unique_name() + "/StatusNotifierItem", ":1.9999/StatusNotifierItem"]
        Watcher(connection, items)
        names.append(dbus.service.BusName(WATCHER, connection, do_not_queue=True))
    if which in ("screensaver", "both"):
        screensaver = ScreenSaver(connection)
        names.append(dbus.service.BusName(SCREENSAVER, connection, do_not_queue=True))
    loop = GLib.MainLoop()

    def on_line(line):
        words = line.split()
        if words == ["inhibitors"] and screensaver:
            print("ok %d" % len(screensaver.cookies), flush=True)
        elif words == ["clients-gone"] and screensaver:
            print("ok %d" % screensaver.gone, flush=True)
        else:
            print("error: unknown command", flush=True)

    fake_bus_commands.serve(loop, on_line)


if __name__ == "__main__":
    main()
