#!/usr/bin/python3
"""A fake UDisks2 daemon for tests.

Owns org.freedesktop.UDisks2 on the bus given by --address (default:
$DBUS_SYSTEM_BUS_ADDRESS) and serves a typed object tree (see dbus_typed.py
and tests/fixtures/udisks/README.md). Tests steer it through one method,
Call(s op, s json_args) -> s json_result, of the interface CONTROL_IFACE on
the object CONTROL_PATH under the name given by --control-name. The control
name lives on a second connection, so the service connection can be dropped
and opened again (a restart under a new unique name) while control stays.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dbus  # noqa: E402
import dbus.bus  # noqa: E402
import dbus.lowlevel as low  # noqa: E402
from dbus.mainloop.glib import DBusGMainLoop  # noqa: E402
from gi.repository import GLib  # noqa: E402

import dbus_typed  # noqa: E402
from trees import fixture, tree_of  # noqa: E402

UDISKS_NAME = "org.freedesktop.UDisks2"
ROOT = "/org/freedesktop/UDisks2"
CONTROL_PATH = "/org/tolvex/FakeUdisks"
CONTROL_IFACE = "org.tolvex.FakeUdisks"
CONTROL_ERROR = "org.tolvex.FakeUdisks.Error"

I_BLOCK = "org.freedesktop.UDisks2.Block"
I_FS = "org.freedesktop.UDisks2.Filesystem"
I_ENC = "org.freedesktop.UDisks2.Encrypted"
I_DRIVE = "org.freedesktop.UDisks2.Drive"
I_OM = "org.freedesktop.DBus.ObjectManager"
I_PROPS = "org.freedesktop.DBus.Properties"


class UdisksError(Exception):
    def __init__(self, name, text):
        super().__init__(text)
        self.name, self.text = name, text


def dbus_props(props):
    return dbus.Dictionary({k: dbus_typed.typed_to_dbus(v) for k, v in props.items()},
                           signature="sv")


def dbus_ifaces(ifaces):
    return dbus.Dictionary({k: dbus_props(v) for k, v in ifaces.items()}, signature="sa{sv}")


def nul_bytes(text):
    return list(text.encode("utf-8")) + [0]


class Fake:
    def __init__(self, address, control_name, replace):
        self.address = address
        self.control_name = control_name
        self.replace = replace
        self.loop = DBusGMainLoop()
        self.tree, self.mount_points = {}, {}
        self.reply_cache = None  # the converted tree; big trees convert slowly
        self.calls = []
        self.rules = []
        self.svc = None
        self.owner = False
        self.ctl = dbus.bus.BusConnection(address, mainloop=self.loop)
        self.ctl.add_message_filter(self.on_control)

    # --- the service connection -------------------------------------------

    def connect(self):
        self.svc = dbus.bus.BusConnection(self.address, mainloop=self.loop)
        self.svc.add_message_filter(self.on_service)
        self.svc.add_signal_receiver(self.on_name_lost, "NameLost", "org.freedesktop.DBus",
                                     "org.freedesktop.DBus", "/org/freedesktop/DBus")
        self.svc.add_signal_receiver(self.on_name_acquired, "NameAcquired",
                                     "org.freedesktop.DBus", "org.freedesktop.DBus",
                                     "/org/freedesktop/DBus")
        self.take_name()

    def take_name(self, replace=None):
        flags = dbus.bus.NAME_FLAG_ALLOW_REPLACEMENT
        if self.replace if replace is None else replace:
            flags |= dbus.bus.NAME_FLAG_REPLACE_EXISTING
        r = self.svc.request_name(UDISKS_NAME, flags)
        self.owner = r in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER,
                           dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER)

    def release_name(self):
        if self.svc is not None:
            self.svc.release_name(UDISKS_NAME)
        self.owner = False

    def disconnect(self):
        if self.svc is not None:
            self.svc.close()
            self.svc = None
        self.owner = False

    def on_name_lost(self, name):
        if name == UDISKS_NAME:
            self.owner = False

    def on_name_acquired(self, name):
        if name == UDISKS_NAME:
            self.owner = True

    def emit(self, path, iface, member, sig, values, destination=None):
        if self.svc is None:
            raise UdisksError(CONTROL_ERROR, "the service connection is closed")
        msg = low.SignalMessage(path, iface, member)
        if destination:
            msg.set_destination(destination)
        if values:
            msg.append(*values, signature=sig)
        self.svc.send_message(msg)

    def emit_props_changed(self, path, iface, changed, invalidated=()):
        self.emit(path, I_PROPS, "PropertiesChanged", "sa{sv}as",
                  [iface, dbus_props(changed), dbus.Array(invalidated, signature="s")])

    def emit_added(self, path, ifaces):
        self.emit(ROOT, I_OM, "InterfacesAdded", "oa{sa{sv}}",
                  [dbus.ObjectPath(path), dbus_ifaces(ifaces)])

    def emit_removed(self, path, names):
        self.emit(ROOT, I_OM, "InterfacesRemoved", "oas",
                  [dbus.ObjectPath(path), dbus.Array(names, signature="s")])

    # --- tree changes -----------------------------------------------------

    def replace_tree(self, tree, mount_points, signals=True):
        old, self.tree = self.tree, tree
        self.reply_cache = None
        self.mount_points = mount_points
        if not signals or self.svc is None:
            return
        for path, ifaces in old.items():
            if path not in tree:
                self.emit_removed(path, list(ifaces))
        for path, ifaces in tree.items():
            before = old.get(path)
            if before is None:
                self.emit_added(path, ifaces)
                continue
            gone = [i for i in before if i not in ifaces]
            if gone:
                self.emit_removed(path, gone)
            new = {i: p for i, p in ifaces.items() if i not in before}
            if new:
                self.emit_added(path, new)
            for iface, props in ifaces.items():
                if iface not in before:
                    continue
                changed = {k: v for k, v in props.items() if before[iface].get(k) != v}
                invalidated = [k for k in before[iface] if k not in props]
                if changed or invalidated:
                    self.emit_props_changed(path, iface, changed, invalidated)

    def set_property(self, path, iface, name, typed, signals=True):
        props = self.tree.setdefault(path, {}).setdefault(iface, {})
        self.reply_cache = None
        if typed is None:
            props.pop(name, None)
            if signals:
                self.emit_props_changed(path, iface, {}, [name])
            return
        dbus_typed.typed_to_dbus(typed)
        props[name] = typed
        if signals:
            self.emit_props_changed(path, iface, {name: typed})

    # --- method calls on the service --------------------------------------

    def on_service(self, conn, msg):
        if msg.get_type() != low.MESSAGE_TYPE_METHOD_CALL:
            return low.HANDLER_RESULT_NOT_YET_HANDLED
        iface, member = msg.get_interface() or "", msg.get_member() or ""
        if iface in ("org.freedesktop.DBus.Peer", "org.freedesktop.DBus.Introspectable"):
            return low.HANDLER_RESULT_NOT_YET_HANDLED
        args = dbus_typed.message_args(msg)
        options = next((a["data"] for a in reversed(args) if a["type"] == "a{sv}"), None)
        self.calls.append({"path": msg.get_path(), "interface": iface, "member": member,
                           "signature": msg.get_signature() or "", "args": args,
                           "options": options, "sender": msg.get_sender(),
                           "destination": msg.get_destination(),
                           "no_reply": bool(msg.get_no_reply())})
        rule = self.match_rule(msg.get_path(), iface, member)
        delay = rule.get("delay_ms", 0) if rule else 0
        if delay > 0:
            GLib.timeout_add(delay, self.answer, conn, msg, rule)
        else:
            self.answer(conn, msg, rule)
        return low.HANDLER_RESULT_HANDLED

    def match_rule(self, path, iface, member):
        for rule in self.rules:
            if rule.get("member") not in (None, "", member):
                continue
            if rule.get("interface") not in (None, "", iface):
                continue
            if rule.get("path") not in (None, "", path):
                continue
            if rule.get("times", 0) > 0:
                rule["times"] -= 1
                if rule["times"] == 0:
                    self.rules.remove(rule)
            return rule
        return None

    def answer(self, conn, msg, rule):
        try:
            if rule and rule.get("error"):
                raise UdisksError(rule["error"], rule.get("text", ""))
            if rule and rule.get("body") is not None:
                sig = "".join(t["type"] for t in rule["body"])
                values = [dbus_typed.typed_to_dbus(t) for t in rule["body"]]
            else:
                sig, values = self.handle(msg)
            reply = low.MethodReturnMessage(msg)
            if values:
                reply.append(*values, signature=sig)
        except UdisksError as e:
            reply = low.ErrorMessage(msg, e.name, e.text)
        if not msg.get_no_reply():
            conn.send_message(reply)
        return False  # one shot when run from a timeout

    def handle(self, msg):
        path, iface, member = msg.get_path(), msg.get_interface() or "", msg.get_member()
        sig = msg.get_signature() or ""
        if iface == I_OM and member == "GetManagedObjects" and path == ROOT:
            want("", sig, member, iface)
            if self.reply_cache is None:
                self.reply_cache = dbus.Dictionary(
                    {dbus.ObjectPath(p): dbus_ifaces(i) for p, i in self.tree.items()},
                    signature="oa{sa{sv}}")
            return "a{oa{sa{sv}}}", [self.reply_cache]
        if iface == I_PROPS and member in ("Get", "GetAll") and path in self.tree:
            args = msg.get_args_list()
            props = self.tree[path].get(str(args[0]) if args else "")
            if props is None:
                raise UdisksError("org.freedesktop.DBus.Error.InvalidArgs",
                                  "No such interface '%s'" % (args[0] if args else ""))
            if member == "GetAll":
                want("s", sig, member, iface)
                return "a{sv}", [dbus_props(props)]
            want("ss", sig, member, iface)
            if str(args[1]) not in props:
                raise UdisksError("org.freedesktop.DBus.Error.InvalidArgs",
                                  "No such property '%s'" % args[1])
            return "v", [dbus_typed.typed_to_dbus(props[str(args[1])])]
        ifaces = self.tree.get(path)
        if ifaces is None:
            raise UdisksError("org.freedesktop.DBus.Error.UnknownObject",
                              "No such object path '%s'" % path)
        if iface not in ifaces:
            raise UdisksError("org.freedesktop.DBus.Error.UnknownMethod",
                              "No such interface '%s' on object at path %s" % (iface, path))
        handler = {(I_FS, "Mount"): self.do_mount, (I_FS, "Unmount"): self.do_unmount,
                   (I_DRIVE, "Eject"): None, (I_DRIVE, "PowerOff"): None,
                   (I_ENC, "Lock"): self.do_lock}.get((iface, member), False)
        if handler is False:
            raise UdisksError("org.freedesktop.DBus.Error.UnknownMethod",
                              "No such method '%s'" % member)
        want("a{sv}", sig, member, iface)
        return handler(path) if handler else ("", [])

    def device_of(self, path):
        dev = self.tree[path].get(I_BLOCK, {}).get("Device", {}).get("data", "")
        if isinstance(dev, list):
            dev = bytes(dev).decode("utf-8", "replace")
        return dev.rstrip("\0")

    def current_mount(self, path):
        mps = self.tree[path][I_FS].get("MountPoints", {}).get("data") or []
        for mp in mps:
            raw = mp.encode() if isinstance(mp, str) else bytes(mp)
            if raw.rstrip(b"\0"):
                return raw.rstrip(b"\0").decode("utf-8", "replace")
        return None

    def do_mount(self, path):
        dev = self.device_of(path)
        cur = self.current_mount(path)
        if cur:
            raise UdisksError("org.freedesktop.UDisks2.Error.AlreadyMounted",
                              "Device %s is already mounted at `%s'." % (dev, cur))
        mp = self.mount_points.get(path)
        if not mp:
            label = self.tree[path].get(I_BLOCK, {}).get("IdLabel", {}).get("data")
            mp = "/media/root/" + (label or os.path.basename(dev) or "disk")
        self.set_property(path, I_FS, "MountPoints", {"type": "aay", "data": [nul_bytes(mp)]})
        return "s", [mp]

    def do_unmount(self, path):
        if not self.current_mount(path):
            raise UdisksError("org.freedesktop.UDisks2.Error.NotMounted",
                              "Device `%s' is not mounted" % self.device_of(path))
        self.set_property(path, I_FS, "MountPoints", {"type": "aay", "data": []})
        return "", []

    def do_lock(self, path):
        clear = self.tree[path][I_ENC].get("CleartextDevice", {}).get("data", "/")
        if clear in ("", "/"):
            raise UdisksError("org.freedesktop.UDisks2.Error.Failed",
                              "Device %s is not unlocked" % self.device_of(path))
        if clear in self.tree:
            self.emit_removed(clear, list(self.tree.pop(clear)))
            self.reply_cache = None
        self.set_property(path, I_ENC, "CleartextDevice", {"type": "o", "data": "/"})
        return "", []

    # --- control ----------------------------------------------------------

    def on_control(self, conn, msg):
        if (msg.get_type() != low.MESSAGE_TYPE_METHOD_CALL
                or msg.get_interface() != CONTROL_IFACE or msg.get_member() != "Call"):
            return low.HANDLER_RESULT_NOT_YET_HANDLED
        try:
            op, raw = msg.get_args_list()
            result = self.control(str(op), json.loads(str(raw)) if raw else {})
            reply = low.MethodReturnMessage(msg)
            reply.append(json.dumps(result), signature="s")
        except Exception as e:  # report to the test, keep serving
            reply = low.ErrorMessage(msg, CONTROL_ERROR, "%s: %s" % (type(e).__name__, e))
        conn.send_message(reply)
        return low.HANDLER_RESULT_HANDLED

    def control(self, op, a):
        if op == "load":
            doc = fixture(a["fixture"]) if "fixture" in a else a["doc"]
            tree, mps = tree_of(doc)
            self.replace_tree(tree, mps, a.get("signals", True))
        elif op == "tree":
            return {"type": "a{oa{sa{sv}}}", "data": [self.tree],
                    "mount_points": self.mount_points}
        elif op == "set_property":
            self.set_property(a["path"], a["interface"], a["name"], a.get("value"),
                              a.get("signals", True))
        elif op == "mount_point":
            self.mount_points[a["path"]] = a["mount_point"]
        elif op == "emit":
            typed = a.get("args", [])
            self.emit(a["path"], a["interface"], a["member"],
                      "".join(t["type"] for t in typed),
                      [dbus_typed.typed_to_dbus(t) for t in typed], a.get("destination"))
        elif op == "calls":
            calls = self.calls
            if a.get("clear"):
                self.calls = []
            return calls
        elif op == "reply":
            self.rules.append(dict(a))
        elif op == "clear_replies":
            self.rules = []
        elif op == "release_name":
            self.release_name()
        elif op == "take_name":
            if self.svc is None:
                self.connect()
            else:
                self.take_name(a.get("replace"))
        elif op == "disconnect":
            self.disconnect()
        elif op == "reconnect":
            self.disconnect()
            self.connect()
        elif op == "status":
            pass
        else:
            raise ValueError("unknown op %r" % op)
        return self.status()

    def status(self):
        return {"unique_name": self.svc.get_unique_name() if self.svc else None,
                "owner": self.owner, "control": self.ctl.get_unique_name()}


def want(expected, sig, member, iface):
    if sig != expected:
        raise UdisksError("org.freedesktop.DBus.Error.InvalidArgs",
                          "Type of message, '(%s)', does not match expected type '(%s)' "
                          "for %s.%s" % (sig, expected, iface, member))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--address", default=os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"))
    p.add_argument("--fixture")
    p.add_argument("--control-name", default=CONTROL_IFACE)
    p.add_argument("--replace", action="store_true",
                   help="take the name from a running instance")
    o = p.parse_args()
    if not o.address:
        sys.exit("fake_udisks: no bus address")
    fake = Fake(o.address, o.control_name, o.replace)
    if o.fixture:
        try:
            fake.tree, fake.mount_points = tree_of(fixture(o.fixture))
        except (OSError, ValueError) as e:
            sys.exit("fake_udisks: %s: %s" % (o.fixture, e))
    fake.connect()
    # The control name comes last: once it shows on the bus, the service is up.
    fake.ctl.request_name(o.control_name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 2, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
