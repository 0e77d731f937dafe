"""`once` against the fake UDisks2: the Waybar line byte for byte."""

import json
import subprocess
import unittest

from bench import Bench

ICON = "\uf0a0"   # the default mounted/unmounted icon
LOCK = "\uf023"   # the default encrypted/read-only icon
EMPTY_HIDDEN = b'{"alt":"storage-empty","class":["storage","empty"],"text":""}\n'


def bar_line(alt, classes, text, tooltip=None):
    """The expected line, written out by hand (no JSON library in the way)."""
    def s(v):
        out = []
        for ch in v:
            esc = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n",
                   "\r": "\\r", "\t": "\\t"}.get(ch)
            out.append(esc if esc else "\\u%04x" % ord(ch) if ord(ch) < 0x20 else ch)
        return '"' + "".join(out) + '"'
    line = '{"alt":%s,"class":[%s],"text":%s' % (s(alt), ",".join(map(s, classes)), s(text))
    if tooltip:
        line += ',"tooltip":%s' % s(tooltip)
    return (line + "}\n").encode()


def tip(*device_lines, more=0):
    t = "Removable devices" + "".join("\n\u2022 " + d for d in device_lines)
    return t + ("\n+%d more" % more if more else "")


class OnceTest(unittest.TestCase):
    def once(self, fixture, config=None):
        b = Bench(self, fixture=fixture)
        r = b.run("once", config=config)
        self.assertEqual((r.status, r.stderr), (0, b""), r)
        return r.stdout

    def test_lines(self):
        vault = "Vault \u00b7 Encrypted \u00b7 Locked \u00b7 crypto_LUKS \u00b7 62.5 GB \u00b7 0 B used \u00b7 0 B free"
        backup = "BACKUP \u00b7 ext4 \u00b7 31.0 GB \u00b7 0 B used \u00b7 0 B free"
        stick = ("STICK \u00b7 vfat \u00b7 0 B \u00b7 0 B used \u00b7 0 B free \u00b7 "
                 "/media/root/STICK")
        # The unlocked container shows the mount of its cleartext filesystem.
        verbatim = ("Verbatim STORE N GO \u00b7 Encrypted \u00b7 crypto_LUKS \u00b7 0 B "
                    "\u00b7 0 B used \u00b7 0 B free \u00b7 /media/root/SECRET")
        dvd = ("Debian 12.4.0 amd64 n \u00b7 Read-only \u00b7 iso9660 \u00b7 661.7 MB \u00b7 "
               "0 B used \u00b7 0 B free")
        cases = [
            ("empty.json", None, EMPTY_HIDDEN),
            ("empty.json", {"hide_when_empty": False},
             bar_line("storage-empty", ["storage", "empty"], ICON)),
            ("sample.json", {"sort": "size"},
             bar_line("storage-mounted", ["storage", "mounted", "encrypted"], ICON,
                      tip(vault, backup, stick))),
            ("mixed.json", {"sort": "size"},
             bar_line("storage-mounted", ["storage", "mounted", "readonly", "encrypted"], ICON,
                      tip(vault, backup, dvd, stick, verbatim))),
            # The cut decides alt and class: the mounted stick is left out.
            ("mixed.json", {"sort": "size", "max_devices": 2},
             bar_line("storage-unmounted", ["storage", "encrypted", "unmounted"], ICON,
                      tip(vault, backup, more=3))),
            ("mixed.json", {"sort": "size", "max_devices": 5},
             bar_line("storage-mounted", ["storage", "mounted", "readonly", "encrypted"], ICON,
                      tip(vault, backup, dvd, stick, verbatim))),
            # The unlocked container is encrypted but not locked: no "encrypted" class.
            ("filters.json", {"sort": "name", "icons": {"unmounted": "U"},
                              "tooltip_format": "{icon} {name}\n{state}"},
             bar_line("storage-unmounted", ["storage", "unmounted"], "U",
                      tip("U KEEP", "U LUKS \u00b7 Encrypted"))),
            ("hidden.json", {"sort": "size", "max_devices": -1, "tooltip_format": "{name}"},
             bar_line("storage-unmounted", ["storage", "unmounted"], ICON,
                      tip("PLAIN", "EXTEF", "GPTESP", "FAT"))),
        ]
        for fixture, config, want in cases:
            with self.subTest(fixture=fixture, config=config):
                self.assertEqual(self.once(fixture, config), want)

    def test_escaping(self):
        self.assertEqual(self.once("escaping.json", {"sort": "size"}), bar_line(
            "storage-unmounted", ["storage", "unmounted"], ICON, tip(
                "Флешка \x01\x7f/ \u00b7 ext4 \u00b7 2.0 KB \u00b7 0 B used \u00b7 0 B free",
                "Q\"uote\\Back\tTab &amp; &lt;b&gt;bold&lt;/b&gt; \u00b7 ext4 \u00b7 1.0 KB "
                "\u00b7 0 B used \u00b7 0 B free")))
        # Exact bytes of the escapes: \" \\ \t \u0001, raw U+007F and "/".
        out = self.once("escaping.json", {"sort": "size"})
        self.assertIn(b'Q\\"uote\\\\Back\\tTab &amp; &lt;b&gt;', out)
        self.assertIn("Флешка \\u0001\x7f/".encode(), out)
        # Vendor, model and node are values too; the template and icons are not escaped.
        out = self.once("escaping.json", {
            "sort": "size", "icons": {"unmounted": "<i>"},
            "tooltip_format": "<b>{vendor}</b> / {model} / {block} / {icon}"})
        self.assertEqual(json.loads(out)["tooltip"], tip(
            "<b>Tom &amp; Jerry</b> / &lt;Model&gt; / /dev/sdb2 / <i>",
            "<b>Tom &amp; Jerry</b> / &lt;Model&gt; / /dev/sdb1 / <i>"))

    def test_no_bus_gives_the_empty_line(self):
        b = Bench(self, bus=False)
        r = b.run("once")
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (0, EMPTY_HIDDEN, b"tolvex-storage: No such file or directory\n"))
        r = b.run("once", config={"hide_when_empty": False})
        self.assertEqual((r.status, r.stdout),
                         (0, bar_line("storage-empty", ["storage", "empty"], ICON)))

    def test_failed_write_ends_quietly(self):
        b = Bench(self, fixture="sample.json")
        with open("/dev/full", "wb") as full:
            p = subprocess.run([b.binary(), "once"], env=b.env, stdout=full,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=10)
        self.assertEqual((p.returncode, p.stderr), (0, b""))

    def test_snapshot_failure_gives_the_empty_line(self):
        b = Bench(self, fixture="sample.json")
        b.udisks.fail("GetManagedObjects", "org.freedesktop.DBus.Error.AccessDenied", "no")
        r = b.run("once")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, EMPTY_HIDDEN, b""))
        # A reply of another type is a failure too.
        b.udisks.clear_replies()
        b.udisks.reply("GetManagedObjects", body=[{"type": "a{sv}", "data": {}}])
        r = b.run("once")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, EMPTY_HIDDEN, b""))

    def test_slow_service_is_waited_for(self):
        b = Bench(self, fixture="sample.json")
        b.udisks.delay("GetManagedObjects", 1500)
        r = b.run("once", config={"sort": "size", "tooltip_format": "{name}"})
        self.assertEqual(r.stdout, bar_line("storage-mounted",
                                            ["storage", "mounted", "encrypted"], ICON,
                                            tip("Vault", "BACKUP", "STICK")))


if __name__ == "__main__":
    unittest.main()
