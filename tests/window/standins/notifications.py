#!/usr/bin/python3
"""A notification server for a desktop without one: org.freedesktop.Notifications on the session
bus that shows nothing and records every Notify call. Requests (control.py):
  notifications          the recorded calls, oldest first, each with the id the server gave it
  clear                  forgets them
  invoke   id action     sends ActionInvoked for a notification, as a click on one of its buttons
  close    id [reason]   closes a notification (NotificationClosed, reason 2 = dismissed by the user)
"""
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import control  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
  </interface>
</node>
"""

loop = GLib.MainLoop()
conn = None
calls = []
next_id = 1


def on_call(_conn, sender, _path, _iface, method, params, invocation):
    global next_id
    if method == "Notify":
        app_name, replaces_id, app_icon, summary, body, actions, hints, expire = params.unpack()
        ident = replaces_id or next_id
        if not replaces_id:
            next_id += 1
        calls.append({"id": ident, "sender": sender, "app_name": app_name, "replaces_id": replaces_id,
                      "app_icon": app_icon, "summary": summary, "body": body, "actions": actions,
                      "hints": hints, "expire_timeout": expire})
        invocation.return_value(GLib.Variant("(u)", (ident,)))
    elif method == "CloseNotification":
        (ident,) = params.unpack()
        conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (ident, 3)))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "zembrol-tests", "1", "1.2")))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def op_notifications(_request, reply):
    reply.ok(calls)


def op_clear(_request, reply):
    calls.clear()
    reply.ok(None)


def op_invoke(request, reply):
    conn.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (request["notification"], request["action"])))
    reply.ok(None)


def op_close(request, reply):
    reason = request.get("reason", 2)
    conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (request["notification"], reason)))
    reply.ok(None)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_bus(connection, _name):
        global conn
        conn = connection
        connection.register_object(PATH, node.interfaces[0], on_call, None, None)

    def on_lost(_c, name):
        control.send({"lost": name})
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus,
                     lambda _c, name: control.send({"ready": [name]}), on_lost)
    control.serve({"notifications": op_notifications, "clear": op_clear, "invoke": op_invoke, "close": op_close},
                  loop)
    loop.run()


if __name__ == "__main__":
    main()
