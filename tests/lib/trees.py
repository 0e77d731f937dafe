"""UDisks2 object trees for the fake service, built in code or read from
tests/fixtures/udisks/.

A tree is a fixture document (see the README there): busctl's shape
{"type": "a{oa{sa{sv}}}", "data": [{path: {interface: {name: typed}}}]}
plus an optional "mount_points" map (path -> where the fake's Mount puts it).

    from trees import block, block_path, doc, drive, drive_path
    stick = drive_path("A")
    tree = doc({stick: drive(removable=True),
                block_path("sdb1"): block("/dev/sdb1", stick, "KEY", mount="/media/root/KEY")})

drive() and block() give the properties the program reads (block() also its
Filesystem and Encrypted interfaces); keyword arguments in CamelCase add
further properties of that interface, already typed.
"""

import json
import os

import dbus_typed

ROOT = "/org/freedesktop/UDisks2"
BLOCK = "org.freedesktop.UDisks2.Block"
DRIVE = "org.freedesktop.UDisks2.Drive"
FS = "org.freedesktop.UDisks2.Filesystem"
ENC = "org.freedesktop.UDisks2.Encrypted"
PARTITION = "org.freedesktop.UDisks2.Partition"
TABLE = "org.freedesktop.UDisks2.PartitionTable"
LOOP = "org.freedesktop.UDisks2.Loop"
MANAGER = "org.freedesktop.UDisks2.Manager"
TREE_TYPE = "a{oa{sa{sv}}}"

SOURCE = os.environ.get("TOLVEX_SOURCE") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "udisks")


def typed(sig, data):
    return {"type": sig, "data": data}


def ay(text):
    """A byte string as UDisks2 sends paths: with its trailing NUL."""
    return typed("ay", text + "\0")


def mount_list(*paths):
    """Filesystem.MountPoints holding PATHS."""
    return typed("aay", [p + "\0" for p in paths])


def block_path(name):
    return ROOT + "/block_devices/" + name


def drive_path(name):
    return ROOT + "/drives/" + name


def drive(model="Stick", vendor="Acme", removable=False, ejectable=False, optical=False,
          media_removable=False, **more):
    """The interfaces of a drive object."""
    props = {"Vendor": typed("s", vendor), "Model": typed("s", model),
             "Removable": typed("b", removable), "MediaRemovable": typed("b", media_removable),
             "Ejectable": typed("b", ejectable), "Optical": typed("b", optical)}
    props.update(more)
    return {DRIVE: props}


def block(node, drive="/", label="", fs="ext4", size=1000000, mount=None, encrypted=False,
          cleartext=None, filesystem=None, **more):
    """The interfaces of a block object.

    mount: None is unmounted. encrypted: a LUKS container, locked while
    cleartext (the path of its cleartext object) is None. filesystem: whether
    the object has a Filesystem interface; by default all but a locked
    container without mount point have one (False: a whole disk)."""
    props = {"Device": ay(node), "PreferredDevice": ay(node), "Drive": typed("o", drive),
             "Size": typed("t", size), "ReadOnly": typed("b", False),
             "IdLabel": typed("s", label), "IdType": typed("s", "crypto_LUKS" if encrypted else fs),
             "HintName": typed("s", ""), "HintIgnore": typed("b", False)}
    props.update(more)
    ifaces = {BLOCK: props}
    if encrypted:
        ifaces[ENC] = {"CleartextDevice": typed("o", cleartext or "/")}
    if filesystem is None:
        filesystem = not encrypted or mount is not None
    if filesystem:
        ifaces[FS] = {"MountPoints": mount_list(mount) if mount else mount_list()}
    return ifaces


def stick(name, label, size=1000000, mount=None, model=None, ejectable=True):
    """A removable drive DRIVE/NAME with one block NAME (/dev/NAME, ext4)."""
    return {drive_path(name): drive(model or name, removable=True, ejectable=ejectable),
            block_path(name): block("/dev/" + name, drive_path(name), label, size=size,
                                    mount=mount)}


def manager(version="2.9.4"):
    """The Manager object udisksd always has."""
    return {ROOT + "/Manager": {MANAGER: {"Version": typed("s", version)}}}


def doc(*objects, mount_points=None):
    """A fixture document of the OBJECTS dicts ({path: interfaces}), merged in order."""
    merged = {}
    for part in objects:
        merged.update(part)
    tree = {"type": TREE_TYPE, "data": [merged]}
    if mount_points is not None:
        tree["mount_points"] = dict(mount_points)
    return tree


def objects(tree):
    """The {path: interfaces} dict of a fixture document, to change in place."""
    return tree["data"][0]


def fixture_path(name):
    """A fixture file by bare name (tests/fixtures/udisks/NAME) or by path."""
    if os.sep in name or os.path.exists(name):
        return os.path.abspath(name)
    return os.path.join(FIXTURES, name)


def fixture(name):
    """A fixture file's document (a fresh copy each call)."""
    with open(fixture_path(name), encoding="utf-8") as f:
        return json.load(f)


def tree_of(tree):
    """Object tree and mount points of a fixture document, checked: raises
    ValueError naming the property whose typed value does not convert."""
    if not isinstance(tree, dict):
        raise ValueError("a fixture is a JSON object")
    data = tree.get("data")
    if isinstance(data, list):
        if len(data) != 1:
            raise ValueError('"data" holds exactly one tree')
        data = data[0]
    if not isinstance(data, dict):
        raise ValueError('a fixture needs "data": [ {object path: interfaces} ]')
    mps = tree.get("mount_points", {})
    for path, ifaces in data.items():
        for iface, props in ifaces.items():
            for name, value in props.items():
                try:
                    dbus_typed.typed_to_dbus(value)
                except Exception as e:  # a fixture typo: say where
                    raise ValueError("%s %s.%s: %s" % (path, iface, name, e)) from e
    return data, dict(mps)
