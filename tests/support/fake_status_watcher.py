#!/usr/bin/python3
"""A stand-in for a desktop's tray on a test's private session bus: the StatusNotifierWatcher
that status items register with, with a host registered, and a client of the registered item's
menu (com.canonical.dbusmenu) that reads it and clicks its items as the tray would.

Prints "ready" once it owns org.kde.StatusNotifierWatcher, and "registered SERVICE" whenever an
item registers. Reads commands from standard input, one per line, answering "ok ..." or
"error: ..." on standard output.

Usage: fake_status_watcher.py BUS_ADDRESS

Commands:
  layout        "ok " and the top-level items of the last registered item's menu as a JSON list
                of labels ("---" for a separator, " (off)" after a disabled item's label)
  click LABEL   sends the item with that label a "clicked" event
"""

import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

import fake_bus_commands

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"

# Qt reads the watcher's properties through an interface built from this description.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="data" type="s" direction="out"/></method>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, connection):
        super().__init__(connection, PATH)
        self.bus = connection
        self.items = []  # (bus name, object path), in the order they registered

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(
                [name + path for name, path in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    @dbus.service.method(NAME, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its bus name or its object path on the caller's connection.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append((name, path))
        print("registered " + service, flush=True)
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(NAME, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NAME, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(NAME)
    def StatusNotifierHostRegistered(self):
        pass

    def menu(self):
        if not self.items:
            raise RuntimeError("no item registered")
        name, path = self.items[-1]
        item = self.bus.get_object(name, path)
        menu_path = item.Get(ITEM, "Menu", dbus_interface=PROPERTIES)
        return self.bus.get_object(name, menu_path)

    def children(self, menu):
        menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU)
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(1), dbus.Array([], signature="s"),
                                   dbus_interface=MENU)
        return layout[2]

    def layout(self):
        labels = []
        for child in self.children(self.menu()):
            _, properties, _ = child
            if properties.get("type", "") == "separator":
                labels.append("---")
                continue
            label = str(properties.get("label", ""))
            if not properties.get("enabled", True):
                label += " (off)"
            labels.append(label)
        return labels

    def click(self, label):
        menu = self.menu()
        for child in self.children(menu):
            identifier, properties, _ = child
            if str(properties.get("label", "")) == label:
                menu.Event(identifier, "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(int(time.time())), dbus_interface=MENU)
                return
        raise RuntimeError("no item labelled " + label)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.bus.BusConnection(sys.argv[1])
    watcher = Watcher(connection)
    connection.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    loop = GLib.MainLoop()

    def on_line(line):
        try:
            if line == "layout":
                print("ok " + json.dumps(watcher.layout(), ensure_ascii=False), flush=True)
            elif line.startswith("click "):
                watcher.click(line[len("click "):])
                print("ok", flush=True)
            else:
                print("error: unknown command " + line, flush=True)
        except Exception as error:  # the test reads what went wrong
            print("error: " + str(error).replace("\n", " "), flush=True)

    fake_bus_commands.serve(loop, on_line)


if __name__ == "__main__":
    main()
