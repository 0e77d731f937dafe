#!/usr/bin/python3
"""Writes a UDisks2 tree of N removable devices for the listing benchmark.

Each device is a USB stick as udisksd 2.9 describes it: a drive, a whole
disk with a dos partition table and one partition with a filesystem, with
about the properties the real daemon sends. Every fourth one is mounted (at
/tmp, so statvfs succeeds), every tenth is a locked LUKS partition. A fixed
system disk and a loop device are added so the filters have work to do.
    listing_fixture.py N OUT.json
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lib"))
import trees  # noqa: E402
from trees import ENC, FS, LOOP, PARTITION, TABLE, ay, block_path, typed as t  # noqa: E402


def block(dev, drive, size, label="", idtype="", usage="", **kw):
    """trees.block plus the Block properties udisksd sends besides."""
    return trees.block(
        dev, drive, label, fs=idtype, size=size, Symlinks=t("aay", []),
        DeviceNumber=t("t", 2048), Id=t("s", "by-id-usb-" + label), MDRaid=t("o", "/"),
        MDRaidMember=t("o", "/"), IdUsage=t("s", usage), IdVersion=t("s", ""),
        IdUUID=t("s", "1234-ABCD"), Configuration=t("a(sa{sv})", []),
        CryptoBackingDevice=t("o", "/"), HintPartitionable=t("b", True),
        HintSystem=t("b", False), HintAuto=t("b", True), HintIconName=t("s", ""),
        HintSymbolicIconName=t("s", ""), UserspaceMountOptions=t("as", []), **kw)


def drive(vendor, model, serial, removable):
    """trees.drive plus the Drive properties udisksd sends besides."""
    return trees.drive(
        model, vendor, removable=removable, ejectable=removable, optical=False,
        media_removable=removable, Revision=t("s", "1.00"), Serial=t("s", serial),
        WWN=t("s", ""), Id=t("s", vendor + "-" + serial), Configuration=t("a{sv}", {}),
        Media=t("s", "thumb" if removable else ""),
        MediaCompatibility=t("as", ["thumb"] if removable else []),
        MediaAvailable=t("b", True), MediaChangeDetected=t("b", True),
        Size=t("t", 16008609792), TimeDetected=t("t", 1700000000000000),
        TimeMediaDetected=t("t", 1700000000000000), OpticalBlank=t("b", False),
        OpticalNumTracks=t("u", 0), OpticalNumAudioTracks=t("u", 0),
        OpticalNumDataTracks=t("u", 0), OpticalNumSessions=t("u", 0),
        RotationRate=t("i", 0 if removable else -1), ConnectionBus=t("s", "usb"),
        Seat=t("s", "seat0"), SortKey=t("s", "01hotplug/" + serial),
        CanPowerOff=t("b", removable), SiblingId=t("s", ""))


def tree(n):
    objs = trees.manager()
    sysd = trees.drive_path("Samsung_SSD_S3Z9")
    objs[sysd] = drive("", "Samsung SSD", "S3Z9", False)
    objs[block_path("nvme0n1")] = dict(
        block("/dev/nvme0n1", sysd, 500107862016, filesystem=False),
        **{TABLE: {"Type": t("s", "gpt"), "Partitions": t("ao", [])}})
    loop = block("/dev/loop0", "/", 58130432, "", "squashfs", mount="/snap/core/1")
    loop[FS]["Size"] = t("t", 0)
    loop[LOOP] = {"BackingFile": ay("/var/lib/snapd/core.snap"), "Autoclear": t("b", True),
                  "SetupByUID": t("u", 0)}
    objs[block_path("loop0")] = loop
    for i in range(n):
        serial = "%08X" % (0x4C530000 + i)
        d = trees.drive_path("SanDisk_Cruzer_Blade_" + serial)
        disk, part = "sd%s" % _letters(i), "sd%s1" % _letters(i)
        label = "STICK%04d" % i
        objs[d] = drive("SanDisk ", "Cruzer Blade", serial, True)
        objs[block_path(disk)] = dict(
            block("/dev/" + disk, d, 16008609792, filesystem=False),
            **{TABLE: {"Type": t("s", "dos"), "Partitions": t("ao", [block_path(part)])}})
        p = {"Number": t("u", 1), "Type": t("s", "0x0c"), "Flags": t("t", 128),
             "Offset": t("t", 1048576), "Size": t("t", 16007561216), "Name": t("s", ""),
             "UUID": t("s", serial + "-01"), "Table": t("o", block_path(disk)),
             "IsContainer": t("b", False), "IsContained": t("b", False)}
        if i % 10 == 9:
            luks = block("/dev/" + part, d, 16007561216, "", "crypto_LUKS", "crypto",
                         encrypted=True)
            luks[PARTITION] = p
            luks[ENC].update({"HintEncryptionType": t("s", "luks2"),
                              "MetadataSize": t("t", 16777216),
                              "ChildConfiguration": t("a(sa{sv})", [])})
            objs[block_path(part)] = luks
        else:
            stick = block("/dev/" + part, d, 16007561216, label, "vfat", "filesystem",
                          mount="/tmp" if i % 4 == 0 else None)
            stick[PARTITION] = p
            stick[FS]["Size"] = t("t", 16007561216)
            objs[block_path(part)] = stick
    return trees.doc(objs)


def _letters(i):
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(ord("a") + r) + s
    return s


if __name__ == "__main__":
    with open(sys.argv[2], "w") as f:
        json.dump(tree(int(sys.argv[1])), f)
