#!/usr/bin/python3
"""A tray for a desktop without one: the StatusNotifierWatcher and a host on the session bus.

Applications register their tray items with the watcher; the test then reads an item's
properties and its menu (com.canonical.dbusmenu GetLayout) and clicks entries (Event "clicked")
through the requests of control.py:
  items                        the registered items, oldest first
  properties  [item]           every org.kde.StatusNotifierItem property of an item (default: last)
  pixel    width x y [item]     the RGBA bytes of one pixel of the icon of that width
  menu        [item]           the item's menu as a tree of {id, label, enabled, visible, type, children}
  click       id [item]        sends "clicked" for the menu entry with that id
  activate    [item]           a left click on the icon (Activate 0, 0)
"""
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import control  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

WATCHER_XML = """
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
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

loop = GLib.MainLoop()
conn = None
items = []  # {"service": registered text, "name": bus name, "path": object path, "watch": id}
hosts = set()


def emit(signal, args=None):
    conn.emit_signal(None, WATCHER_PATH, WATCHER, signal, args)


def forget(name):
    for item in [i for i in items if i["name"] == name]:
        items.remove(item)
        Gio.bus_unwatch_name(item["watch"])
        emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (item["service"],)))


def register_item(sender, service):
    # Items pass either their bus name or an object path on the connection they call from.
    if service.startswith("/"):
        name, path, text = sender, service, sender + service
    else:
        name, path, text = service, "/StatusNotifierItem", service
    if any(i["name"] == name and i["path"] == path for i in items):
        return
    watch = Gio.bus_watch_name_on_connection(
        conn, name, Gio.BusNameWatcherFlags.NONE, None, lambda _c, gone: forget(gone))
    items.append({"service": text, "name": name, "path": path, "watch": watch})
    emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (text,)))


def on_call(_conn, sender, _path, _iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        register_item(sender, params.unpack()[0])
        invocation.return_value(None)
    elif method == "RegisterStatusNotifierHost":
        hosts.add(params.unpack()[0])
        emit("StatusNotifierHostRegistered")
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_get_property(_conn, _sender, _path, _iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [i["service"] for i in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", bool(hosts))
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def pick(request):
    if not items:
        raise LookupError("no item is registered")
    return items[request.get("item", -1)]


def call(item, path, iface, method, params, reply_type, done, reply):
    def finished(source, result):
        try:
            done(source.call_finish(result).unpack())
        except GLib.Error as e:
            reply.err(e.message)
    conn.call(item["name"], path, iface, method, params, GLib.VariantType.new(reply_type) if reply_type else None,
              Gio.DBusCallFlags.NONE, 10000, None, finished)


def plain(value):
    if isinstance(value, GLib.Variant):
        return plain(value.unpack())
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def icon_sizes(pixmaps):
    return [{"width": w, "height": h, "bytes": len(data)} for w, h, data in pixmaps]


def op_items(_request, reply):
    reply.ok([{k: i[k] for k in ("service", "name", "path")} for i in items])


def op_properties(request, reply):
    item = pick(request)

    def done(result):
        props = plain(result[0])
        for key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
            if key in props:
                props[key] = icon_sizes(props[key])
        tip = props.get("ToolTip")
        if tip:  # (icon name, icon pixmaps, title, text)
            props["ToolTip"] = {"icon": tip[0], "title": tip[2], "text": tip[3]}
        reply.ok(props)
    call(item, item["path"], "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM_IFACE,)),
         "(a{sv})", done, reply)


def op_pixel(request, reply):
    """The RGBA bytes of one pixel of the icon pixmap of a given width (StatusNotifierItem sends ARGB)."""
    item = pick(request)

    def done(result):
        for w, h, data in plain(result[0]):
            if w == request["width"]:
                at = 4 * (request["y"] * w + request["x"])
                a, r, g, b = list(data[at:at + 4])
                reply.ok([r, g, b, a])
                return
        reply.err(f"no {request['width']}-pixel icon")
    call(item, item["path"], "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ITEM_IFACE, "IconPixmap")),
         "(v)", done, reply)


def menu_path(item, then, reply):
    def done(result):
        then(result[0])
    call(item, item["path"], "org.freedesktop.DBus.Properties", "Get",
         GLib.Variant("(ss)", (ITEM_IFACE, "Menu")), "(v)", done, reply)


def tree(node):
    ident, props, children = node
    return {
        "id": ident,
        "label": props.get("label", ""),
        "enabled": props.get("enabled", True),
        "visible": props.get("visible", True),
        "type": props.get("type", "standard"),
        "children": [tree(plain(c)) for c in children],
    }


def op_menu(request, reply):
    item = pick(request)

    def with_path(path):
        call(item, path, MENU_IFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))",
             lambda result: reply.ok(tree(plain(result[1]))), reply)
    menu_path(item, with_path, reply)


def op_click(request, reply):
    item = pick(request)

    def with_path(path):
        params = GLib.Variant("(isvu)", (int(request["entry"]), "clicked", GLib.Variant("i", 0), 0))
        call(item, path, MENU_IFACE, "Event", params, None, lambda _r: reply.ok(None), reply)
    menu_path(item, with_path, reply)


def op_activate(request, reply):
    item = pick(request)
    call(item, item["path"], ITEM_IFACE, "Activate", GLib.Variant("(ii)", (0, 0)), None,
         lambda _r: reply.ok(None), reply)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    owned = set()

    def on_bus(connection, _name):
        global conn
        conn = connection
        connection.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_get_property, None)

    def on_owned(_c, name):
        owned.add(name)
        if len(owned) == 2:
            control.send({"ready": sorted(owned)})

    def on_lost(_c, name):
        control.send({"lost": name})
        loop.quit()

    host = f"org.kde.StatusNotifierHost-{os.getpid()}"
    hosts.add(host)  # the host lives in this process, so it is there from the start
    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, on_owned, on_lost)
    Gio.bus_own_name(Gio.BusType.SESSION, host, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None, on_owned, on_lost)
    control.serve({"items": op_items, "properties": op_properties, "pixel": op_pixel, "menu": op_menu, "click": op_click,
                   "activate": op_activate}, loop)
    loop.run()


if __name__ == "__main__":
    main()
