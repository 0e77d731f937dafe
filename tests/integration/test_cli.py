"""The command line without a bus: help, version, usage errors, dispatch and exit statuses."""
import os
import subprocess
import tempfile
import unittest

BIN = os.environ.get("TOLVEX_BIN", "build/bin/tolvex-storage")
EMPTY_LINE = '{"alt":"storage-empty","class":["storage","empty"],"text":""}\n'


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.xdg = os.path.join(self.tmp.name, "xdg")
        os.makedirs(os.path.join(self.xdg, "tolvex-storage"))
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.tmp.name,
            "XDG_CONFIG_HOME": self.xdg,
            # A socket that does not exist: the bus cannot be reached.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp.name, "no-bus"),
        }

    def write_user_config(self, text):
        path = os.path.join(self.xdg, "tolvex-storage", "config.json")
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_bin(self, *args):
        return subprocess.run([BIN, *args], env=self.env, capture_output=True, text=True,
                              timeout=20, stdin=subprocess.DEVNULL)

    def usage(self):
        return self.run_bin("--help").stdout

    def test_help_and_version_answer_before_the_configuration(self):
        self.write_user_config("{ not json")
        usage = self.usage()
        self.assertEqual(usage.count("\n"), 28)
        for args, out in [(["-h"], usage), (["bogus", "--help"], usage),
                          (["-v", "-h"], "tolvex-storage 0.1.4\n"),
                          (["list", "--version"], "tolvex-storage 0.1.4\n")]:
            r = self.run_bin(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, out, ""), args)

    def test_usage_errors_end_with_2_before_the_configuration(self):
        self.write_user_config("{ not json")
        for args, message in [(["--config"], "--config requires a path"),
                              (["list", "--x"], "--x requires a value"),
                              (["--x", "5", "--y"], "--y requires a value")]:
            r = self.run_bin(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (2, "", "tolvex-storage: %s\n" % message), args)

    def test_unknown_command_comes_after_the_config_warning(self):
        path = self.write_user_config("{ not json")
        for word in ["bogus", "", "Mount"]:
            r = self.run_bin(word)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stdout, "")
            lines = r.stderr.split("\n", 2)
            self.assertTrue(lines[0].startswith("tolvex-storage: ignoring invalid config %s: " % path))
            self.assertRegex(lines[0], r" at line \d+ column \d+$")
            self.assertEqual(lines[1], "tolvex-storage: unknown command '%s'" % word)
            self.assertEqual(lines[2], self.usage())

    def test_without_a_bus(self):
        connect = "tolvex-storage: No such file or directory\n"
        cases = [
            (["once"], 0, EMPTY_LINE, connect),
            (["list"], 0, "", connect),
            (["mount"], 1, "", connect + "tolvex-storage: no removable storage devices\n"),
            (["copy", "/dev/sdb1"], 1, "", connect + "tolvex-storage: no removable storage devices\n"),
            (["watch"], 1, "", "tolvex-storage: cannot connect to system bus: No such file or directory\n"),
            ([], 1, "", "tolvex-storage: cannot connect to system bus: No such file or directory\n"),
        ]
        for args, status, out, err in cases:
            r = self.run_bin(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (status, out, err), args)

    def test_configuration_files_that_block_never_end_or_carry_a_mark(self):
        """Nothing waits for a FIFO's writer (such a FIFO holds no text, so it is
        invalid); a file over 1 MiB is skipped silently, however long it goes on."""
        setting = '{"hide_when_empty": false, "icons": {"unmounted": "X"}}'
        shown = '{"alt":"storage-empty","class":["storage","empty"],"text":"X"}\n'
        mib = 1 << 20

        def config_file(name, text):
            path = os.path.join(self.tmp.name, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return path

        fifo = os.path.join(self.tmp.name, "fifo.json")
        os.mkfifo(fifo)
        at_limit = config_file("at-limit.json", setting.ljust(mib))
        over = config_file("over.json", setting.ljust(mib + 1))
        marked = config_file("marked.json", "\ufeff" + setting)
        user = os.path.join(self.xdg, "tolvex-storage", "config.json")
        os.mkfifo(user)
        cases = [  # (--config path, bar line, the path reported as invalid)
            (at_limit, shown, None),
            (over, EMPTY_LINE, None),
            ("/dev/zero", EMPTY_LINE, None),
            (marked, EMPTY_LINE, marked),
            (fifo, EMPTY_LINE, fifo),
        ]
        for path, line, invalid in cases:
            with self.subTest(path=path):
                r = self.run_bin("--config", path, "once")
                self.assertEqual((r.returncode, r.stdout), (0, line))
                # The user's own config.json is the FIFO in every run.
                reported = [user] + ([invalid] if invalid else [])
                *warnings, connect = r.stderr.splitlines()
                self.assertEqual(connect, "tolvex-storage: No such file or directory")
                self.assertEqual(len(warnings), len(reported), r.stderr)
                for warning, name in zip(warnings, reported):
                    self.assertTrue(warning.startswith(
                        "tolvex-storage: ignoring invalid config %s: " % name), warning)
                    self.assertTrue(warning.endswith(" at line 1 column 1"), warning)

        # A pipe with a writer, as the shell's process substitution gives.
        r = subprocess.run(["/bin/bash", "-c", '"$0" --config <(printf %s "$1") once', BIN,
                            setting], env=self.env, capture_output=True, text=True,
                           timeout=20, stdin=subprocess.DEVNULL)
        self.assertEqual((r.returncode, r.stdout), (0, shown), r.stderr)

    def test_a_nul_byte_outside_strings_makes_the_file_invalid(self):
        setting = b'{"hide_when_empty": false, "icons": {"unmounted": "X"}}'
        shown = '{"alt":"storage-empty","class":["storage","empty"],"text":"X"}\n'
        path = os.path.join(self.tmp.name, "nul.json")
        cases = [  # (text, bar line, the warning's end or None)
            (setting + b"\0 garbage {{{", EMPTY_LINE,
             ": unexpected NUL byte at line 1 column %d" % (len(setting) + 1)),
            (b"\n" + setting[:-1] + b"\0}", EMPTY_LINE,
             ": unexpected NUL byte at line 2 column %d" % len(setting)),
            # Comments go before the text is read as JSON, with what they hold.
            (setting + b" // \0", shown, None),
        ]
        for text, line, warning in cases:
            with self.subTest(text=text):
                with open(path, "wb") as f:
                    f.write(text)
                r = self.run_bin("--config", path, "once")
                self.assertEqual((r.returncode, r.stdout), (0, line))
                expected = ["tolvex-storage: ignoring invalid config %s%s" % (path, warning)]
                self.assertEqual(r.stderr.splitlines()[:-1], expected if warning else [])

    def test_gui_menu_without_both_positions_shows_nothing(self):
        self.write_user_config('{"mode": "gui"}')
        for args in [["menu"], ["menu", "--x", "10"], ["--y", "5", "menu", "--x", "ten"]]:
            r = self.run_bin(*args)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (0, "", "tolvex-storage: No such file or directory\n"), args)


if __name__ == "__main__":
    unittest.main()
