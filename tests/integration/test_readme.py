"""The README's Waybar block against what the program writes: every `alt`
that `once` gives has its icon, and the block keeps the settings the README
asks for (a continuous exec, JSON, no interval, no signal, no escape)."""

import json
import unittest

import readme
from bench import Bench
from trees import FS, doc, mount_list, objects


class WaybarBlock(unittest.TestCase):
    def setUp(self):
        self.bar = readme.json_block("waybar")
        self.module = self.bar["custom/storage"]

    def test_block_is_the_module_alone_and_runs_watch_continuously(self):
        # Pasted beside the user's own lists, a list key here would replace theirs.
        self.assertEqual(list(self.bar), ["custom/storage"])
        self.assertEqual(self.module["exec"], "exec tolvex-storage watch")
        self.assertEqual(self.module["return-type"], "json")
        for key in ("interval", "signal", "escape"):
            self.assertNotIn(key, self.module)

    def test_format_icons_cover_every_alt(self):
        b = Bench(self, fixture="sample.json")
        seen = set()
        unmounted = b.udisks.tree()
        for ifaces in objects(unmounted).values():
            if ifaces.get(FS):
                ifaces[FS]["MountPoints"] = mount_list()
        for tree in (None, unmounted, doc()):
            if tree is not None:
                b.udisks.load(doc=tree)
            r = b.run("once")
            self.assertEqual(r.status, 0, r.err)
            seen.add(json.loads(r.out)["alt"])
        self.assertEqual(seen, {"storage-mounted", "storage-unmounted", "storage-empty"})
        self.assertEqual(set(self.module["format-icons"]), seen)
        self.assertIn("{icon}", self.module["format"])


if __name__ == "__main__":
    unittest.main()
