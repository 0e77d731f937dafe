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
import sys

U = "/org/freedesktop/UDisks2"


def t(sig, data):
    return {"type": sig, "data": data}


def node(s):
    return t("ay", s + "\0")


def block(dev, drive, size, label="", idtype="", usage=""):
    return {"Device": node(dev), "PreferredDevice": node(dev), "Symlinks": t("aay", []),
            "DeviceNumber": t("t", 2048), "Id": t("s", "by-id-usb-" + label), "Size": t("t", size),
            "ReadOnly": t("b", False), "Drive": t("o", drive), "MDRaid": t("o", "/"),
            "MDRaidMember": t("o", "/"), "IdUsage": t("s", usage), "IdType": t("s", idtype),
            "IdVersion": t("s", ""), "IdLabel": t("s", label), "IdUUID": t("s", "1234-ABCD"),
            "Configuration": t("a(sa{sv})", []), "CryptoBackingDevice": t("o", "/"),
            "HintPartitionable": t("b", True), "HintSystem": t("b", False),
            "HintIgnore": t("b", False), "HintAuto": t("b", True), "HintName": t("s", ""),
            "HintIconName": t("s", ""), "HintSymbolicIconName": t("s", ""),
            "UserspaceMountOptions": t("as", [])}


def drive(vendor, model, serial, removable):
    return {"Vendor": t("s", vendor), "Model": t("s", model), "Revision": t("s", "1.00"),
            "Serial": t("s", serial), "WWN": t("s", ""), "Id": t("s", vendor + "-" + serial),
            "Configuration": t("a{sv}", {}), "Media": t("s", "thumb" if removable else ""),
            "MediaCompatibility": t("as", ["thumb"] if removable else []),
            "MediaRemovable": t("b", removable), "MediaAvailable": t("b", True),
            "MediaChangeDetected": t("b", True), "Size": t("t", 16008609792),
            "TimeDetected": t("t", 1700000000000000), "TimeMediaDetected": t("t", 1700000000000000),
            "Optical": t("b", False), "OpticalBlank": t("b", False),
            "OpticalNumTracks": t("u", 0), "OpticalNumAudioTracks": t("u", 0),
            "OpticalNumDataTracks": t("u", 0), "OpticalNumSessions": t("u", 0),
            "RotationRate": t("i", 0 if removable else -1), "ConnectionBus": t("s", "usb"),
            "Seat": t("s", "seat0"), "Removable": t("b", removable),
            "Ejectable": t("b", removable), "SortKey": t("s", "01hotplug/" + serial),
            "CanPowerOff": t("b", removable), "SiblingId": t("s", "")}


def tree(n):
    objs = {U + "/Manager": {"org.freedesktop.UDisks2.Manager": {"Version": t("s", "2.9.4")}}}
    sysd = U + "/drives/Samsung_SSD_S3Z9"
    objs[sysd] = {"org.freedesktop.UDisks2.Drive": drive("", "Samsung SSD", "S3Z9", False)}
    objs[U + "/block_devices/nvme0n1"] = {
        "org.freedesktop.UDisks2.Block": block("/dev/nvme0n1", sysd, 500107862016),
        "org.freedesktop.UDisks2.PartitionTable": {"Type": t("s", "gpt"),
                                                   "Partitions": t("ao", [])}}
    objs[U + "/block_devices/loop0"] = {
        "org.freedesktop.UDisks2.Block": block("/dev/loop0", "/", 58130432, "", "squashfs"),
        "org.freedesktop.UDisks2.Filesystem": {"MountPoints": t("aay", ["/snap/core/1\0"]),
                                               "Size": t("t", 0)},
        "org.freedesktop.UDisks2.Loop": {"BackingFile": t("ay", "/var/lib/snapd/core.snap\0"),
                                         "Autoclear": t("b", True), "SetupByUID": t("u", 0)}}
    for i in range(n):
        serial = "%08X" % (0x4C530000 + i)
        d = U + "/drives/SanDisk_Cruzer_Blade_" + serial
        disk, part = "sd%s" % _letters(i), "sd%s1" % _letters(i)
        label = "STICK%04d" % i
        objs[d] = {"org.freedesktop.UDisks2.Drive": drive("SanDisk ", "Cruzer Blade", serial, True)}
        objs[U + "/block_devices/" + disk] = {
            "org.freedesktop.UDisks2.Block": block("/dev/" + disk, d, 16008609792),
            "org.freedesktop.UDisks2.PartitionTable": {
                "Type": t("s", "dos"), "Partitions": t("ao", [U + "/block_devices/" + part])}}
        p = {"Number": t("u", 1), "Type": t("s", "0x0c"), "Flags": t("t", 128),
             "Offset": t("t", 1048576), "Size": t("t", 16007561216), "Name": t("s", ""),
             "UUID": t("s", serial + "-01"), "Table": t("o", U + "/block_devices/" + disk),
             "IsContainer": t("b", False), "IsContained": t("b", False)}
        if i % 10 == 9:
            objs[U + "/block_devices/" + part] = {
                "org.freedesktop.UDisks2.Block": block("/dev/" + part, d, 16007561216, "",
                                                       "crypto_LUKS", "crypto"),
                "org.freedesktop.UDisks2.Partition": p,
                "org.freedesktop.UDisks2.Encrypted": {
                    "CleartextDevice": t("o", "/"), "HintEncryptionType": t("s", "luks2"),
                    "MetadataSize": t("t", 16777216), "ChildConfiguration": t("a(sa{sv})", [])}}
        else:
            objs[U + "/block_devices/" + part] = {
                "org.freedesktop.UDisks2.Block": block("/dev/" + part, d, 16007561216, label,
                                                       "vfat", "filesystem"),
                "org.freedesktop.UDisks2.Partition": p,
                "org.freedesktop.UDisks2.Filesystem": {
                    "MountPoints": t("aay", ["/tmp\0"] if i % 4 == 0 else []),
                    "Size": t("t", 16007561216)}}
    return {"type": "a{oa{sa{sv}}}", "data": [objs]}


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
