"""The launcher menus of `devices` and `menu`: the lines the launcher is given,
how its answer is matched, and the action that follows."""
import time
import unittest

from bench import Bench
import test_actions as ta
from trees import FS, block, block_path, doc

DOT = "\u00b7"
BY_NAME = {"sort": "name"}


def sep(name, rest):
    return "%s  %s  %s" % (name, DOT, rest)


def parts(*items):
    return (" %s " % DOT).join(items)


# With ta.tree() plus SAFE (unlocked, its container mounted), sorted by name.
DEVICE_LINES = [
    sep("DATA", parts("ext4", "1.0 MB", "available")),
    sep("DISC", parts("iso9660", "1.0 MB", "available")),
    sep("KEY", parts("ext4", "mounted", "/media/root/KEY")),
    sep("OPEN", parts("crypto_LUKS", "1.0 MB", "available")),
    sep("SAFE", parts("crypto_LUKS", "mounted", "/media/root/SAFE")),
    sep("VAULT", parts("crypto_LUKS", "1.0 MB", "locked")),
]
ENTRY_LINES = [sep("DATA", a) for a in ("Open", "Mount", "Power Off")] + \
    [sep("DISC", a) for a in ("Open", "Mount")] + \
    [sep("KEY", a) for a in ("Unmount", "Eject", "Power Off", "Copy path")] + \
    [sep("OPEN", a) for a in ("Open", "Mount", "Power Off")] + \
    [sep("SAFE", a) for a in ("Unmount", "Lock", "Power Off", "Copy path")] + \
    [sep("VAULT", a) for a in ("Unlock", "Eject", "Power Off")]

SAFE_CLEAR = block_path("dm_2d1")


def menu_tree(extra=None):
    devices = {
        block_path("sdf1"): block("/dev/sdf1", ta.DRIVE_B, "SAFE", encrypted=True,
                                  cleartext=SAFE_CLEAR, mount="/media/root/SAFE"),
        SAFE_CLEAR: block("/dev/dm-1", "/", "SAFEFS", mount="/media/root/SAFE"),
    }
    devices.update(extra or {})
    return ta.tree(devices)


class MenuTestCase(unittest.TestCase):
    def setUp(self):
        self.b = Bench(self, doc=menu_tree())

    def launcher_input(self):
        [run] = self.b.programs.runs("rofi")
        return run["stdin"]

    def assert_silent_1(self, r):
        self.assertEqual((r.status, r.out, r.err), (1, "", ""))
        time.sleep(0.1)
        self.assertEqual(self.b.programs.runs("notify-send"), [])
        self.assertEqual(ta.actions_of(self.b.udisks.calls()), [])
        self.assertEqual(self.b.programs.runs("xdg-open"), [])


class Lines(MenuTestCase):
    def test_devices_lists_every_device_and_opens_the_chosen_one(self):
        self.b.programs.configure("rofi", pick=2)
        r = self.b.run("devices", config=BY_NAME)
        self.assertEqual((r.status, r.out, r.err), (0, "", ""))
        [run] = self.b.programs.runs("rofi")
        self.assertEqual(run["argv"], ["-dmenu", "-i", "-p", "Storage"])
        self.assertEqual(run["stdin"], "".join(line + "\n" for line in DEVICE_LINES))
        [opened] = self.b.programs.wait_runs("xdg-open")
        self.assertEqual(opened["argv"], ["/media/root/KEY"])
        self.assertEqual(ta.actions_of(self.b.udisks.calls()), [])

    def test_devices_opens_an_unmounted_choice_after_mounting_it(self):
        self.b.programs.configure("rofi", pick=0)
        r = self.b.run("devices", config=BY_NAME)
        self.assertEqual((r.status, r.err), (0, ""))
        self.assertEqual(ta.actions_of(self.b.udisks.calls()),
                         [("Mount", FS, block_path("sdc1"), ta.NO_INTERACTION)])
        [opened] = self.b.programs.wait_runs("xdg-open")
        self.assertEqual(opened["argv"], ["/media/root/DATA"])

    def test_action_menu_offers_what_applies_and_runs_the_choice(self):
        cases = [
            (sep("DATA", "Mount"), [("Mount", FS, block_path("sdc1"), ta.NO_INTERACTION)]),
            (sep("KEY", "Eject"), [("Unmount", FS, block_path("sdb1"), ta.NO_INTERACTION),
                                   ("Eject", ta.DRIVE, ta.DRIVE_A, ta.NO_INTERACTION)]),
            (sep("SAFE", "Lock"), [("Lock", ta.ENC, block_path("sdf1"), {})]),
            (sep("SAFE", "Unmount"), [("Unmount", FS, SAFE_CLEAR, ta.NO_INTERACTION)]),
            (sep("VAULT", "Power Off"), [("PowerOff", ta.DRIVE, ta.DRIVE_C,
                                          ta.NO_INTERACTION)]),
        ]
        for label, calls in cases:
            with self.subTest(label=label):
                self.b.udisks.load(doc=menu_tree())
                self.b.udisks.clear_calls()
                self.b.programs.clear()
                self.b.programs.configure("rofi", pick=ENTRY_LINES.index(label))
                r = self.b.run("menu", config=BY_NAME)
                self.assertEqual((r.status, r.out, r.err), (0, "", ""))
                self.assertEqual(self.launcher_input(),
                                 "".join(line + "\n" for line in ENTRY_LINES))
                self.assertEqual(ta.actions_of(self.b.udisks.calls()), calls)

    def test_action_menu_unlock_and_copy(self):
        self.b.programs.configure("rofi", stdout=sep("VAULT", "Unlock") + "\n")
        self.b.programs.configure("kitty", read_stdin=False)
        r = self.b.run("menu", config=BY_NAME)
        self.assertEqual((r.status, r.err), (0, ""))
        [run] = self.b.programs.wait_runs("kitty")
        self.assertEqual(run["argv"], ["-e", "udisksctl", "unlock", "--block-device",
                                       "/dev/sdd1"])

        self.b.programs.configure("rofi", stdout=sep("KEY", "Copy path") + "\n")
        r = self.b.run("menu", config=BY_NAME, env=dict(self.b.env, WAYLAND_DISPLAY="w"))
        self.assertEqual((r.status, r.err), (0, ""))
        [copied] = self.b.programs.runs("wl-copy")
        self.assertEqual(copied["stdin"], "/media/root/KEY")

    def test_launcher_command_line_is_menu_and_flags(self):
        # The flags reach the shell unquoted: here they make a pipeline.
        self.b.programs.configure("rofi", pick=0)
        r = self.b.run("menu", config={"sort": "name", "menu": "rofi",
                                       "menu_flags": "--x 'a b' | head -n 1"})
        self.assertEqual((r.status, r.err), (0, ""))
        [run] = self.b.programs.runs("rofi")
        self.assertEqual(run["argv"], ["--x", "a b"])
        self.assertEqual([c[0] for c in ta.actions_of(self.b.udisks.calls())], ["Mount"])
        self.b.programs.wait_runs("xdg-open")

        self.b.programs.clear()
        self.b.programs.configure("rofi", pick=1)
        r = self.b.run("devices", config={"sort": "name", "menu_flags": ""})
        self.assertEqual((r.status, r.err), (0, ""))
        self.assertEqual(self.b.programs.argv("rofi"), [[]])
        self.b.programs.wait_runs("xdg-open")

    def test_equal_lines_carry_the_block_node_and_reach_their_own_device(self):
        nodes = ("/dev/sdg1", "/dev/sdh1")
        twins = {block_path(n[5:]): block(n, ta.DRIVE_B, "TWIN") for n in nodes}
        twin = "TWIN (%s)"
        lines = {
            "devices": (DEVICE_LINES, lambda node: [
                sep(twin % node, parts("ext4", "1.0 MB", "available"))]),
            "menu": (ENTRY_LINES, lambda node: [
                sep(twin % node, a) for a in ("Open", "Mount", "Power Off")]),
        }
        for command, (others, of_twin) in lines.items():
            for node in nodes:
                with self.subTest(command=command, node=node):
                    self.b.udisks.load(doc=menu_tree(twins))
                    self.b.udisks.clear_calls()
                    self.b.programs.clear()
                    answer = of_twin(node)[1 if command == "menu" else 0]
                    self.b.programs.configure("rofi", stdout=answer + "\n")
                    r = self.b.run(command, config=BY_NAME)
                    self.assertEqual((r.status, r.err), (0, ""))
                    # The twins sort alike, so their order is not fixed.
                    self.assertEqual(sorted(self.launcher_input().splitlines()),
                                     sorted(others + of_twin(nodes[0]) + of_twin(nodes[1])))
                    self.assertEqual(ta.actions_of(self.b.udisks.calls()),
                                     [("Mount", FS, block_path(node[5:]), ta.NO_INTERACTION)])
                    if command == "devices":
                        self.b.programs.wait_runs("xdg-open")

    def test_blanks_and_line_breaks_in_texts_still_give_lines_to_choose(self):
        self.b.udisks.load(doc=menu_tree({
            block_path("sdi1"): block("/dev/sdi1", ta.DRIVE_B, " PADDED\t"),
            block_path("sdj1"): block("/dev/sdj1", ta.DRIVE_B, "MY\nSTICK"),
            block_path("sdk1"): block("/dev/sdk1", ta.DRIVE_B, "END", mount="/media/root/END\r"),
        }))
        cases = [  # (command, the line sent, the Mount call's block, the path opened)
            ("menu", sep("PADDED ", "Mount"), "sdi1", None),
            ("menu", sep("MY STICK", "Mount"), "sdj1", None),
            ("devices", sep("END", parts("ext4", "mounted", "/media/root/END")), None,
             "/media/root/END\r"),
        ]
        for command, line, mounted, opened in cases:
            with self.subTest(line=line):
                self.b.udisks.clear_calls()
                self.b.programs.clear()
                self.b.programs.configure("rofi", stdout=line + "\n")
                r = self.b.run(command, config=BY_NAME)
                self.assertEqual((r.status, r.err), (0, ""))
                sent = self.launcher_input().splitlines()
                self.assertIn(line, sent)
                # Nine entries or three lines more, none split in two.
                self.assertEqual(len(sent), (len(ENTRY_LINES) + 9) if command == "menu"
                                 else (len(DEVICE_LINES) + 3))
                self.assertEqual(ta.actions_of(self.b.udisks.calls()), [
                    ("Mount", FS, block_path(mounted), ta.NO_INTERACTION)] if mounted else [])
                if opened:
                    [run] = self.b.programs.wait_runs("xdg-open")
                    self.assertEqual(run["argv"], [opened])


class Answers(MenuTestCase):
    def test_answer_is_trimmed_before_matching(self):
        for answer in [" \t" + sep("KEY", "Unmount") + "\r\n\n", sep("KEY", "Unmount")]:
            with self.subTest(answer=answer):
                self.b.udisks.load(doc=menu_tree())
                self.b.udisks.clear_calls()
                self.b.programs.configure("rofi", stdout=answer)
                r = self.b.run("menu", config=BY_NAME)
                self.assertEqual((r.status, r.err), (0, ""))
                self.assertEqual([c[0] for c in ta.actions_of(self.b.udisks.calls())],
                                 ["Unmount"])

    def test_every_way_of_not_choosing_ends_with_1_silently(self):
        valid = {"menu": sep("KEY", "Unmount"), "devices": DEVICE_LINES[2]}
        cases = [
            ("nothing printed", lambda line: {"stdout": ""}, None),
            ("only blanks", lambda line: {"stdout": " \t\r\n"}, None),
            ("two lines", lambda line: {"stdout": "%s\n%s\n" % (line, line)}, None),
            ("no such line", lambda line: {"stdout": "KEY\n"}, None),
            ("another case", lambda line: {"stdout": line.upper() + "\n"}, None),
            ("non-zero exit", lambda line: {"stdout": line + "\n", "status": 1}, None),
            ("killed by a signal", None, {"menu": "kill -KILL $$", "menu_flags": ""}),
            ("launcher missing", None, {"menu": "no-such-launcher-xyz"}),
        ]
        for what, conf, config in cases:
            for command in ("menu", "devices"):
                with self.subTest(what=what, command=command):
                    self.b.programs.clear()
                    self.b.udisks.clear_calls()
                    if conf is not None:
                        self.b.programs.configure("rofi", **conf(valid[command]))
                    r = self.b.run(command, config=dict(BY_NAME, **(config or {})))
                    self.assert_silent_1(r)

    def test_launcher_that_stops_reading_early_still_answers(self):
        many = {block_path("x%03d" % i): block("/dev/x%03d" % i, ta.DRIVE_B,
                                                     "N%03d %s" % (i, "x" * 200))
                for i in range(400)}
        self.b.udisks.load(doc=menu_tree(many))
        r = self.b.run("menu", config={"sort": "name", "menu": "head", "menu_flags": "-n 1"})
        self.assertEqual((r.status, r.err), (0, ""))
        self.assertEqual(ta.actions_of(self.b.udisks.calls()),
                         [("Mount", FS, block_path("sdc1"), ta.NO_INTERACTION)])

    def test_no_devices_is_a_normal_notification_only(self):
        self.b.udisks.load(doc=doc())
        for command in ("menu", "devices"):
            with self.subTest(command=command):
                self.b.programs.clear()
                r = self.b.run(command)
                self.assertEqual((r.status, r.out, r.err), (1, "", ""))
                [run] = self.b.programs.wait_runs("notify-send")
                self.assertEqual(run["argv"], ["--app-name=tolvex-storage", "-u", "normal",
                                               "tolvex-storage", "No removable storage devices"])
                self.assertEqual(self.b.programs.runs("rofi"), [])

    def test_a_failed_choice_is_reported_by_the_action(self):
        self.b.udisks.fail("Mount", "org.freedesktop.UDisks2.Error.Failed", "no medium")
        self.b.programs.configure("rofi", stdout=sep("DATA", "Mount") + "\n")
        r = self.b.run("menu", config=BY_NAME)
        self.assertEqual((r.status, r.out, r.err), (1, "", "tolvex-storage: no medium\n"))
        [run] = self.b.programs.wait_runs("notify-send")
        self.assertEqual(run["argv"][2:], ["critical", "tolvex-storage", "no medium"])


class LauncherOutput(MenuTestCase):
    def test_a_flood_on_either_stream_keeps_memory_flat(self):
        """100 MiB on stdout is no answer, on stderr it is dropped; neither is
        kept, and neither stalls the launcher."""
        flood = "head -c 104857600 /dev/zero"
        answer = "echo '%s'" % sep("DATA", "Mount")
        mount = [("Mount", FS, block_path("sdc1"), ta.NO_INTERACTION)]

        def run(script):
            self.b.udisks.load(doc=menu_tree())
            self.b.udisks.clear_calls()
            config = dict(BY_NAME, menu="cat >/dev/null; " + script, menu_flags="")
            return self.b.run_peak("menu", config=config, timeout=30)

        r, normal = run(answer)
        self.assertEqual((r.status, r.err), (0, ""))
        for stream, script, status, calls in [
                ("stdout", "%s; %s" % (flood, answer), 1, []),
                ("stderr", "%s >&2; %s" % (flood, answer), 0, mount),
                ("both", "%s >&2; %s; %s; %s >&2" % (flood, answer, flood, flood), 1, [])]:
            with self.subTest(stream=stream):
                r, peak = run(script)
                self.assertEqual((r.status, r.out, r.err), (status, "", ""))
                self.assertEqual(ta.actions_of(self.b.udisks.calls()), calls)
                self.assertLess(peak - normal, 4096, "KiB peak over a normal answer")


if __name__ == "__main__":
    unittest.main()
