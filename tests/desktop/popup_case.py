"""What the popup suites share: the menu's geometry and test theme, the
bottom-edge tree, the displays of a test module, and a TestCase base that
waits on pixels and starts the popup (test_popup.py under headless sway,
test_popup_x11.py under Xvfb, test_theme.py)."""

import os
import unittest

import desktop
import trees
from bench import Bench, BenchError, wait_until
from procs import kill_process

WAIT = 60  # generous: these suites run beside many others, on few cores
TITLE = "Removable devices"  # the popup window's

# `--x 100 --y 50` on the 1280x720 output or screen: the menu at (100, 62),
# 29-pixel rows, the submenu right of the 284-wide menu. ROW_X and ACTION_X
# stay clear of the rows' texts and arrows.
MENU_X, MENU_Y, ROW, MENU_W = 100, 62, 29, 284
SUBMENU_X = MENU_X + MENU_W
SEPARATOR = 5  # the separator and its padding
ROW_X, ACTION_X = MENU_X + 250, SUBMENU_X + 120

BOX = (0x20, 0x40, 0x80)
OPEN = (0xC0, 0x30, 0x30)
OVER = (0x30, 0xA0, 0x30)
THEME = """
.storage-popup-menu { background-color: #204080; color: white; }
.storage-menu-row.submenu-open { background-color: #c03030; }
.storage-menu-row.pointer-over { background-color: #30a030; }
"""

# `--y 715` (a bar at the bottom edge) with the three devices of
# bottom_edge_doc(): H = 192 puts the menu at 720 - 192 - 4 = 524. The LUKS
# volume's six rows, level with its row (582), would end at 756; they are
# lifted to end 4 px above the edge, at 716.
BOTTOM_MENU_Y = 524
BOTTOM_SUBMENU_Y = 720 - 4 - 6 * ROW  # 542
LUKS_ROW = 2
SECRET = "/media/root/SECRET"


def row_y(row, top=MENU_Y):
    """The middle of a row of a box whose first row starts at TOP."""
    return top + ROW * row + ROW // 2


def own_lines(err):
    """The program's own messages, without GTK's log lines."""
    return [l for l in err.splitlines() if l.startswith("tolvex-storage: ")]


def bottom_edge_doc():
    """BACKUP and STICK of sample.json, and by name last, "Verbatim STORE N
    GO": an unlocked LUKS volume whose cleartext is mounted at SECRET, on an
    ejectable drive. Its six actions: Open, Unmount, Lock, Eject, Power Off,
    Copy path."""
    doc = trees.fixture("sample.json")
    objects = trees.objects(doc)
    for gone in (trees.drive_path("Generic_STORAGE_DEVICE_000000001206"),
                 trees.block_path("sdd"), trees.block_path("sdd1")):
        del objects[gone]
    mixed = trees.objects(trees.fixture("mixed.json"))
    verbatim = trees.drive_path("Verbatim_STORE_N_GO_07A1B2C3")
    for taken in (verbatim, trees.block_path("sde"), trees.block_path("sde1"),
                  trees.block_path("dm_2d0")):
        objects[taken] = mixed[taken]
    objects[verbatim][trees.DRIVE]["Ejectable"] = trees.typed("b", True)
    return doc


def start_session(server, what, *programs):
    """For setUpModule: a session bus and SERVER() (desktop.Sway or
    desktop.Xvfb). The test program ends with the skip status when PROGRAMS
    are missing or either cannot start; nothing is left running then."""
    desktop.require_programs(*programs)
    bus = None
    try:
        bus = desktop.SessionBus()
        return bus, server()
    except desktop.DisplayError as error:
        if bus is not None:
            bus.stop()
        desktop.skip_module("%s cannot start: %s" % (what, error))


class PopupTestCase(unittest.TestCase):
    """Waits on the pixels of display() (a desktop.Sway or desktop.Xvfb) and
    on the popup's end."""

    PIXEL_STEP = 0.02

    def display(self):
        raise NotImplementedError

    def wait_pixel(self, point, colour, proc=None, same=True, timeout=WAIT):
        """Until the pixel at POINT is COLOUR (is not, with same=False); fails
        at once when PROC, the popup, ends meanwhile."""
        screen = self.display()

        def seen():
            if proc is not None and proc.poll() is not None:
                raise AssertionError("popup ended: %s" % Bench.stderr_of(proc))
            return (screen.pixel(*point) == colour) == same
        try:
            wait_until(seen, timeout, "colour %s at %s" % (colour, point), step=self.PIXEL_STEP)
        except BenchError:
            self.fail("pixel at %s is %s (wanted %s%s)"
                      % (point, screen.pixel(*point), "" if same else "not ", colour))

    def wait_exit(self, proc, timeout=WAIT):
        """The popup's exit status and its stderr."""
        status = proc.wait(timeout)
        return status, Bench.stderr_of(proc).decode()


class PopupCase(PopupTestCase):
    """A bench on sample.json, a fake pointer, the environment of a client of
    display() and bus() (the module's session bus), the user's configuration
    directory (`user_dir`, made) and `config` (gui mode, sorted by name) with
    THEME beside it in a directory of its own."""

    def bus(self):
        raise NotImplementedError

    def setUp(self):
        self.bench = Bench(self, fixture="sample.json")
        self.pointer = desktop.FakePointer(self.bench.programs.dir)
        self.env = desktop.client_env(self.display(), self.bus(), base=self.bench.env)
        self.user_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "tolvex-storage")
        os.makedirs(self.user_dir, exist_ok=True)
        self.config_dir = os.path.join(self.bench.dir, "cfg")
        os.makedirs(self.config_dir, exist_ok=True)
        self.config = os.path.join(self.config_dir, "config.json")
        with open(self.config, "w") as f:
            f.write('{"mode": "gui", "sort": "name"}')
        self.write_theme(self.config_dir, THEME)

    def write_theme(self, directory, text):
        with open(os.path.join(directory, "theme.css"), "w") as f:
            f.write(text)

    def start_popup(self, x=100, y=50):
        """`menu --x X --y Y` with the config; killed at cleanup if still open."""
        proc = self.bench.start("--config", self.config, "menu", "--x", str(x), "--y", str(y),
                                env=self.env)
        self.addCleanup(kill_process, proc)
        return proc
