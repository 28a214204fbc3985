#!/usr/bin/python3
"""A stand-in for the desktop's notification server and file manager on a test's private
session bus.

Owns org.freedesktop.Notifications (/org/freedesktop/Notifications) and
org.freedesktop.FileManager1 (/org/freedesktop/FileManager1), unless told not to, records the
calls it gets and reads commands from standard input, one per line, answering each with one line:
"ok", a JSON document, or "error: ...". Prints "ready" when it owns its names.

Usage: fake_desktop.py BUS_ADDRESS [--no-notifications] [--no-file-manager] [--plain]
                                   [--fail-notify]

  --plain        GetCapabilities leaves out "body-markup"
  --fail-notify  Notify answers with an error

Commands:
  notifications          the Notify calls so far, as a JSON list of objects
  shown                  the ShowItems calls so far, as a JSON list of URI lists
  invoke ID KEY          emit ActionInvoked(ID, KEY)
  close ID               emit NotificationClosed(ID, 2)

A signal's "ok" comes once the bus daemon has taken it.
"""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

import fake_bus_commands

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
FILE_MANAGER = "org.freedesktop.FileManager1"
FILE_MANAGER_PATH = "/org/freedesktop/FileManager1"


def plain(value):
    """dbus-python values as JSON-friendly Python values."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (int, float)):
        return value
    return str(value)


class Notifications(dbus.service.Object):
    def __init__(self, connection, markup, fail):
        super().__init__(connection, NOTIFICATIONS_PATH)
        self.markup = markup
        self.fail = fail
        self.calls = []
        self.next_id = 1

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        caps = ["body", "actions"]
        if self.markup:
            caps.append("body-markup")
        return caps

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        if self.fail:
            raise dbus.exceptions.DBusException(
                "notifications are off", name="org.freedesktop.DBus.Error.AccessDenied")
        ident = self.next_id
        self.next_id += 1
        self.calls.append({"id": ident, "app_name": plain(app_name),
                           "replaces_id": int(replaces_id), "app_icon": plain(app_icon),
                           "summary": plain(summary), "body": plain(body),
                           "actions": plain(actions), "hints": plain(hints),
                           "timeout": int(timeout)})
        return dbus.UInt32(ident)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, ident, key):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass


class FileManager(dbus.service.Object):
    def __init__(self, connection):
        super().__init__(connection, FILE_MANAGER_PATH)
        self.calls = []

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.calls.append(plain(uris))


def settle(connection):
    connection.flush()
    connection.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetId", "", ())


def main():
    address = sys.argv[1]
    flags = set(sys.argv[2:])
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.bus.BusConnection(address)
    names = []
    notifications = Notifications(connection, "--plain" not in flags, "--fail-notify" in flags)
    file_manager = FileManager(connection)
    if "--no-notifications" not in flags:
        names.append(dbus.service.BusName(NOTIFICATIONS, connection, do_not_queue=True))
    if "--no-file-manager" not in flags:
        names.append(dbus.service.BusName(FILE_MANAGER, connection, do_not_queue=True))
    loop = GLib.MainLoop()

    def run(words):
        if words == ["notifications"]:
            return json.dumps(notifications.calls)
        if words == ["shown"]:
            return json.dumps(file_manager.calls)
        if len(words) == 3 and words[0] == "invoke":
            notifications.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
            settle(connection)
            return "ok"
        if len(words) == 2 and words[0] == "close":
            notifications.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(2))
            settle(connection)
            return "ok"
        raise ValueError("unknown command")

    def on_line(line):
        try:
            print(run(line.split()), flush=True)
        except Exception as error:  # the test reads the reason
            print("error: %s" % error, flush=True)

    fake_bus_commands.serve(loop, on_line)


if __name__ == "__main__":
    main()
