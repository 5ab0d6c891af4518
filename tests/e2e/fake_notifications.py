#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the session bus:
owns org.freedesktop.Notifications, writes every Notify it gets to a file
(one JSON object per line) and answers with a new id. Its own method
org.nidora.Test.Click(id) emits ActionInvoked(id, "default"), as a click on
the notification would. Usage: fake_notifications.py <log file>; prints
"ready" once it owns the name."""

import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.nidora.Test">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

log_path = sys.argv[1]
state = {"next": 0, "bus": None}


def call(conn, sender, path, iface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "nidora", "1", "1.2")))
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        state["next"] += 1
        with open(log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"id": state["next"], "app": app, "replaces": replaces, "summary": summary,
                                "body": body, "actions": actions, "urgency": hints.get("urgency")}) + "\n")
        invocation.return_value(GLib.Variant("(u)", (state["next"],)))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Click":
        (nid,) = params.unpack()
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                         GLib.Variant("(us)", (nid, "default")))
        invocation.return_value(None)


def acquired(conn, name):
    print("ready", flush=True)


def bus_up(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for iface in node.interfaces:
        conn.register_object("/org/freedesktop/Notifications", iface, call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 bus_up, acquired, lambda *a: sys.exit(1))
GLib.MainLoop().run()
