#!/usr/bin/python3
"""Peak memory of `menu` while its launcher floods its output (not part of the tests).

  bench/launcher_output_bench.py [--bin build/bin/tolvex-storage] [--mib 1024] [--runs 3]

On the test bench (private bus, fake UDisks2), `menu` runs a launcher that
reads its lines, prints --mib MiB of zero bytes on stdout, on stderr or on
both, and then a valid answer (or only the answer, for the normal figure).
For each case, --runs times: the exit status, the wall time, VmHWM of the
program from /proc as the launcher sees it just before it ends (all the
flood has been read by then), and the peak RSS over the program's whole
life (the same high-water mark, read through getrusage of a small parent
shell once the program has ended). A flood on stdout is no answer (status
1); one on stderr is dropped and the answer is taken (status 0).
Run as root or as any user who may start dbus-daemon.
"""
import argparse
import os
import statistics
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "lib"))
import trees  # noqa: E402
from bench import Bench  # noqa: E402

ANSWER = "echo 'DATA  \u00b7  Mount'"


def cases(mib):
    """(name, what the launcher prints before its answer)."""
    flood = "head -c %d /dev/zero" % (mib << 20)
    return [
        ("normal answer", "true"),
        ("%d MiB on stdout" % mib, flood),
        ("%d MiB on stderr" % mib, flood + " >&2"),
        ("%d MiB on each" % mib, "%s >&2; %s" % (flood, flood)),
    ]


def measure(bench, before):
    bench.udisks.load(doc=trees.doc(trees.stick("sdc", "DATA")))
    hwm_file = os.path.join(bench.dir, "hwm")
    # $PPID of the launcher's shell is the program itself.
    launcher = "cat >/dev/null; %s; grep VmHWM /proc/$PPID/status > %s; %s" % (
        before, hwm_file, ANSWER)
    config = {"menu": launcher, "menu_flags": ""}
    started = time.monotonic()
    r, peak = bench.run_peak("menu", config=config, timeout=600)
    took = time.monotonic() - started
    with open(hwm_file) as f:
        hwm = int(f.read().split()[1])
    os.unlink(hwm_file)
    return r.status, took, hwm, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(top, "build", "bin", "tolvex-storage"))
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    os.environ["TOLVEX_BIN"] = os.path.abspath(args.bin)

    with Bench(doc=trees.doc()) as bench:
        normal = None
        for name, before in cases(args.mib):
            runs = [measure(bench, before) for _ in range(args.runs)]
            statuses = sorted({r[0] for r in runs})
            took = statistics.median(r[1] for r in runs)
            hwm = max(r[2] for r in runs)
            peak = max(r[3] for r in runs)
            if normal is None:
                normal = peak
            print("%-22s status %s  %7.2f s  VmHWM at the launcher's end %6d KiB  "
                  "peak RSS %6d KiB (%+d over the normal answer)"
                  % (name, "/".join(map(str, statuses)), took, hwm, peak, peak - normal))


if __name__ == "__main__":
    main()
